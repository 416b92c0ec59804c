/*
 * Compares two UTF-8 texts in step, one sequence from each per turn, and stops at the first
 * difference. Valid code points match when equal or when their upper-case forms are; ill-formed
 * sequences must match in length and bytes.
 */
#include "appbridge/Platform/Text/CaseFold.h"

#include "appbridge/Platform/Text/Utf8.h"

#include <algorithm>
#include <utf8proc.h>

namespace Platform::Text
{
namespace
{
char32_t UpperInvariant(char32_t cp) noexcept
{
    if (cp < 0x80)
        return cp >= 'a' && cp <= 'z' ? cp - ('a' - 'A') : cp;
    return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp)));
}
} // namespace

bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept
{
    auto p = reinterpret_cast<const unsigned char*>(a.data());
    auto q = reinterpret_cast<const unsigned char*>(b.data());
    const auto pEnd = p + a.size();
    const auto qEnd = q + b.size();
    while (p != pEnd && q != qEnd)
    {
        const Utf8Sequence x = ScanUtf8(p, pEnd);
        const Utf8Sequence y = ScanUtf8(q, qEnd);
        if (x.Valid && y.Valid)
        {
            if (x.CodePoint != y.CodePoint && UpperInvariant(x.CodePoint) != UpperInvariant(y.CodePoint))
                return false;
        }
        else if (x.Valid != y.Valid || x.Length != y.Length || !std::equal(p, p + x.Length, q))
        {
            return false;
        }
        // Each side moves by its own length, since case partners can differ in size: U+0131 takes
        // two bytes, its upper case "I" one. Unequal text sizes therefore prove nothing up front.
        p += x.Length;
        q += y.Length;
    }
    return p == pEnd && q == qEnd;
}
} // namespace Platform::Text
