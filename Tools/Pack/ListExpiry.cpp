#include "ListExpiry.h"

#include <charconv>
#include <ctime>
#include <limits>
#include <optional>

namespace Pack
{
namespace
{
// The digits of `text` from `at` on, exactly `count` of them.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    std::from_chars(text.data() + at, text.data() + at + count, value);
    return true;
}

// "YYYY-MM-DDTHH:MM:SSZ", or nothing when `text` is not one that exists.
std::optional<std::int64_t> UtcTime(std::string_view text)
{
    constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if (kShape[i] != '0' && text[i] != kShape[i])
            return std::nullopt;
    std::tm parts{};
    int year = 0, month = 0;
    if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, parts.tm_mday) ||
        !Digits(text, 11, 2, parts.tm_hour) || !Digits(text, 14, 2, parts.tm_min) ||
        !Digits(text, 17, 2, parts.tm_sec))
        return std::nullopt;
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    const std::tm asWritten = parts;
    const std::time_t seconds = ::timegm(&parts);
    // timegm moves what lies out of range into the next field ("02-30" becomes March): only a
    // moment that comes back as written exists. A leap second (":60") does not.
    if (parts.tm_year != asWritten.tm_year || parts.tm_mon != asWritten.tm_mon ||
        parts.tm_mday != asWritten.tm_mday || parts.tm_hour != asWritten.tm_hour ||
        parts.tm_min != asWritten.tm_min || parts.tm_sec != asWritten.tm_sec)
        return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

// "30d", "12h": the span in seconds, or nothing.
std::optional<std::int64_t> Span(std::string_view text)
{
    if (text.size() < 2)
        return std::nullopt;
    const char unit = text.back();
    const std::int64_t unitSeconds = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
    if (unitSeconds == 0)
        return std::nullopt;
    text.remove_suffix(1);
    std::int64_t count = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (status != std::errc() || end != text.data() + text.size() || count <= 0 ||
        count > std::numeric_limits<std::int64_t>::max() / unitSeconds)
        return std::nullopt;
    return count * unitSeconds;
}
} // namespace

std::optional<std::int64_t> ParseListExpiry(std::string_view text, std::int64_t now)
{
    if (const auto moment = UtcTime(text))
        return moment;
    if (const auto span = Span(text); span && *span <= std::numeric_limits<std::int64_t>::max() - now)
        return now + *span;
    return std::nullopt;
}
} // namespace Pack
