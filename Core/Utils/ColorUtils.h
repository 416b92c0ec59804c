// Colour helpers offered to the hot code.
// Thread-safe: plain functions without state.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Math/Color.h"

class APPBRIDGE_API ColorUtils
{
public:
    ColorUtils() = delete;

    /// Hue, saturation and value of an RGB colour in the red, green and blue slots; alpha is
    /// kept. A red maximum with green equal to blue gives hue 1, not 0 (pure red -> (1, 1, 1)).
    static Platform::Color ConvertRGBToHSV(const Platform::Color& colorRGB);
};
