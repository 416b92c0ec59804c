// Managed thread ids: small 32-bit numbers, one per thread, handed out on first use and
// never reused within a process.
// Thread-safe.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API ManagedThread
{
public:
    ManagedThread() = delete;
    /// The managed id of the calling thread.
    static std::int32_t CurrentId() noexcept;
    /// Blocks the calling thread for the given number of milliseconds.
    static void Sleep(int milliseconds);
};
} // namespace Platform
