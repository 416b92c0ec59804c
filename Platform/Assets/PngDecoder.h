// PNG decoding to RGBA, 8 bits per channel (libpng), for the packer's texture sources and
// for tools that compare textures with their sources.
// Thread-safe: no shared state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

namespace Platform
{
struct DecodedImage
{
    int Width = 0;
    int Height = 0;
    Bytes Rgba; ///< rows from the top
};

class APPBRIDGE_PLATFORM_API PngDecoder
{
public:
    PngDecoder() = delete;

    /// Any PNG colour type and bit depth, converted to RGBA8 with the stored values kept: no
    /// gamma conversion whatever gAMA, sRGB or iCCP say, 16-bit samples scaled to the nearest
    /// 8-bit value (round(v x 255 / 65535)). Raises FormatError for data that is not a PNG, an
    /// image over 16384 pixels on a side, or one whose header claims more pixels than its
    /// compressed data can hold (checked before the pixels are given memory).
    static DecodedImage DecodeRgba(ByteView png);
};
} // namespace Platform
