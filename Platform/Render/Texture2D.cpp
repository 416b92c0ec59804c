/*
 * Keeps a texture's pixels as packed bytes, row after row, with the format deciding how many bytes
 * each pixel takes. ReadPixels fills part of it from the active RenderTexture, and EncodeToPNG
 * hands the bytes to PngEncoder unchanged. To save a drawn image, a caller makes the target
 * active, reads it back and then encodes.
 */
#include "appbridge/Platform/Render/Texture2D.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Render/PngEncoder.h"
#include "appbridge/Platform/Render/RenderTexture.h"

#include <string>

namespace Platform
{
namespace
{
std::string Rect(int x, int y, int width, int height)
{
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(width) + ", " +
           std::to_string(height) + ")";
}

// 64-bit arithmetic: the sums of caller-given ints must not overflow.
bool Inside(int x, int y, int width, int height, int areaWidth, int areaHeight)
{
    // For x = 2147483647 and width = 1 the sum is 2147483648, larger than an int area can be, so
    // the test fails as it must. A zero width or height passes, even at the far edge.
    return x >= 0 && y >= 0 && width >= 0 && height >= 0 &&
           static_cast<std::int64_t>(x) + width <= areaWidth &&
           static_cast<std::int64_t>(y) + height <= areaHeight;
}
} // namespace

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain)
    : m_Width(width), m_Height(height), m_Format(format), m_MipChain(mipChain)
{
    if (width <= 0 || height <= 0)
        throw ArgumentOutOfRangeError("A texture needs a positive size, not " + std::to_string(width) +
                                      " x " + std::to_string(height) + ".");
    m_Data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                  static_cast<std::size_t>(BytesPerPixel()));
}

Color32 Texture2D::GetPixel(int x, int y) const
{
    if (!Inside(x, y, 1, 1, m_Width, m_Height))
        throw ArgumentOutOfRangeError("The pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                      ") lies outside the texture.");
    // With 3 bytes per pixel and a width of 4, (1, 2) starts at (2 * 4 + 1) * 3 = 27.
    const std::size_t offset =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_Width) + static_cast<std::size_t>(x)) *
        static_cast<std::size_t>(BytesPerPixel());
    // Formats without stored alpha read as opaque.
    const std::uint8_t alpha = m_Format == TextureFormat::RGBA32 ? m_Data[offset + 3] : 255;
    return Color32{m_Data[offset], m_Data[offset + 1], m_Data[offset + 2], alpha};
}

// Copies a rectangle pixel by pixel without scaling or flipping. Both rectangles are checked
// before the first write, so a rejected call leaves the texture as it was; an empty rectangle that
// passes the checks copies nothing.
void Texture2D::ReadPixels(int x, int y, int width, int height, int destX, int destY)
{
    const RenderTexture* source = RenderTexture::Active();
    if (!source)
        throw InvalidOperationError("ReadPixels needs an active render target.");
    if (!Inside(x, y, width, height, source->Width(), source->Height()))
        throw ArgumentOutOfRangeError("The rectangle " + Rect(x, y, width, height) + " lies outside the " +
                                      std::to_string(source->Width()) + " x " +
                                      std::to_string(source->Height()) + " render target.");
    if (!Inside(destX, destY, width, height, m_Width, m_Height))
        throw ArgumentOutOfRangeError("The rectangle " + Rect(destX, destY, width, height) +
                                      " lies outside the " + std::to_string(m_Width) + " x " +
                                      std::to_string(m_Height) + " texture.");
    const int channels = BytesPerPixel();
    for (int row = 0; row < height; ++row)
    {
        for (int column = 0; column < width; ++column)
        {
            const Color32 pixel = source->GetPixel(x + column, y + row);
            const std::size_t offset =
                (static_cast<std::size_t>(destY + row) * static_cast<std::size_t>(m_Width) +
                 static_cast<std::size_t>(destX + column)) *
                static_cast<std::size_t>(channels);
            m_Data[offset] = pixel.r;
            m_Data[offset + 1] = pixel.g;
            m_Data[offset + 2] = pixel.b;
            // A three-byte texture drops the target's alpha; writing it would spill into the next
            // pixel's red.
            if (channels == 4)
                m_Data[offset + 3] = pixel.a;
        }
    }
}

Bytes Texture2D::EncodeToPNG() const
{
    // The constructor sizes m_Data as width * height * bytes per pixel, the exact length Encode
    // demands.
    return PngEncoder::Encode(m_Width, m_Height, BytesPerPixel(), m_Data);
}
} // namespace Platform
