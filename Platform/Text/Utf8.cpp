/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. Decoding is left to
 * ForEachUtf16Unit in the header; encoding joins surrogate pairs here and passes each code point
 * to AppendUtf8. Ill-formed input stops neither direction, it becomes U+FFFD.
 */
#include "appbridge/Platform/Text/Utf8.h"

namespace Platform::Text
{
std::u16string Utf8ToUtf16(std::string_view utf8)
{
    std::u16string units;
    // Enough for any input: no byte yields more than one unit, and a four-byte sequence yields
    // two.
    units.reserve(utf8.size());
    ForEachUtf16Unit(utf8, [&](char16_t unit) { units.push_back(unit); });
    return units;
}

void AppendUtf8(std::string& out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = kReplacementCharacter;
    if (cp < 0x80)
        out.push_back(static_cast<char>(cp));
    else if (cp < 0x800)
    {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else if (cp < 0x10000)
    {
        // U+20AC gives E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    else
    {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i)
    {
        const char16_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
        {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            AppendUtf8(out,
                       0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            // The low surrogate is used up; without this it would come out again as U+FFFD.
            ++i;
        }
        else
            AppendUtf8(out, unit); // a lone surrogate comes out as U+FFFD
    }
    return out;
}
} // namespace Platform::Text
