// When an update's file list turns stale: the packer's --list-expires value, either a moment
// in UTC written as ISO 8601 ("2027-02-01T00:00:00Z", the seconds and the "Z" required) or a
// span from now ("30d", "12h": whole days or hours). The list's and the delta index's
// signatures carry it (doc/Update.md, "Freshness"), and players refuse the update after it.
// Thread-safe: stateless functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Pack
{
/// The expiry `text` names, in seconds since 1970 UTC; a span counts from `now` (seconds since
/// 1970 UTC). Nothing for anything else (a local time without "Z", a date that does not exist,
/// or a span of no unit or not above 0).
std::optional<std::int64_t> ParseListExpiry(std::string_view text, std::int64_t now);

/// What --list-expires takes, for its help and its refusal.
inline constexpr std::string_view kListExpiryForms = "a UTC time such as 2027-02-01T00:00:00Z or a span "
                                                     "from now such as 30d or 12h";
} // namespace Pack
