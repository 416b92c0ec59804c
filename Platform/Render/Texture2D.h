// A CPU-side image: width x height pixels in RGB24 (no alpha) or RGBA32, rows from the top.
// It is what the engine reads a render target back into and encodes as PNG.
// Main thread only (ReadPixels reads the active render target).
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Math/Color.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>

namespace Platform
{
enum class TextureFormat
{
    RGB24,
    RGBA32,
};

class APPBRIDGE_PLATFORM_API Texture2D
{
public:
    /// Raises ArgumentOutOfRangeError unless both sizes are positive. Pixels start at 0.
    /// The engine host keeps no mipmaps; `mipChain` is recorded only.
    Texture2D(int width, int height, TextureFormat format, bool mipChain);

    int Width() const noexcept { return m_Width; }
    int Height() const noexcept { return m_Height; }
    TextureFormat Format() const noexcept { return m_Format; }
    bool HasMipChain() const noexcept { return m_MipChain; }
    int BytesPerPixel() const noexcept { return m_Format == TextureFormat::RGB24 ? 3 : 4; }

    /// The pixel at (x, y), (0, 0) top-left; alpha reads as 255 in RGB24.
    Color32 GetPixel(int x, int y) const;
    /// Raw pixel bytes, row by row from the top.
    ByteView RawData() const noexcept { return m_Data; }

    /// Copies the rectangle (x, y, width, height) of the active render target into this
    /// image at (destX, destY). Raises InvalidOperationError with no active target and
    /// ArgumentOutOfRangeError when the rectangle lies outside the target or the image.
    void ReadPixels(int x, int y, int width, int height, int destX, int destY);

    /// The image as a PNG file (8 bits per channel, RGB or RGBA as the format says).
    Bytes EncodeToPNG() const;

private:
    int m_Width;
    int m_Height;
    TextureFormat m_Format;
    bool m_MipChain;
    Bytes m_Data;
};
} // namespace Platform
