/*
 * Replaces the program's ordinary global operator new and delete with malloc and free, sending
 * each request through one size check. Two atomics carry the shared state: the limit in force and
 * the largest request seen. A Limit object sets both when built and lifts the limit when
 * destroyed.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace
{
std::atomic<std::size_t> g_Limit{std::numeric_limits<std::size_t>::max()};
std::atomic<std::size_t> g_Largest{0};

void* Allocate(std::size_t size)
{
    std::size_t largest = g_Largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends once this size is stored or another
    // thread has recorded one at least as large.
    while (size > largest && !g_Largest.compare_exchange_weak(largest, size, std::memory_order_relaxed))
    {
    }
    // The limit itself still passes: with 100, a request for 100 succeeds and 101 gets null.
    if (size > g_Limit.load(std::memory_order_relaxed))
    {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failure.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size)
{
    void* block = Allocate(size);
    if (block == nullptr)
    {
        throw std::bad_alloc();
    }
    return block;
}
} // namespace

namespace AllocationProbe
{
Limit::Limit(std::size_t limitBytes)
{
    g_Largest = 0;
    g_Limit = limitBytes;
}

Limit::~Limit()
{
    g_Limit = std::numeric_limits<std::size_t>::max();
}

std::size_t Limit::Largest() const
{
    return g_Largest.load();
}
} // namespace AllocationProbe

// Every form that pairs with free(), so that the sanitizers' own operators never meet these blocks.
void* operator new(std::size_t size)
{
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size)
{
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete[](void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    std::free(block);
}
