/*
 * Stores the process-wide limits for HTTP transfers. The body limit is one atomic number, while
 * the timeouts are copied in and out under a mutex so that a reader never gets a mix of two sets.
 */
#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include "appbridge/Platform/Errors.h"

#include <atomic>
#include <mutex>

namespace Platform
{
namespace
{
std::atomic<std::uint64_t> g_BodySizeLimit{WebRequestSettings::kDefaultBodySizeLimit};

std::mutex g_TimeoutsMutex; // guards g_Timeouts
HttpTimeouts g_Timeouts;
} // namespace

std::uint64_t WebRequestSettings::BodySizeLimit() noexcept
{
    // Relaxed order is enough because the number stands alone and announces no other data.
    return g_BodySizeLimit.load(std::memory_order_relaxed);
}

void WebRequestSettings::SetBodySizeLimit(std::uint64_t bytes) noexcept
{
    g_BodySizeLimit.store(bytes, std::memory_order_relaxed);
}

HttpTimeouts WebRequestSettings::Timeouts()
{
    std::lock_guard lock(g_TimeoutsMutex);
    return g_Timeouts;
}

void WebRequestSettings::SetTimeouts(const HttpTimeouts& timeouts)
{
    // Checked before the lock, so a refused set never replaces the current one.
    if (!timeouts.IsValid())
        throw ArgumentError("The HTTP timeouts cannot be negative.");
    std::lock_guard lock(g_TimeoutsMutex);
    g_Timeouts = timeouts;
}

void WebRequestSettings::ResetToDefaults()
{
    SetBodySizeLimit(kDefaultBodySizeLimit);
    SetTimeouts(HttpTimeouts{});
}
} // namespace Platform
