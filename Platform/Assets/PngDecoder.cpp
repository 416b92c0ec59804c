#include "appbridge/Platform/Assets/PngDecoder.h"

#include "appbridge/Platform/Errors.h"

#include <cstring>
#include <png.h>
#include <string>

namespace Platform
{
namespace
{
constexpr png_uint_32 kMaxSide = 16384;
}

DecodedImage PngDecoder::DecodeRgba(ByteView png)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        throw FormatError(std::string("The data is not a PNG image: ") + image.message);
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
    {
        png_image_free(&image);
        throw FormatError("A PNG texture must have 1 to 16384 pixels on a side.");
    }
    // Pixel values are taken as they are stored: textures hold colours, not linear light.
    image.format = PNG_FORMAT_RGBA;
    DecodedImage decoded;
    decoded.Width = static_cast<int>(image.width);
    decoded.Height = static_cast<int>(image.height);
    decoded.Rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, decoded.Rgba.data(), 0, nullptr))
    {
        const std::string message = image.message;
        png_image_free(&image);
        throw FormatError("The PNG image does not decode: " + message);
    }
    return decoded;
}
} // namespace Platform
