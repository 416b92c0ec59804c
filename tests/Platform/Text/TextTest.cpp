/*
 * Pins the text conversions to exact bytes: UTF-8 to UTF-16 and back, lower-casing, and Base64 in
 * both directions. The two Unicode conversions never fail on ill-formed input but put U+FFFD in
 * its place, lower-casing passes such bytes through, and Base64 decoding throws instead. Most
 * tests run a table of input and expected output through one function.
 */
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Text/Base64.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Platform/Text/Utf8.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
using namespace Platform::Text;

TEST(Utf8, DecodesToUtf16UnitsWithReplacement)
{
    struct Case
    {
        std::string Utf8;
        std::u16string Utf16;
    };
    // The replacement count is part of the contract: a cut but so far valid sequence gives one
    // U+FFFD, while bytes that can never start a valid sequence give one each.
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9\xE4\xB8\xAD", u"\u00E9\u4E2D"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xFF"
         "a",
         u"\uFFFDa"},
        {"\xE2\x82"
         "a",
         u"\uFFFDa"},                                      // truncated sequence: one replacement
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // surrogates are not encodable
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},           // overlong
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16) << c.Utf8;
}

TEST(Utf8, EncodesUtf16AndReplacesLoneSurrogates)
{
    // The surrogate pair for U+1F600 becomes one four-byte sequence, not two of three bytes.
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // Only the unpaired unit is replaced; the x after it survives.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD83D), u'x'}), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDE00)}), "\xEF\xBF\xBD");
}

TEST(LowerCase, SimpleMappingIndependentOfLanguage)
{
    struct Case
    {
        std::string In, Out;
    };
    const Case cases[] = {
        {"", ""},
        {"Assets/UI/Icon.PNG", "assets/ui/icon.png"},
        {"ISTANBUL", "istanbul"},                                 // plain i, never dotless
        {"\xC4\xB0stanbul", "istanbul"},                          // U+0130 -> i (simple mapping)
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},               // ÉTÉ -> été
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"}, // no final-sigma rule
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                 // Deseret, outside the BMP
        {"A\xFF"
         "B",
         "a\xFF"
         "b"}, // ill-formed bytes are kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToLowerInvariant(c.In), c.Out) << c.In;
}

TEST(Base64, KnownVectorsBothWays)
{
    // The lengths cover no, two and one padding signs. FF FE splits into the digits 63, 63 and 56,
    // which pins the alphabet that has a slash.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="},
    };
    for (const auto& [plain, text] : cases)
    {
        const Platform::Bytes bytes(plain.begin(), plain.end());
        EXPECT_EQ(ToBase64(bytes), text);
        EXPECT_EQ(FromBase64(text), bytes);
    }
    // Line breaks between groups are skipped.
    EXPECT_EQ(FromBase64("Zm9v\r\nYmFy"), (Platform::Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
}

TEST(Base64, RefusesMalformedText)
{
    // In turn: padding too short, a lone digit, data after the padding, a foreign character, and
    // padding before or between digits.
    for (const char* text : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9", "Zm=v"})
        EXPECT_THROW(FromBase64(text), Platform::FormatError) << text;
}
} // namespace
