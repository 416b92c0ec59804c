#include "appbridge/Utils/StringHash.h"

#include "appbridge/Platform/Text/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
struct HashCase
{
    const char* Name; // what the case is about, for the test's name
    std::string Text;
    std::int32_t Signed;
    std::string StoredName;
};

// Expected values come from an independent UTF-16 implementation (python3: str.encode
// ("utf-16-le") and bytes.decode("utf-8", "replace"), which follows the same replacement rule).
const HashCase kCases[] = {
    {"Empty", "", 371857150, "371857150.tt"},
    {"OneLetter", "a", 372029373, "372029373.tt"},
    {"TwoLetters", "ab", 1093630535, "1093630535.tt"},
    {"ThreeLetters", "abc", 1099313834, "1099313834.tt"},
    {"FileList", "filelist.json", 1400649656, "1400649656.tt"},
    {"LowerCaseTest", "test", -871206010, "3423761286.tt"},
    {"CapitalTest", "Test", -871204762, "3423762534.tt"},
    {"StopsAtNul", std::string("a\0b", 3), 372029373, "372029373.tt"}, // stops at U+0000
    {"LongPath", "assets/prefabs/ui/mainwindow.prefab", -1935735326, "2359231970.tt"},
    // Non-ASCII: one unit per BMP character, a surrogate pair above it.
    {"TwoByteCharacter", "\xC3\xA9", 372029253, "372029253.tt"},
    {"ChinesePath", "UI/\xE4\xB8\xAD\xE6\x96\x87/\xE8\xB7\xAF\xE5\xBE\x84.png", -947527736, "3347439560.tt"},
    {"LowerCaseChinesePath", "ui/\xE4\xB8\xAD\xE6\x96\x87/\xE8\xB7\xAF\xE5\xBE\x84.png", -1794121080,
     "2500846216.tt"},
    {"Emoji", "\xF0\x9F\x98\x80", 1126268081, "1126268081.tt"},
    {"EmojiBetweenLetters", "x\xF0\x9F\x98\x80y", -1406610622, "2888356674.tt"},
    // The edges of the basic plane: U+FFFF is one unit, U+10000 and U+10FFFF are pairs.
    {"LastBasicPlaneUnit", "\xEF\xBF\xBF", 372001875, "372001875.tt"},
    {"FirstSupplementaryCodePoint", "\xF0\x90\x80\x80", -1844792642, "2450174654.tt"},
    {"FirstSupplementaryAfterALetter", "a\xF0\x90\x80\x80", -191919267, "4103048029.tt"},
    {"LastCodePoint", "\xF4\x8F\xBF\xBF", -1851440676, "2443526620.tt"},
    // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart.
    {"InvalidByte", "\xFF", 372001873, "372001873.tt"},
    {"TruncatedFourByte", "\xF0\x9F\x98", 372001873, "372001873.tt"},   // truncated four-byte sequence
    {"TruncatedAfterAscii", "a\xE2\x82", -980954500, "3314012796.tt"},  // truncated at the end, after ASCII
    {"EncodedSurrogate", "\xED\xA0\x80z", -976832753, "3318134543.tt"}, // an encoded surrogate: three units
    {"OverlongNul", "\xC0\x80", -980982000, "3313985296.tt"},           // overlong NUL is not a terminator
};

void PrintTo(const HashCase& c, std::ostream* out)
{
    *out << c.Name;
}

class StringHashCases : public testing::TestWithParam<HashCase>
{
};

TEST_P(StringHashCases, HashAndStoredName)
{
    const HashCase& c = GetParam();
    EXPECT_EQ(StringHash::Compute(c.Text), c.Signed);
    EXPECT_EQ(StringHash::HashedFileName(c.Text), c.StoredName);
    EXPECT_EQ(StringHash::ComputeUtf16(Platform::Text::Utf8ToUtf16(c.Text)), c.Signed);
}

INSTANTIATE_TEST_SUITE_P(Table, StringHashCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HashCase>& info)
                         { return std::string(info.param.Name); });

TEST(StringHash, Utf16UnitsStopAtTheFirstZero)
{
    EXPECT_EQ(StringHash::ComputeUtf16(std::u16string(u"a\0b", 3)), StringHash::ComputeUtf16(u"a"));
    // A lone surrogate unit is hashed as it stands.
    EXPECT_NE(StringHash::ComputeUtf16(std::u16string(1, char16_t(0xD800))),
              StringHash::Compute("\xEF\xBF\xBD"));
}

// The ASCII fast path takes pairs of units; every split between it and the general path
// must give the value of the plain unit-by-unit definition.
TEST(StringHash, FastPathAgreesWithUnitByUnitDefinition)
{
    const std::string pieces[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xFF", "Z/"};
    std::string text;
    for (int i = 0; i < 60; ++i)
    {
        text += pieces[(i * 7 + i / 3) % 5];
        std::uint32_t h1 = 5381, h2 = 5381;
        std::size_t index = 0;
        Platform::Text::ForEachUtf16Unit(text,
                                         [&](char16_t unit)
                                         {
                                             if (index++ % 2 == 0)
                                                 h1 = (h1 * 33) ^ unit;
                                             else
                                                 h2 = (h2 * 33) ^ unit;
                                         });
        EXPECT_EQ(StringHash::Compute(text), static_cast<std::int32_t>(h1 + h2 * 1566083941u)) << text;
    }
}
} // namespace
