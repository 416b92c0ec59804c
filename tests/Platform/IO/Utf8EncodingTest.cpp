#include "appbridge/Platform/IO/Utf8Encoding.h"

#include "appbridge/Platform/IO/TextEncoding.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace
{
const std::string kFFFD = "\xEF\xBF\xBD";
} // namespace

TEST(Utf8Encoding, ConversionNeverAddsAByteOrderMark)
{
    const TextEncoding& utf8 = TextEncoding::UTF8();
    EXPECT_EQ(utf8.GetBytes("abc"), (Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(utf8.GetBytes("\xC3\xA9"), (Bytes{0xC3, 0xA9}));
    EXPECT_TRUE(utf8.GetBytes("").empty());
    EXPECT_TRUE(utf8.Preamble().empty());
    EXPECT_EQ(utf8.Name(), "utf-8");

    const TextEncoding& marked = Utf8Encoding::WithByteOrderMark();
    EXPECT_EQ(Bytes(marked.Preamble().begin(), marked.Preamble().end()), (Bytes{0xEF, 0xBB, 0xBF}));
    EXPECT_EQ(marked.GetBytes("a"), (Bytes{0x61}));
    // A mark inside the bytes is text like any other: decoding keeps it; readers of files
    // skip it first.
    EXPECT_EQ(utf8.GetString(AsBytes("\xEF\xBB\xBF"
                                     "a")),
              "\xEF\xBB\xBF"
              "a");
    EXPECT_EQ(utf8.GetString(Utf8Encoding::SkipByteOrderMark(AsBytes("\xEF\xBB\xBF"
                                                                     "a"))),
              "a");
    EXPECT_EQ(Utf8Encoding::SkipByteOrderMark(AsBytes("\xEF\xBB")).size(), 2u);
}

TEST(Utf8Encoding, MalformedInputBecomesOneReplacementPerMaximalSubpart)
{
    struct Case
    {
        std::string input;
        std::string decoded;
    };
    const Case cases[] = {
        {"plain ascii text, long enough for the word loop",
         "plain ascii text, long enough for the word loop"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},            // four-byte sequence
        {"\xC0\x80", kFFFD + kFFFD},                         // overlong NUL
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},             // a UTF-16 surrogate
        {"\xE2\x82", kFFFD},                                 // cut short at the end
        {"\xE2\x82x", kFFFD + "x"},                          // cut short before ASCII
        {"\xF0\x9F\x98", kFFFD},                             // cut short four-byte
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD}, // beyond U+10FFFF
        {"a\xFF"
         "b\x80",
         "a" + kFFFD + "b" + kFFFD}, // bytes that never start a sequence
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TextEncoding::UTF8().GetString(AsBytes(c.input)), c.decoded) << c.input.size();
        EXPECT_EQ(Utf8Encoding::IsValid(AsBytes(c.input)), c.input == c.decoded);
        EXPECT_EQ(TextEncoding::UTF8().GetByteCount(c.input), c.decoded.size());
    }
}
