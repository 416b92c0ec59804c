// PNG encoding of 8-bit RGB or RGBA pixel rows (libpng).
// Thread-safe: no shared state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API PngEncoder
{
public:
    PngEncoder() = delete;

    /// `pixels` holds `height` rows of `width` pixels of `channels` bytes (3 = RGB,
    /// 4 = RGBA), top row first. Raises ArgumentError for sizes that do not match and
    /// FormatError when the encoder fails.
    static Bytes Encode(int width, int height, int channels, ByteView pixels);
};
} // namespace Platform
