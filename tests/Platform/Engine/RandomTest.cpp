/*
 * Seeds the shared generator and checks that equal seeds repeat their draws and that values keep
 * to their ranges.
 */
#include "appbridge/Platform/Engine/Random.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Platform;

TEST(Random, TheSameSeedGivesTheSameSequenceAndValuesStayInRange)
{
    auto draw = [](std::int32_t seed)
    {
        Random::InitState(seed);
        std::vector<std::uint32_t> values;
        for (int i = 0; i < 16; ++i)
            values.push_back(Random::NextUInt());
        return values;
    };
    EXPECT_EQ(draw(-7), draw(-7));
    EXPECT_NE(draw(1), draw(2));
    Random::InitState(42);
    EXPECT_EQ(Random::Seed(), 42);
    for (int i = 0; i < 1000; ++i)
    {
        const float v = Random::Value();
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        // The upper end is left out, so results run from -3 to 3.
        const int r = Random::Range(-3, 4);
        EXPECT_GE(r, -3);
        EXPECT_LT(r, 4);
    }
    // Equal bounds give that bound.
    EXPECT_EQ(Random::Range(5, 5), 5);
}
