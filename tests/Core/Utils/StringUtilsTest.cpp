#include "Utils/StringUtils.h"

#include "Platform/Clipboard/Clipboard.h"

#include <gtest/gtest.h>

#include <clocale>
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

TEST(StringUtils, CopyToClipboardReplacesTheText)
{
    StringUtils::CopyToClipboard("first");
    StringUtils::CopyToClipboard("second \xE2\x9C\x93");
    EXPECT_EQ(Platform::Clipboard::GetText(), "second \xE2\x9C\x93");
}
} // namespace
