#include "appbridge/Utils/CRCUtils.h"

#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/Utf8Encoding.h"

#include <algorithm>

namespace
{
constexpr std::array<std::uint32_t, 256> BuildCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t value = n;
        for (int step = 0; step < 8; ++step)
        {
            value = (value & 1u) != 0 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        }
        table[n] = value;
    }
    return table;
}
} // namespace

// constexpr-built, so the table exists before any dynamic initialiser could ask for a checksum.
constinit const std::array<std::uint32_t, 256> CRCUtils::sCrcTable = BuildCrcTable();

// The per-byte table walk gives the same value as the folded (carry-less multiply) CRC of the
// platform codec, which runs an order of magnitude faster on long arrays.
std::uint32_t CRCUtils::GetCRC32(Platform::ByteView bytes)
{
    return Platform::Crc32::Update(0, bytes);
}

std::uint32_t CRCUtils::GetCRC32(std::string_view str)
{
    // The project's strings hold UTF-8, so a well-formed string is its own encoding; malformed
    // sequences are hashed as the U+FFFD the encoder puts in their place.
    const Platform::ByteView bytes = Platform::AsBytes(str);
    if (Platform::Utf8Encoding::IsValid(bytes))
    {
        return Platform::Crc32::Update(0, bytes);
    }
    // A surrogate code unit written as three bytes (ED A0..BF 80..BF) stands for an unpaired
    // UTF-16 surrogate: the encoder turns it into one U+FFFD; other malformed bytes follow
    // the standard's one-replacement-per-maximal-subpart rule.
    std::string withoutSurrogates;
    withoutSurrogates.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (bytes[i] == 0xED && i + 2 < bytes.size() && bytes[i + 1] >= 0xA0 && bytes[i + 1] <= 0xBF &&
            bytes[i + 2] >= 0x80 && bytes[i + 2] <= 0xBF)
        {
            withoutSurrogates += "\xEF\xBF\xBD";
            i += 2;
            continue;
        }
        withoutSurrogates += static_cast<char>(bytes[i]);
    }
    const std::string encoded = Platform::Utf8Encoding::Sanitize(Platform::AsBytes(withoutSurrogates));
    return Platform::Crc32::Update(0, Platform::AsBytes(encoded));
}

std::uint32_t CRCUtils::GetColorsCRC32(std::span<const Platform::Color> colors)
{
    // One register runs over the whole array; converting a block of colours at a time onto
    // the stack keeps the call free of allocations.
    constexpr std::size_t kColorsPerBlock = 256;
    std::uint8_t block[kColorsPerBlock * 4];
    std::uint32_t crc = 0;
    for (std::size_t start = 0; start < colors.size(); start += kColorsPerBlock)
    {
        const std::size_t count = std::min(kColorsPerBlock, colors.size() - start);
        for (std::size_t i = 0; i < count; ++i)
        {
            const Platform::Color32 c = colors[start + i].ToColor32();
            block[i * 4 + 0] = c.r;
            block[i * 4 + 1] = c.g;
            block[i * 4 + 2] = c.b;
            block[i * 4 + 3] = c.a;
        }
        crc = Platform::Crc32::Update(crc, Platform::ByteView(block, count * 4));
    }
    return crc;
}

std::string CRCUtils::GetCRC32String(Platform::ByteView data)
{
    return Platform::Format("{0:X}", GetCRC32(data));
}
