#include "appbridge/Utils/StringHash.h"

#include "appbridge/Platform/Text/Utf8.h"
#include "appbridge/Utils/LoadUtils.h"

#include <charconv>

namespace
{
constexpr std::uint32_t kSeed = 5381;
constexpr std::uint32_t kMultiplier = 33;
constexpr std::uint32_t kMix = 0x5D588B65; // 1566083941

// Two registers: even-indexed units go to h1, odd-indexed units to h2.
struct HashState
{
    std::uint32_t h1 = kSeed;
    std::uint32_t h2 = kSeed;
    bool odd = false;

    void Add(std::uint32_t unit) noexcept
    {
        if (odd)
            h2 = (h2 * kMultiplier) ^ unit;
        else
            h1 = (h1 * kMultiplier) ^ unit;
        odd = !odd;
    }

    std::int32_t Result() const noexcept { return static_cast<std::int32_t>(h1 + h2 * kMix); }
};
} // namespace

std::int32_t StringHash::Compute(std::string_view utf8) noexcept
{
    HashState state;
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = p + utf8.size();
    while (p != end)
    {
        // ASCII pairs while the next unit is an even one: one unit per register, no decoding.
        if (!state.odd)
        {
            // A pair advances each register once, so `odd` stays false throughout. A zero, a
            // non-ASCII byte or a lone last byte ends this loop and is handled below.
            while (end - p >= 2 && p[0] != 0 && p[0] < 0x80 && p[1] != 0 && p[1] < 0x80)
            {
                state.h1 = (state.h1 * kMultiplier) ^ p[0];
                state.h2 = (state.h2 * kMultiplier) ^ p[1];
                p += 2;
            }
            if (p == end)
                break;
        }
        if (*p < 0x80)
        {
            if (*p == 0)
                break;
            state.Add(*p++);
            continue;
        }
        const char32_t cp = Platform::Text::DecodeUtf8(p, end);
        if (cp >= 0x10000)
        {
            // Code points above U+FFFF count as two units, a surrogate pair: U+1F600 leaves
            // 0xF600, giving 0xD83D and then 0xDE00.
            state.Add(0xD800 + ((cp - 0x10000) >> 10));
            state.Add(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
        else
            state.Add(cp);
    }
    return state.Result();
}

std::int32_t StringHash::ComputeUtf16(std::u16string_view units) noexcept
{
    HashState state;
    for (const char16_t unit : units)
    {
        if (unit == 0)
            break;
        state.Add(unit);
    }
    return state.Result();
}

std::string StringHash::HashedFileName(std::string_view path)
{
    // A 32-bit value has at most ten digits (4294967295), so the conversion cannot run out of room
    // and `error` needs no check.
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, ComputeUnsigned(path));
    std::string name(digits, end);
    name += LoadUtils::AssetBundleExt;
    return name;
}
