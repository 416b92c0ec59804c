/*
 * Checks CRCUtils against fixed check values, zlib's crc32 and a plain walk over the library's own
 * table. Byte, text and colour inputs are reduced to the byte sequence they should hash as, so the
 * tests fix the conversion rules as well as the checksum.
 */
#include "appbridge/Utils/CRCUtils.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{
Platform::Bytes AsBytes(std::string_view text)
{
    return Platform::Bytes(text.begin(), text.end());
}

// Reference version that takes one byte per step. The register starts as all ones and is inverted
// at the end, so empty input gives FFFFFFFF ^ FFFFFFFF = 0.
std::uint32_t TableWalk(Platform::ByteView bytes)
{
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes)
    {
        reg = CRCUtils::sCrcTable[(reg ^ b) & 0xFFu] ^ (reg >> 8);
    }
    return reg ^ 0xFFFFFFFFu;
}
} // namespace

TEST(CRCUtilsTest, TableHoldsTheReflectedPolynomialEntries)
{
    EXPECT_EQ(CRCUtils::sCrcTable[0], 0x00000000u);
    EXPECT_EQ(CRCUtils::sCrcTable[1], 0x77073096u);
    // Entry 128 is the polynomial itself: 0x80 shifts right seven times to reach 1, and the eighth
    // step shifts that bit out and applies the polynomial to zero.
    EXPECT_EQ(CRCUtils::sCrcTable[128], 0xEDB88320u);
    EXPECT_EQ(CRCUtils::sCrcTable[255], 0x2D02EF8Du);
}

TEST(CRCUtilsTest, CheckValueOfTheNineDigits)
{
    EXPECT_EQ(CRCUtils::GetCRC32(AsBytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view("123456789")), 0xCBF43926u);
    EXPECT_EQ(CRCUtils::GetCRC32String(AsBytes("123456789")), "CBF43926");
}

TEST(CRCUtilsTest, EmptyInputsGiveZero)
{
    EXPECT_EQ(CRCUtils::GetCRC32(Platform::Bytes{}), 0u);
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view{}), 0u);
    EXPECT_EQ(CRCUtils::GetColorsCRC32({}), 0u);
    EXPECT_EQ(CRCUtils::GetCRC32String({}), "0");
}

TEST(CRCUtilsTest, HexTextHasNoLeadingZeros)
{
    // Search a short input whose checksum is below 0x10000000 to see the text shorten.
    for (std::uint32_t i = 0;; ++i)
    {
        // Two bytes, low one first, so 258 becomes 02 01 and each value up to 65535 is a different
        // input.
        const Platform::Bytes bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
        const std::uint32_t crc = CRCUtils::GetCRC32(bytes);
        if (crc < 0x10000000u)
        {
            // %X writes upper-case digits without padding, at most eight for 32 bits, so the
            // buffer has room to spare.
            char expected[16];
            std::snprintf(expected, sizeof expected, "%X", crc);
            EXPECT_EQ(CRCUtils::GetCRC32String(bytes), expected);
            EXPECT_LT(CRCUtils::GetCRC32String(bytes).size(), 8u);
            break;
        }
    }
}

TEST(CRCUtilsTest, StringHashesItsUtf8Bytes)
{
    const std::string text = "清空更新目录 é ☃ 😀";
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view(text)), CRCUtils::GetCRC32(AsBytes(text)));
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view(text)),
              crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(CRCUtilsTest, MatchesZlibAndThePlainTableWalkOnEveryLength)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Platform::Bytes data(5000);
    for (auto& b : data)
    {
        b = static_cast<std::uint8_t>(random());
    }
    // The lengths sit on and around powers of two, where code that works in blocks changes from
    // whole blocks to a remainder.
    for (std::size_t length : {1, 2, 3, 7, 8, 15, 16, 17, 31, 63, 64, 65, 255, 256, 1000, 4097, 5000})
    {
        const Platform::ByteView piece(data.data(), length);
        const auto zlibCrc = crc32(0, piece.data(), static_cast<uInt>(piece.size()));
        EXPECT_EQ(CRCUtils::GetCRC32(piece), zlibCrc) << length;
        EXPECT_EQ(TableWalk(piece), zlibCrc) << length;
    }
}

TEST(CRCUtilsTest, ColoursAreFedAsTheEngineBytesOfOneRunningRegister)
{
    // 0.5 * 255 = 127.5 rounds to the even 128; 2.0 clamps to 1; negative clamps to 0.
    const std::vector<Platform::Color> one{{1.0f, 0.5f, 0.0f, 2.0f}};
    EXPECT_EQ(CRCUtils::GetColorsCRC32(one), CRCUtils::GetCRC32(Platform::Bytes{0xFF, 0x80, 0x00, 0xFF}));

    // Two colours hash as one register over their eight bytes, not as two combined checksums.
    const std::vector<Platform::Color> two{{1.0f, 0.5f, 0.0f, 2.0f}, {-0.5f, 128.5f / 255.0f, 1.0f, 0.25f}};
    // In the second colour -0.5 clamps to 00, 128.5 rounds to the even 128 (80), 1.0 gives FF, and
    // 0.25 * 255 = 63.75 rounds to 64 (40).
    const Platform::Bytes eight{0xFF, 0x80, 0x00, 0xFF, 0x00, 0x80, 0xFF, 0x40};
    EXPECT_EQ(CRCUtils::GetColorsCRC32(two), CRCUtils::GetCRC32(eight));
}

TEST(CRCUtilsTest, LongColourArraysSpanSeveralBlocks)
{
    std::vector<Platform::Color> colors;
    Platform::Bytes bytes;
    for (int i = 0; i < 1000; ++i)
    {
        // A thousand colours make 4000 bytes. The expected value comes from ToColor32 and the
        // table walk, so it does not depend on how GetColorsCRC32 splits its input.
        const float v = static_cast<float>(i % 256) / 255.0f;
        colors.push_back({v, 1.0f - v, 0.5f, 1.0f});
        const auto c = colors.back().ToColor32();
        bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
    }
    EXPECT_EQ(CRCUtils::GetColorsCRC32(colors), TableWalk(bytes));
}

TEST(CRCUtilsTest, MalformedUtf8HashesAsTheReplacementCharacter)
{
    // A lone surrogate half, high (ED A0 80) or low (ED B0 80), and a stray continuation
    // byte each become one EF BF BD.
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view("a\xED\xA0\x80z")),
              CRCUtils::GetCRC32(AsBytes("a\xEF\xBF\xBDz")));
    // The three bytes of the half are replaced as one unit, so both sides hash five bytes; one
    // replacement per bad byte would give eleven.
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view("a\xED\xB0\x80z")),
              CRCUtils::GetCRC32(AsBytes("a\xEF\xBF\xBDz")));
    EXPECT_EQ(CRCUtils::GetCRC32(std::string_view("\x80")), CRCUtils::GetCRC32(AsBytes("\xEF\xBF\xBD")));
}
