#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include <atomic>

namespace Platform
{
namespace
{
std::atomic<std::uint64_t> g_BodySizeLimit{WebRequestSettings::kDefaultBodySizeLimit};
}

std::uint64_t WebRequestSettings::BodySizeLimit() noexcept
{
    return g_BodySizeLimit.load(std::memory_order_relaxed);
}

void WebRequestSettings::SetBodySizeLimit(std::uint64_t bytes) noexcept
{
    g_BodySizeLimit.store(bytes, std::memory_order_relaxed);
}

void WebRequestSettings::ResetToDefaults() noexcept
{
    SetBodySizeLimit(kDefaultBodySizeLimit);
}
} // namespace Platform
