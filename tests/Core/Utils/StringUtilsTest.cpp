#include "appbridge/Utils/StringUtils.h"

#include "appbridge/Platform/Clipboard/Clipboard.h"
#include "appbridge/Platform/Errors.h"

#include <clocale>
#include <gtest/gtest.h>
#include <locale>

namespace
{
TEST(StringUtils, ToLowerExIgnoresTheDeviceLanguage)
{
    // Whatever the process locale says, a capital I becomes a plain i.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    const std::string savedName = saved ? saved : "C";
    for (const char* locale : {"C", "tr_TR.UTF-8", "en_US.UTF-8"})
    {
        std::setlocale(LC_ALL, locale);
        EXPECT_EQ(StringUtils::ToLowerEx("Assets/UI/ICON_Idle.PNG"), "assets/ui/icon_idle.png") << locale;
    }
    std::setlocale(LC_ALL, savedName.c_str());
    EXPECT_EQ(StringUtils::ToLowerEx(""), "");
    EXPECT_EQ(StringUtils::ToLowerEx("UI/\xC3\x84RGER.prefab"), "ui/\xC3\xA4rger.prefab");
}

// The whole ASCII range, both ends of the capitals included, in the all-ASCII form and after a
// non-ASCII character (the loader keys depend on every capital folding).
TEST(StringUtils, ToLowerExFoldsEveryAsciiCapital)
{
    std::string ascii, lower;
    for (int c = 1; c < 0x80; ++c)
    {
        ascii.push_back(static_cast<char>(c));
        lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    EXPECT_EQ(StringUtils::ToLowerEx(ascii), lower);
    EXPECT_EQ(StringUtils::ToLowerEx("\xC3\x84" + ascii), "\xC3\xA4" + lower);
    EXPECT_EQ(StringUtils::ToLowerEx("ZIP/A/Z.BUNDLE"), "zip/a/z.bundle");
    EXPECT_EQ(StringUtils::ToLowerEx("\xC3\x84/ZIP/Z"), "\xC3\xA4/zip/z");
}

TEST(StringUtils, ToLowerExOfAMissingStringIsANullArgument)
{
    EXPECT_THROW(StringUtils::ToLowerEx(std::string_view()), Platform::NullArgumentError);
}

TEST(StringUtils, CopyToClipboardReplacesTheText)
{
    StringUtils::CopyToClipboard("first");
    StringUtils::CopyToClipboard("second \xE2\x9C\x93");
    EXPECT_EQ(Platform::Clipboard::GetText(), "second \xE2\x9C\x93");
}
} // namespace

#include "appbridge/Platform/Text/Base64.h"
#include "appbridge/Utils/CompressionUtils.h"

namespace
{
TEST(StringUtils, ElementsBase64RoundTripAndItsWireForm)
{
    const std::vector<std::int32_t> values{1, -2, 0x01020304};
    const std::string text = StringUtils::ElementsToBase64(values);
    EXPECT_EQ(StringUtils::ElementsFromBase64<std::int32_t>(text), values);

    // The text is standard Base64 of one gzip member holding the 12 little-endian bytes.
    const Platform::Bytes gzip = Platform::Text::FromBase64(text);
    ASSERT_GE(gzip.size(), 18u);
    EXPECT_EQ(gzip[0], 0x1F);
    EXPECT_EQ(gzip[1], 0x8B);
    EXPECT_EQ(CompressionUtils::GZipDecompressData(gzip, 0, 0),
              (Platform::Bytes{1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
}

TEST(StringUtils, ElementsBase64MissingAndEmpty)
{
    EXPECT_EQ(StringUtils::ElementsToBase64(std::vector<std::int32_t>{}), "");
    EXPECT_EQ(StringUtils::ElementsToBase64(Platform::OptionalVector<std::int32_t>()), "");
    EXPECT_EQ(StringUtils::ElementsFromBase64<std::int32_t>(""), std::nullopt);
    EXPECT_EQ(StringUtils::ElementsFromBase64<std::int32_t>(Platform::OptionalString()), std::nullopt);
}

struct Pair
{
    std::int16_t a;
    std::int32_t b; // with padding after a
};

TEST(StringUtils, ElementsBase64PartialTrailingElementIsDropped)
{
    // 7 bytes decode to one whole 4-byte element; the 3 left over are dropped.
    const std::vector<std::uint8_t> seven{1, 0, 0, 0, 9, 9, 9};
    const auto ints = StringUtils::ElementsFromBase64<std::int32_t>(StringUtils::ElementsToBase64(seven));
    EXPECT_EQ(ints, (std::vector<std::int32_t>{1}));

    const std::vector<Pair> pairs{{1, 2}, {-3, 4}};
    const auto back = StringUtils::ElementsFromBase64<Pair>(StringUtils::ElementsToBase64(pairs));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[1].a, -3);
    EXPECT_EQ((*back)[1].b, 4);
}

TEST(StringUtils, ElementsFromBase64RefusesBadInput)
{
    EXPECT_THROW(StringUtils::ElementsFromBase64<std::int32_t>("not base64!"), Platform::FormatError);
    // Valid Base64 of bytes that are no gzip member.
    EXPECT_THROW(
        StringUtils::ElementsFromBase64<std::int32_t>(Platform::Text::ToBase64(Platform::Bytes{1, 2, 3, 4})),
        Platform::IoError);
}
} // namespace
