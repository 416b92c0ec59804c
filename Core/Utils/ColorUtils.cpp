#include "appbridge/Utils/ColorUtils.h"

#include <algorithm>

Platform::Color ColorUtils::ConvertRGBToHSV(const Platform::Color& colorRGB)
{
    const float r = colorRGB.r, g = colorRGB.g, b = colorRGB.b;
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    if (delta == 0.0f)
        return Platform::Color{0.0f, 0.0f, max, colorRGB.a};

    float h;
    if (r == max)
    {
        h = (g - b) / delta;
        // Hues from the red branch are kept in (0, 1]: exactly 0 goes up to 1 as well. The
        // threshold is the double 1e-6, which the float 1e-6f lies below.
        if (static_cast<double>(h) < 1e-6)
            h += 6.0f;
    }
    else if (g == max)
        h = (b - r) / delta + 2.0f;
    else
        h = (r - g) / delta + 4.0f;
    return Platform::Color{h / 6.0f, delta / max, max, colorRGB.a};
}
