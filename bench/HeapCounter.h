// Heap accounting for a benchmark program: replaces the program's operator new and delete so
// that LiveHeapBytes() tells the bytes malloc has handed out and not yet taken back. Include it
// in exactly one source file of a program (each benchmark is one).
#pragma once

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <vector>

// Each thread counts in a counter of its own: one shared counter would cost every allocation
// of every thread a contended atomic update, a tax that falls on the loaders (which allocate
// on six threads) far more than on their peers. A block freed on another thread than the one
// that allocated it is subtracted there; the sum over all threads stays exact.
namespace
{
struct HeapCounters
{
    std::mutex Lock;
    std::vector<std::atomic<long long>*> Live; // one per running thread
    std::atomic<long long> Ended{0};           // what threads that have ended counted
};

HeapCounters& Counters()
{
    static HeapCounters* const counters = new HeapCounters; // outlives every thread
    return *counters;
}

struct ThreadHeapCounter
{
    std::atomic<long long> Bytes{0};
    bool Registered = false;
    ~ThreadHeapCounter()
    {
        if (!Registered)
            return;
        auto& counters = Counters();
        std::lock_guard lock(counters.Lock);
        std::erase(counters.Live, &Bytes);
        counters.Ended.fetch_add(Bytes.load());
    }
};

thread_local ThreadHeapCounter t_HeapCounter;
thread_local bool t_Registering = false;

void CountHeap(long long delta)
{
    ThreadHeapCounter& counter = t_HeapCounter;
    if (!counter.Registered && !t_Registering)
    {
        t_Registering = true; // registering allocates
        auto& counters = Counters();
        std::lock_guard lock(counters.Lock);
        counters.Live.push_back(&counter.Bytes);
        counter.Registered = true;
        t_Registering = false;
    }
    // Only this thread writes its counter; the atomic lets the reader sum it meanwhile.
    counter.Bytes.store(counter.Bytes.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

long long LiveHeapBytes()
{
    auto& counters = Counters();
    std::lock_guard lock(counters.Lock);
    long long sum = counters.Ended.load();
    for (const auto* bytes : counters.Live)
        sum += bytes->load();
    return sum;
}
} // namespace

// Not inlined into callers: GCC would then pair the library's new with this free and warn.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    CountHeap(static_cast<long long>(malloc_usable_size(block)));
    return block;
}
[[gnu::noinline]] void operator delete(void* block) noexcept
{
    if (block == nullptr)
        return;
    CountHeap(-static_cast<long long>(malloc_usable_size(block)));
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
