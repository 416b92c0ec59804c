/*
 * Lower-cases UTF-8 text in two stages: a byte loop handles the leading ASCII part, and a decoding
 * loop takes over at the first byte of 0x80 or above. Purely ASCII text returns before any
 * decoding.
 */
#include "appbridge/Platform/Text/LowerCase.h"

#include "appbridge/Platform/Text/Utf8.h"

#include <utf8proc.h>

namespace Platform::Text
{
std::string ToLowerInvariant(std::string_view utf8)
{
    std::string out(utf8.size(), '\0');
    std::size_t i = 0;
    for (; i < utf8.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0x80)
            break;
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    if (i == utf8.size())
        return out;

    // Keeps only the part already lowered: for "ABÄ", i is 2 and out becomes "ab".
    out.resize(i);
    auto p = reinterpret_cast<const unsigned char*>(utf8.data()) + i;
    const auto end = reinterpret_cast<const unsigned char*>(utf8.data()) + utf8.size();
    while (p != end)
    {
        if (*p < 0x80)
        {
            const unsigned char c = *p++;
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c));
            continue;
        }
        const auto start = p;
        const char32_t cp = DecodeUtf8(p, end);
        const auto lower = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
        // An unchanged code point is copied from its source bytes rather than encoded again, so
        // those bytes stay exactly as read.
        if (lower == cp)
            out.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p - start));
        else
            AppendUtf8(out, lower);
    }
    return out;
}
} // namespace Platform::Text
