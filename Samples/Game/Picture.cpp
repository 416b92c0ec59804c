/*
 * Builds the sample picture pixel by pixel. The background is laid over the whole render target
 * first, because drawing the icon blends with the pixels already there; the finished target is
 * then copied into an image and encoded.
 */
#include "Picture.h"

#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Render/RenderTexture.h"
#include "appbridge/Platform/Render/Texture2D.h"

namespace SampleGame
{
namespace
{
Platform::Color32 TexturePixel(const Platform::Texture& texture, int x, int y)
{
    // Four bytes per pixel, rows one after another: in a texture 10 wide, x 3 and y 2 start at
    // byte (2 * 10 + 3) * 4 = 92. The cast makes the whole offset a size_t calculation.
    const auto rgba = texture.Rgba().subspan((static_cast<std::size_t>(y) * texture.Width() + x) * 4, 4);
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// "Source over" blending of 8-bit colours.
Platform::Color32 Over(Platform::Color32 top, Platform::Color32 under)
{
    // Adding 127 rounds to the nearest value. With t 200, u 101 and alpha 128 the sum is 38427;
    // plain division by 255 gives 150, with the 127 it gives 151.
    const auto mix = [&](std::uint8_t t, std::uint8_t u)
    { return static_cast<std::uint8_t>((t * top.a + u * (255 - top.a) + 127) / 255); };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b),
            static_cast<std::uint8_t>(top.a + (under.a * (255 - top.a) + 127) / 255)};
}

void Tile(Platform::RenderTexture& target, const Platform::Texture& texture)
{
    for (int y = 0; y < target.Height(); ++y)
        for (int x = 0; x < target.Width(); ++x)
            target.SetPixel(x, y, TexturePixel(texture, x % texture.Width(), y % texture.Height()));
}

// The texture scaled by a whole factor (nearest pixel), its top-left corner at (left, top);
// what falls outside the target is cut.
void Draw(Platform::RenderTexture& target, const Platform::Texture& texture, int left, int top, int scale)
{
    for (int y = 0; y < texture.Height() * scale; ++y)
        for (int x = 0; x < texture.Width() * scale; ++x)
        {
            const int tx = left + x, ty = top + y;
            if (tx < 0 || ty < 0 || tx >= target.Width() || ty >= target.Height())
                continue;
            // Whole-number division repeats pixels: at scale 3, x 0 to 2 all read column 0 of the
            // texture.
            target.SetPixel(tx, ty,
                            Over(TexturePixel(texture, x / scale, y / scale), target.GetPixel(tx, ty)));
        }
}
} // namespace

Platform::Bytes ComposePicture(const Platform::Texture& background, const Platform::Texture& icon)
{
    Platform::RenderTexture target(kPictureWidth, kPictureHeight);
    Tile(target, background);
    int left = 8;
    for (int scale = 1; scale <= 3; ++scale)
    {
        // The icons share a bottom edge 8 pixels above the picture's own. For a 16x16 icon the
        // left edges are 8, 32 and 72 and the tops 72, 56 and 40.
        Draw(target, icon, left, kPictureHeight - 8 - icon.Height() * scale, scale);
        left += icon.Width() * scale + 8;
    }

    // Read back as the engine does: from the active render target, into a CPU-side image.
    Platform::RenderTexture* const previous = Platform::RenderTexture::Active();
    Platform::RenderTexture::SetActive(&target);
    Platform::Texture2D image(kPictureWidth, kPictureHeight, Platform::TextureFormat::RGBA32, false);
    image.ReadPixels(0, 0, kPictureWidth, kPictureHeight, 0, 0);
    // The target is a local of this function, so the active pointer must not stay on it after the
    // return.
    Platform::RenderTexture::SetActive(previous);
    return image.EncodeToPNG();
}
} // namespace SampleGame
