#include "appbridge/Platform/Assets/PngDecoder.h"

#include "appbridge/Platform/Errors.h"

#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace Platform
{
namespace
{
constexpr png_uint_32 kMaxSide = 16384;
// No DEFLATE stream inflates to more than 1032 bytes per byte: the longest match (258 bytes)
// costs at least two bits.
constexpr std::uint64_t kMaxInflateRatio = 1032;

// The bytes being read and the last message of libpng. libpng reports errors by a long jump
// back into the function that set it up; the functions that call it hold nothing that needs
// a destructor, and everything that does lives in DecodeRgba, outside the jumps.
struct ReadState
{
    const png_byte* Next = nullptr;
    std::size_t Left = 0;
    char Message[256] = {};
};

void OnError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::strncpy(state->Message, message, sizeof state->Message - 1);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep out, png_size_t count)
{
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (count > state->Left)
        png_error(png, "the data ends inside the image");
    std::memcpy(out, state->Next, count);
    state->Next += count;
    state->Left -= count;
}

// The bytes of all IDAT chunks that the data holds: what the pixels are inflated from.
std::uint64_t CompressedPixelBytes(ByteView png)
{
    std::uint64_t total = 0;
    for (std::size_t at = 8; png.size() - at >= 8;)
    {
        const std::uint64_t length = png_get_uint_32(png.data() + at);
        const bool pixels = std::memcmp(png.data() + at + 4, "IDAT", 4) == 0;
        const std::uint64_t left = png.size() - at - 8;
        if (pixels)
            total += std::min(length, left);
        if (length + 4 >= left)
            break;
        at += static_cast<std::size_t>(length) + 12;
    }
    return total;
}

struct Header
{
    png_uint_32 Width = 0;
    png_uint_32 Height = 0;
    int BitDepth = 0;
    int Channels = 0;
};

// Reads the header and sets up the conversion to RGBA8 with the stored values kept: palette
// and grey expanded, transparency made alpha, 16-bit channels scaled to the nearest 8-bit
// value, and no gamma conversion whatever gAMA, sRGB or iCCP say.
bool ReadHeader(png_structp png, png_infop info, Header& header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    header.Width = png_get_image_width(png, info);
    header.Height = png_get_image_height(png, info);
    header.BitDepth = png_get_bit_depth(png, info);
    header.Channels = png_get_channels(png, info);
    const int colourType = png_get_color_type(png, info);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && header.BitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (header.BitDepth == 16)
        png_set_scale_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if ((colourType & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

class ReadStruct
{
public:
    explicit ReadStruct(ReadState& state)
    {
        m_Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
        if (m_Png)
            m_Info = png_create_info_struct(m_Png);
        if (!m_Png || !m_Info)
            throw FormatError("The PNG reader cannot be set up.");
        png_set_read_fn(m_Png, &state, OnRead);
    }
    ~ReadStruct() { png_destroy_read_struct(&m_Png, m_Info ? &m_Info : nullptr, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp Png() const noexcept { return m_Png; }
    png_infop Info() const noexcept { return m_Info; }

private:
    png_structp m_Png = nullptr;
    png_infop m_Info = nullptr;
};
} // namespace

DecodedImage PngDecoder::DecodeRgba(ByteView png)
{
    if (png.size() < 8 || png_sig_cmp(png.data(), 0, 8) != 0)
        throw FormatError("The data is not a PNG image.");
    ReadState state;
    state.Next = png.data();
    state.Left = png.size();
    ReadStruct reader(state);
    Header header;
    if (!ReadHeader(reader.Png(), reader.Info(), header))
        throw FormatError(std::string("The data is not a PNG image: ") + state.Message);
    if (header.Width == 0 || header.Height == 0 || header.Width > kMaxSide || header.Height > kMaxSide)
        throw FormatError("A PNG texture must have 1 to 16384 pixels on a side.");
    // The pixels' stored bits, at least, must come out of the compressed data: a header may
    // claim any size, and the image is given memory only for what the data can hold.
    const std::uint64_t pixelBits = std::uint64_t{header.Width} * header.Height *
                                    static_cast<std::uint64_t>(header.Channels * header.BitDepth);
    if ((pixelBits + 7) / 8 > CompressedPixelBytes(png) * kMaxInflateRatio)
        throw FormatError("The PNG image claims more pixels (" + std::to_string(header.Width) + " x " +
                          std::to_string(header.Height) + ") than its compressed data can hold.");
    const std::size_t rowBytes = std::size_t{header.Width} * 4;
    if (png_get_rowbytes(reader.Png(), reader.Info()) != rowBytes)
        throw FormatError("The PNG image does not convert to RGBA.");

    DecodedImage decoded;
    decoded.Width = static_cast<int>(header.Width);
    decoded.Height = static_cast<int>(header.Height);
    decoded.Rgba.resize(rowBytes * header.Height);
    std::vector<png_bytep> rows(header.Height);
    for (png_uint_32 y = 0; y < header.Height; ++y)
        rows[y] = decoded.Rgba.data() + y * rowBytes;
    if (!ReadRows(reader.Png(), reader.Info(), rows.data()))
        throw FormatError(std::string("The PNG image does not decode: ") + state.Message);
    return decoded;
}
} // namespace Platform
