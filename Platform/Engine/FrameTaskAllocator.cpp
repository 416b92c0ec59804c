// The allocator of frame-task coroutine frames: per-thread free lists of blocks in a few
// size classes, so that making and ending a task costs no trip to the general allocator in
// the steady state. A block freed on another thread than the one that made it simply joins
// that thread's list. Larger frames go to the general allocator.
#include "appbridge/Platform/Engine/FrameTask.h"

#include <cstdlib>
#include <new>

namespace Platform
{
namespace
{
constexpr std::size_t kClassSize = 64;
constexpr std::size_t kClassCount = 8; // blocks of 64 .. 512 bytes
constexpr std::size_t kMaxCachedPerClass = 4096;

struct FreeBlock
{
    FreeBlock* Next;
};

struct FrameCache
{
    FreeBlock* Heads[kClassCount] = {};
    std::size_t Counts[kClassCount] = {};

    ~FrameCache()
    {
        for (FreeBlock*& head : Heads)
            while (head)
                std::free(std::exchange(head, head->Next));
    }
};

thread_local FrameCache t_Cache;

std::size_t ClassOf(std::size_t size) noexcept
{
    return (size + kClassSize - 1) / kClassSize - 1;
}
} // namespace

void* FrameTask::promise_type::operator new(std::size_t size)
{
    const std::size_t sizeClass = ClassOf(size);
    if (sizeClass < kClassCount)
    {
        FrameCache& cache = t_Cache;
        if (FreeBlock* block = cache.Heads[sizeClass])
        {
            cache.Heads[sizeClass] = block->Next;
            --cache.Counts[sizeClass];
            return block;
        }
        size = (sizeClass + 1) * kClassSize;
    }
    if (void* frame = std::malloc(size))
        return frame;
    throw std::bad_alloc();
}

void FrameTask::promise_type::operator delete(void* frame, std::size_t size) noexcept
{
    const std::size_t sizeClass = ClassOf(size);
    if (sizeClass < kClassCount)
    {
        FrameCache& cache = t_Cache;
        if (cache.Counts[sizeClass] < kMaxCachedPerClass)
        {
            auto* block = static_cast<FreeBlock*>(frame);
            block->Next = cache.Heads[sizeClass];
            cache.Heads[sizeClass] = block;
            ++cache.Counts[sizeClass];
            return;
        }
    }
    std::free(frame);
}
} // namespace Platform
