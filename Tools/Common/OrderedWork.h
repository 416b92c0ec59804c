// Runs one job per item on a few threads and hands the results to the calling thread in the
// items' order, so that a tool's output (the files it writes, the lines it prints, the error it
// stops at) is the same at any thread count. A bounded window of results waits at most, so that
// memory does not grow with the item count.
// Thread rules: RunInOrder is called from one thread; `work` runs on the worker threads (and on
// the caller's with one thread) and must only read what other items' jobs share; `consume`
// runs on the calling thread only, one item after the other.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace ToolWork
{
/// Whether the workers open files through the process's one table of file descriptors or
/// each through a copy of its own. Every open and close takes the table's lock, which threads
/// that each open a file every few microseconds queue on (most of the time of a million small
/// files went there); with a table of its own a worker takes only its own. A work that runs
/// with its own table must close what it opens before it returns, and keep no descriptor for
/// other threads: they would not see it.
enum class WorkerFiles
{
    Shared,
    OwnTable,
};

/// ThreadSanitizer models descriptors as one table for the whole process, so the same number
/// opened in two tables reads to it as a race; under it the workers share the one table.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

/// The thread count of a `--jobs` value: 0 stands for one thread per core.
inline unsigned ThreadCount(unsigned jobs)
{
    return jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
}

/// Calls `work(i)` for every i below `count` on `threads` threads and `consume(i, result)`
/// for each in ascending order of i on the calling thread. The first item (in order) whose
/// work or consume raises ends the run: the items after it are not consumed, the workers stop
/// taking new items, and the exception reaches the caller once they have stopped.
template <class Work, class Consume>
void RunInOrder(std::size_t count, unsigned threads, Work&& work, Consume&& consume,
                WorkerFiles files = WorkerFiles::Shared)
{
    using Result = decltype(work(std::size_t{}));
    if (threads <= 1 || count <= 1)
    {
        for (std::size_t i = 0; i < count; ++i)
            consume(i, work(i));
        return;
    }
    // Workers take runs of neighbouring items, so that the lock is taken once a run rather
    // than once an item (a stored file of a few hundred bytes is checked in microseconds).
    // Runs may finish out of order; a window a few times the thread count keeps every worker
    // busy while the consumer waits for the oldest one.
    const std::size_t runLength = std::clamp<std::size_t>(count / (std::size_t{threads} * 64), 1, 256);
    const std::size_t runs = (count + runLength - 1) / runLength;
    const std::size_t window = std::size_t{threads} * 4;
    struct Slot
    {
        std::vector<Result> Values;
        std::exception_ptr Error; // raised by the item after the last of Values
        bool Ready = false;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex; // guards slots, next, consumed and stop
    std::condition_variable ready, room;
    std::size_t next = 0, consumed = 0; // in runs
    bool stop = false;

    const auto worker = [&]
    {
        if (files == WorkerFiles::OwnTable && !kThreadSanitizer)
            ::unshare(CLONE_FILES); // where it is refused, the shared table serves as well
        for (;;)
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] { return stop || next >= runs || next < consumed + window; });
            if (stop || next >= runs)
                return;
            const std::size_t run = next++;
            lock.unlock();
            std::vector<Result> values;
            std::exception_ptr error;
            const std::size_t first = run * runLength, last = std::min(count, first + runLength);
            values.reserve(last - first);
            try
            {
                for (std::size_t i = first; i < last; ++i)
                    values.push_back(work(i));
            }
            catch (...)
            {
                error = std::current_exception();
            }
            lock.lock();
            Slot& slot = slots[run % window];
            slot.Values = std::move(values);
            slot.Error = error;
            slot.Ready = true;
            if (run == consumed)
                ready.notify_one();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const auto finish = [&]
    {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        room.notify_all();
        for (auto& thread : workers)
            thread.join();
    };
    try
    {
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back(worker);
        for (std::size_t run = 0; run < runs; ++run)
        {
            Slot taken;
            {
                std::unique_lock lock(mutex);
                Slot& slot = slots[run % window];
                ready.wait(lock, [&] { return slot.Ready; });
                taken = std::move(slot);
                slot = Slot{};
                consumed = run + 1;
            }
            room.notify_one();
            const std::size_t first = run * runLength;
            for (std::size_t k = 0; k < taken.Values.size(); ++k)
                consume(first + k, std::move(taken.Values[k]));
            if (taken.Error)
                std::rethrow_exception(taken.Error);
        }
    }
    catch (...)
    {
        finish();
        throw;
    }
    finish();
}
} // namespace ToolWork
