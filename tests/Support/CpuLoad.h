// A machine under load for tests whose outcome must not depend on it: threads that keep every
// core busy while the object lives, optionally all pinned, with the calling thread and every
// process it starts, to one core.
#pragma once

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>
#include <vector>

namespace TestSupport
{
class CpuLoad
{
public:
    enum class Cores
    {
        All, // one busy thread per core
        One, // the caller and its children share one core with the busy threads
    };

    explicit CpuLoad(Cores cores)
    {
        if (cores == Cores::One && ::sched_getaffinity(0, sizeof m_Saved, &m_Saved) == 0)
        {
            cpu_set_t one;
            CPU_ZERO(&one);
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &m_Saved))
                {
                    CPU_SET(cpu, &one);
                    break;
                }
            m_Pinned = ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
        // Started after the pinning: the busy threads inherit it.
        const unsigned count = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < count; ++i)
            m_Threads.emplace_back(
                [this]
                {
                    while (!m_Stop.load(std::memory_order_relaxed))
                    {
                    }
                });
    }
    ~CpuLoad()
    {
        m_Stop = true;
        for (auto& thread : m_Threads)
            thread.join();
        if (m_Pinned)
            ::sched_setaffinity(0, sizeof m_Saved, &m_Saved);
    }
    CpuLoad(const CpuLoad&) = delete;
    CpuLoad& operator=(const CpuLoad&) = delete;

private:
    cpu_set_t m_Saved{};
    bool m_Pinned = false;
    std::atomic<bool> m_Stop{false};
    std::vector<std::thread> m_Threads;
};
} // namespace TestSupport
