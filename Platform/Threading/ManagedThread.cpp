/*
 * Numbers threads from 1 in the order they first ask, and puts the calling thread to sleep on
 * request.
 */
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Platform
{
std::int32_t ManagedThread::CurrentId() noexcept
{
    static std::atomic<std::int32_t> next{1};
    // Runs once per thread; relaxed order suffices because only uniqueness matters.
    thread_local const std::int32_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void ManagedThread::Sleep(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
} // namespace Platform
