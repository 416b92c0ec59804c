/*
 * Turns tightly packed 8-bit rows into a PNG stream in memory. Encode checks the arguments and
 * owns the output buffer; WritePng drives libpng, whose callbacks reach that buffer and the error
 * text through one WriteContext. A libpng error jumps back into WritePng, which frees the libpng
 * structures and returns false, and only then does Encode throw.
 */
#include "appbridge/Platform/Render/PngEncoder.h"

#include "appbridge/Platform/Errors.h"

#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>

namespace Platform
{
namespace
{
// What the libpng callbacks see. Plain data only: libpng reports errors by longjmp, which
// must not cross objects with destructors.
struct WriteContext
{
    Bytes* Output;
    char Error[256];
};

void OnError(png_structp png, png_const_charp message)
{
    auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
    // Copies at most 255 characters; Encode starts the array zero-filled, so its last byte remains
    // the terminator.
    std::strncpy(context->Error, message ? message : "unknown libpng error", sizeof(context->Error) - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng hands over the stream in blocks as they become ready, so each one goes at the end of the
// output.
void OnWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    try
    {
        context->Output->insert(context->Output->end(), data, data + length);
    }
    catch (...)
    {
        png_error(png, "out of memory while writing the PNG stream");
    }
}

// Nothing to do: OnWrite has already put the data in its final place.
void OnFlush(png_structp) {}

// Returns false with context.Error set when libpng failed.
bool WritePng(WriteContext& context, int width, int height, int colorType, std::size_t rowBytes,
              const std::uint8_t* pixels)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnError, OnWarning);
    if (!png)
    {
        std::strcpy(context.Error, "cannot create the PNG writer");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        std::strcpy(context.Error, "cannot create the PNG header");
        return false;
    }
    // Zero on the direct call; after png_longjmp it returns 1 and this branch cleans up. It must
    // precede the calls below, which may fail, and png and info are not changed after it, so their
    // values still hold here.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, OnWrite, OnFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Without interlacing, one pass over the rows from the top is enough.
    for (int row = 0; row < height; ++row)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(row) * rowBytes));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
} // namespace

Bytes PngEncoder::Encode(int width, int height, int channels, ByteView pixels)
{
    if (width <= 0 || height <= 0)
        throw ArgumentError("A PNG image needs a positive size, not " + std::to_string(width) + " x " +
                            std::to_string(height) + ".");
    if (channels != 3 && channels != 4)
        throw ArgumentError("A PNG image is written with 3 or 4 channels, not " + std::to_string(channels) +
                            ".");
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // A 5 x 2 RGB image has rows of 15 bytes and needs exactly 30; rows carry no padding.
    if (pixels.size() != rowBytes * static_cast<std::size_t>(height))
        throw ArgumentError("The pixel data holds " + std::to_string(pixels.size()) + " bytes; a " +
                            std::to_string(width) + " x " + std::to_string(height) + " image needs " +
                            std::to_string(rowBytes * static_cast<std::size_t>(height)) + ".");
    Bytes output;
    WriteContext context{&output, {}};
    if (!WritePng(context, width, height, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, rowBytes,
                  pixels.data()))
        throw FormatError(std::string("PNG encoding failed: ") + context.Error);
    return output;
}
} // namespace Platform
