// How long a transfer of the HTTP client may wait: for its connection, on a stalled network,
// and in all. A phone meets networks that accept a connection and never answer, or send a byte
// now and then; without these limits such a transfer would never end, and neither would the
// task that waits on it. A transfer that passes a limit fails as a connection error whose text
// says that it stalled (or passed its deadline).
//
// The defaults are a mobile game's: 15 s to connect (DNS, TCP and TLS together, enough for a
// slow cell network's first round trips); fewer than 1024 bytes a second over 30 s counts as
// stalled (a dead radio link or a trickling server, while a brief drop-out in a tunnel or a
// lift of up to half a minute is ridden out); no deadline for the whole transfer, because a
// large download on a slow but moving network may rightly take long, and the low-speed limit
// already ends the ones that do not move.
// Threads: a plain value.
#pragma once

#include <chrono>
#include <cstdint>

namespace Platform
{
struct HttpTimeouts
{
    /// Most time to open the connection; 0 leaves it to libcurl's own limit (300 s).
    std::chrono::milliseconds Connect{15'000};
    /// A transfer that moves fewer bytes a second than this for LowSpeedWindow stalled; 0 (or a
    /// window of 0) turns the check off. It counts from the request's start, so a server that
    /// accepts and never answers stalls too.
    std::uint32_t LowSpeedBytesPerSecond = 1024;
    std::chrono::seconds LowSpeedWindow{30};
    /// Most time for the whole transfer, body included; 0: none.
    std::chrono::milliseconds Deadline{0};

    /// Whether every duration is 0 or more (a negative one is refused where timeouts are set).
    bool IsValid() const noexcept
    {
        return Connect.count() >= 0 && LowSpeedWindow.count() >= 0 && Deadline.count() >= 0;
    }
    bool operator==(const HttpTimeouts&) const = default;
};
} // namespace Platform
