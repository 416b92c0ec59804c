// UTF-8 and UTF-16 conversion. Strings of the project are UTF-8; where a format or a hash is
// defined on UTF-16 code units, text is converted here. Ill-formed UTF-8 decodes to U+FFFD,
// one replacement per maximal ill-formed subpart (the Unicode recommended practice, which is
// also what the engine's own UTF-8 decoder does), and a lone surrogate encodes as U+FFFD.
// Thread-safe: plain functions without state.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform::Text
{
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

/// One UTF-8 sequence as the table of well-formed byte sequences reads it: a well-formed
/// sequence with its code point, or the maximal ill-formed subpart (at least one byte).
struct Utf8Sequence
{
    char32_t CodePoint; ///< U+FFFD for an ill-formed subpart
    std::uint32_t Length;
    bool Valid;
};

/// Scans the sequence that starts at `p` (which must be before `end`).
inline Utf8Sequence ScanUtf8(const unsigned char* p, const unsigned char* end) noexcept
{
    const unsigned char lead = *p;
    if (lead < 0x80)
        return {lead, 1, true};
    std::uint32_t trail;
    char32_t cp;
    unsigned char low = 0x80, high = 0xBF; // the range allowed for the first trail byte
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        trail = 1;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        else if (lead == 0xED)
            high = 0x9F; // no surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // no overlong forms
        else if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    }
    else
        return {kReplacementCharacter, 1, false};
    for (std::uint32_t i = 1; i <= trail; ++i)
    {
        if (p + i == end || p[i] < low || p[i] > high)
            return {kReplacementCharacter, i, false}; // the bytes so far are one ill-formed subpart
        cp = (cp << 6) | (p[i] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {cp, trail + 1, true};
}

/// Decodes the code point that starts at `p` (which must be before `end`) and moves `p` past
/// it. Ill-formed input yields U+FFFD and moves `p` past the maximal ill-formed subpart.
inline char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end) noexcept
{
    const Utf8Sequence sequence = ScanUtf8(p, end);
    p += sequence.Length;
    return sequence.CodePoint;
}

/// Calls `unit(char16_t)` for every UTF-16 code unit of the UTF-8 text, in order.
template <class UnitFunction> inline void ForEachUtf16Unit(std::string_view utf8, UnitFunction&& unit)
{
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = p + utf8.size();
    while (p != end)
    {
        if (*p < 0x80)
        {
            unit(static_cast<char16_t>(*p++));
            continue;
        }
        const char32_t cp = DecodeUtf8(p, end);
        if (cp >= 0x10000)
        {
            unit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        else
            unit(static_cast<char16_t>(cp));
    }
}

/// The UTF-16 code units of UTF-8 text.
APPBRIDGE_PLATFORM_API std::u16string Utf8ToUtf16(std::string_view utf8);
/// UTF-8 text of UTF-16 code units; a lone surrogate becomes U+FFFD.
APPBRIDGE_PLATFORM_API std::string Utf16ToUtf8(std::u16string_view utf16);
/// Appends the UTF-8 form of one code point (a surrogate or a value above U+10FFFF as U+FFFD).
APPBRIDGE_PLATFORM_API void AppendUtf8(std::string& out, char32_t cp);
} // namespace Platform::Text
