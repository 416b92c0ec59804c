// Settings of the HTTP client's transfers.
//   BodySizeLimit  the most bytes a web request may receive into memory; a larger body fails
//                  that request with an error naming the limit. The default is generous
//                  (256 MiB): it only stops a runaway or hostile answer from taking the
//                  process's memory.
//   Timeouts       the connect timeout, low-speed limit and deadline every request takes when
//                  it is sent, unless it was given its own (HttpRequest::SetTimeouts); the
//                  defaults and why they were chosen are in HttpTimeouts.h.
// The host may change them before or during a run; requests take the values when they are
// sent.
// Thread-safe: the values are guarded (an atomic, and a lock around the timeouts).
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Http/HttpTimeouts.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API WebRequestSettings
{
public:
    WebRequestSettings() = delete;

    static constexpr std::uint64_t kDefaultBodySizeLimit = std::uint64_t{256} * 1024 * 1024;

    static std::uint64_t BodySizeLimit() noexcept;
    /// 0 means no limit.
    static void SetBodySizeLimit(std::uint64_t bytes) noexcept;

    static HttpTimeouts Timeouts();
    /// A negative duration is refused with ArgumentError (and nothing changes).
    static void SetTimeouts(const HttpTimeouts& timeouts);

    static void ResetToDefaults();
};
} // namespace Platform
