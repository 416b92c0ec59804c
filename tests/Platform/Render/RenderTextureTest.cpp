/*
 * Follows a picture from a pixel buffer to a PNG: pixels are set on a RenderTexture, that target
 * is made active, ReadPixels copies a rectangle of it into a Texture2D, and the encoded bytes are
 * read back with libpng. The active target is static state and not an argument, so it has to be
 * set before ReadPixels is called. Sizes, rectangles and encoder input that do not fit must end in
 * exceptions.
 */
#include "appbridge/Platform/Render/RenderTexture.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Render/PngEncoder.h"
#include "appbridge/Platform/Render/Texture2D.h"

#include <gmock/gmock.h>
#include <memory>
#include <png.h>

using namespace Platform;

namespace
{
class RenderTextureTest : public testing::Test
{
protected:
    // The active target outlives a test body, so it is cleared here or the next test would start
    // with one.
    ~RenderTextureTest() override { RenderTexture::SetActive(nullptr); }
};

// Decodes with libpng's simplified reader into `format`; empty on failure.
std::vector<std::uint8_t> Decode(const Bytes& png, png_uint_32 format, png_image* header = nullptr)
{
    png_image image{};
    // libpng refuses to read into a png_image whose version is not filled in.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return {};
    // Copied before `format` is overwritten below, so the caller sees the channels the file itself
    // has.
    if (header)
        *header = image;
    image.format = format;
    // The size depends on the format just set: 3 x 2 pixels take 18 bytes as RGB and 24 as RGBA.
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    return pixels;
}
} // namespace

TEST_F(RenderTextureTest, SizesMustBePositiveAndPixelsStayInside)
{
    for (auto [w, h] : {std::pair{0, 1}, {1, 0}, {-1, 4}})
    {
        EXPECT_THROW(RenderTexture(w, h), ArgumentOutOfRangeError);
        EXPECT_THROW(Texture2D(w, h, TextureFormat::RGB24, false), ArgumentOutOfRangeError);
    }
    RenderTexture rt(3, 2);
    EXPECT_EQ(rt.Pixels().size(), 6u);
    EXPECT_EQ(rt.GetPixel(2, 1), Color32{});
    // With a width of 3, (2, 1) is element 1 * 3 + 2 = 5, the last of the six.
    rt.SetPixel(2, 1, {1, 2, 3, 4});
    EXPECT_EQ(rt.Pixels()[5], (Color32{1, 2, 3, 4})); // rows from the top
    EXPECT_THROW(rt.GetPixel(3, 0), ArgumentOutOfRangeError);
    EXPECT_THROW(rt.SetPixel(0, -1, {}), ArgumentOutOfRangeError);
}

TEST_F(RenderTextureTest, DestroyedActiveTargetIsNoLongerActive)
{
    auto rt = std::make_unique<RenderTexture>(1, 1);
    RenderTexture::SetActive(rt.get());
    EXPECT_EQ(RenderTexture::Active(), rt.get());
    rt.reset();
    EXPECT_EQ(RenderTexture::Active(), nullptr);
}

TEST_F(RenderTextureTest, ReadPixelsCopiesARectangleOfTheActiveTarget)
{
    RenderTexture rt(4, 3);
    // Each pixel holds its own coordinates, so a copied pixel tells where it came from.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            rt.SetPixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 9, 200});
    Texture2D image(3, 3, TextureFormat::RGBA32, false);
    // The rectangle itself would fit; what is lacking is an active target.
    EXPECT_THROW(image.ReadPixels(0, 0, 1, 1, 0, 0), InvalidOperationError);

    RenderTexture::SetActive(&rt);
    // Source (1, 1) goes to (1, 0), so image (2, 1) comes from target (2, 2). Pixels outside the
    // copied square keep their zeros.
    image.ReadPixels(1, 1, 2, 2, 1, 0);
    EXPECT_EQ(image.GetPixel(0, 0), Color32{});
    EXPECT_EQ(image.GetPixel(1, 0), (Color32{1, 1, 9, 200}));
    EXPECT_EQ(image.GetPixel(2, 1), (Color32{2, 2, 9, 200}));
    EXPECT_EQ(image.GetPixel(1, 2), Color32{});

    const struct
    {
        // The source rectangle, then the image corner it is copied to.
        int x, y, w, h, dx, dy;
    } outside[] = {
        {3, 0, 2, 1, 0, 0},          // past the target's right edge
        {0, 0, 1, 4, 0, 0},          // past its bottom
        {-1, 0, 1, 1, 0, 0},         // before its left edge
        {0, 0, 2, 2, 2, 2},          // past the image
        {0, 0, 1, 1, 2147483647, 0}, // sums that would overflow an int
        {0, 0, -1, 1, 0, 0},
    };
    for (const auto& r : outside)
        EXPECT_THROW(image.ReadPixels(r.x, r.y, r.w, r.h, r.dx, r.dy), ArgumentOutOfRangeError)
            << r.x << "," << r.y << "," << r.w << "," << r.h << "," << r.dx << "," << r.dy;
}

TEST_F(RenderTextureTest, PngEncodingKeepsSizeChannelsAndPixels)
{
    RenderTexture rt(3, 2);
    // The largest products are 200 and 250, so no channel wraps.
    for (int i = 0; i < 6; ++i)
        rt.Pixels()[i] = {static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i), 7,
                          static_cast<std::uint8_t>(i * 50)};
    RenderTexture::SetActive(&rt);
    for (TextureFormat format : {TextureFormat::RGB24, TextureFormat::RGBA32})
    {
        Texture2D image(3, 2, format, false);
        image.ReadPixels(0, 0, 3, 2, 0, 0);
        const Bytes png = image.EncodeToPNG();
        png_image header{};
        const bool alpha = format == TextureFormat::RGBA32;
        // Decoded in the layout of RawData, so the bytes compare directly.
        const auto pixels = Decode(png, alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB, &header);
        EXPECT_EQ(header.width, 3u);
        EXPECT_EQ(header.height, 2u);
        EXPECT_EQ((header.format & PNG_FORMAT_FLAG_ALPHA) != 0, alpha);
        EXPECT_EQ(std::vector<std::uint8_t>(image.RawData().begin(), image.RawData().end()), pixels);
    }
}

TEST_F(RenderTextureTest, EncoderRejectsMismatchedInput)
{
    // Six bytes fit 2 x 1 pixels of 3 channels; the refused calls need 3, 4 and 0 bytes.
    const Bytes six(6);
    EXPECT_THROW(PngEncoder::Encode(1, 1, 3, six), ArgumentError);
    EXPECT_THROW(PngEncoder::Encode(2, 1, 2, six), ArgumentError);
    EXPECT_THROW(PngEncoder::Encode(0, 1, 3, six), ArgumentError);
    EXPECT_FALSE(PngEncoder::Encode(2, 1, 3, six).empty());
}
