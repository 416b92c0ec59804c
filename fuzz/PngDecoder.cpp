// The packer's PNG sources: any bytes either decode or are refused with FormatError. A decoded
// image has the sizes its IHDR chunk states (1 to 16384 pixels a side) and exactly 4 bytes per
// pixel, and its pixels survive a round trip through the PNG encoder unchanged. Memory stays
// bounded by what the input can hold: the run's allocation limit catches an image buffer sized
// from a header alone. Each input is tried as it is and with every chunk's CRC made right, so
// that the fuzzer reaches the image data and not only libpng's checksum refusals.
#include "appbridge/Platform/Assets/PngDecoder.h"

#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Render/PngEncoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Platform;

namespace
{
constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

std::uint32_t ReadBe32(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

void WriteBe32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Rewrites the CRC of every whole chunk after the signature; stops at the first that is cut off.
void FixChunkCrcs(Bytes& png)
{
    std::size_t at = sizeof kSignature;
    while (at + 12 <= png.size())
    {
        const std::uint64_t length = ReadBe32(png.data() + at);
        if (length > png.size() - at - 12)
            return;
        const std::size_t crcAt = at + 8 + static_cast<std::size_t>(length);
        WriteBe32(png.data() + crcAt, Crc32::Update(0, ByteView(png.data() + at + 4, crcAt - at - 4)));
        at = crcAt + 4;
    }
}

// The offset of the first IHDR chunk with room for the sizes, or 0 if none comes before the
// chunks run out.
std::size_t HeaderChunk(ByteView png)
{
    std::size_t at = sizeof kSignature;
    while (at + 16 <= png.size())
    {
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IHDR"))
            return at;
        const std::uint64_t length = ReadBe32(png.data() + at);
        if (length > png.size() - at - 12)
            return 0;
        at += 12 + static_cast<std::size_t>(length);
    }
    return 0;
}

void Check(ByteView png)
{
    DecodedImage image;
    try
    {
        image = PngDecoder::DecodeRgba(png);
    }
    catch (const FormatError&)
    {
        return;
    }
    // A PNG opens with its signature; its IHDR chunk holds the sizes. libpng passes over an
    // unknown ancillary chunk before it (a lower-case first letter), so the IHDR is looked for
    // chunk by chunk rather than taken as the first.
    if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin()))
        Fail("bytes that do not start as a PNG decode");
    const std::size_t header = HeaderChunk(png);
    if (header == 0)
        Fail("bytes without an IHDR chunk decode");
    const std::uint32_t width = ReadBe32(png.data() + header + 8),
                        height = ReadBe32(png.data() + header + 12);
    if (static_cast<std::uint32_t>(image.Width) != width ||
        static_cast<std::uint32_t>(image.Height) != height)
        Fail("the decoded sizes are not the header's");
    if (width < 1 || width > 16384 || height < 1 || height > 16384)
        Fail("an image of a size outside 1 to 16384 a side decodes");
    if (image.Rgba.size() != std::size_t{width} * height * 4)
        Fail("the decoded pixels are not 4 bytes for each pixel of the header's sizes");
    const DecodedImage again =
        PngDecoder::DecodeRgba(PngEncoder::Encode(image.Width, image.Height, 4, image.Rgba));
    if (again.Width != image.Width || again.Height != image.Height || again.Rgba != image.Rgba)
        Fail("decoded pixels change in a round trip through the encoder");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes png(data, data + size);
    Check(png);
    FixChunkCrcs(png);
    if (!std::equal(png.begin(), png.end(), data))
        Check(png);
    return 0;
}
