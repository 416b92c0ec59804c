// Settings of the web-request loader. BodySizeLimit is the most bytes a web request may
// receive into memory; a larger body fails that request with an error naming the limit. The
// default is generous (256 MiB): it only stops a runaway or hostile answer from taking the
// process's memory. The host may change it before or during a run; requests take the value
// when they are sent.
// Thread-safe: the value is an atomic.
#pragma once

#include "appbridge/Platform/Export.h"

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
    static void ResetToDefaults() noexcept;
};
} // namespace Platform
