#include "appbridge/Utils/ColorUtils.h"

#include <gtest/gtest.h>

namespace
{
TEST(ColorUtils, ConvertRGBToHSVTable)
{
    struct Case
    {
        Platform::Color rgb, hsv;
    };
    const Case cases[] = {
        {{1, 0, 0, 0.5f}, {1, 1, 1, 0.5f}}, // red maximum, green = blue: hue 1, not 0
        {{0, 1, 0, 1}, {1 / 3.0f, 1, 1, 1}},
        {{0, 0, 1, 1}, {2 / 3.0f, 1, 1, 1}},
        {{1, 0, 1, 1}, {5 / 6.0f, 1, 1, 1}}, // red and blue tie: the red branch
        {{1, 1, 0, 1}, {1 / 6.0f, 1, 1, 1}}, // red and green tie: the red branch
        {{0, 1, 1, 1}, {0.5f, 1, 1, 1}},     // green and blue tie: the green branch
        {{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0.5f, 1}},
        {{0, 0, 0, 1}, {0, 0, 0, 1}},
        {{0.8f, 0.4f, 0.2f, 0}, {1 / 18.0f, 0.75f, 0.8f, 0}},
    };
    for (const auto& c : cases)
    {
        const auto hsv = ColorUtils::ConvertRGBToHSV(c.rgb);
        EXPECT_NEAR(hsv.r, c.hsv.r, 1e-6) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b;
        EXPECT_NEAR(hsv.g, c.hsv.g, 1e-6);
        EXPECT_FLOAT_EQ(hsv.b, c.hsv.b);
        EXPECT_EQ(hsv.a, c.hsv.a);
    }
}

TEST(ColorUtils, RedBranchJustAboveZeroIsLiftedToOne)
{
    // (g - b) / delta below 1e-6 but above 0: moved up by 6, so the hue is just above 1.
    // The threshold is the double 1e-6: green 1e-6 as a float lies just below it (and equals
    // the float 1e-6f), so it is lifted too.
    for (const float green : {1e-7f, 1e-6f})
    {
        const auto hsv = ColorUtils::ConvertRGBToHSV({1.0f, green, 0.0f, 1.0f});
        EXPECT_GE(hsv.r, 1.0f) << green;
        EXPECT_NEAR(hsv.r, 1.0f, 1e-6) << green;
    }
    // Clearly above the threshold: no lift.
    EXPECT_NEAR(ColorUtils::ConvertRGBToHSV({1.0f, 1e-5f, 0.0f, 1.0f}).r, 1e-5 / 6, 1e-9);
}
} // namespace
