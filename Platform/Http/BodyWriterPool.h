// The threads that do the disk work of download handlers (writing bodies, keeping resume
// markers, committing files), so that the transfer worker, which runs every transfer of the
// process, never waits on a disk: parallel downloads and the game's other requests go on while
// a file is written. Each transfer gets a Strand, a queue whose tasks run one after the other,
// in the order posted, on one of the pool's threads; different strands run side by side.
// A strand counts the body bytes it still holds, so that the transfer worker can pause a
// transfer whose disk is behind (memory stays bounded) and resume it once the strand drained.
// Internal to Platform. Thread-safe: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform
{
class BodyWriterPool
{
public:
    class Strand
    {
    public:
        /// Queues `task`, which holds `bytes` of body until it has run.
        void Post(std::function<void()> task, std::size_t bytes = 0);
        /// Whether the strand holds `limit` bytes or more. When it does, `drained` is called
        /// once (on a pool thread) as soon as it holds less than half of that; when it does
        /// not, `drained` is dropped.
        bool FullAt(std::size_t limit, std::function<void()> drained);
        /// Body bytes posted and not yet written.
        std::size_t QueuedBytes() const;

    private:
        friend class BodyWriterPool;
        explicit Strand(BodyWriterPool& pool) : m_Pool(pool) {}
        void RunSome();

        BodyWriterPool& m_Pool;
        std::weak_ptr<Strand> m_Self;
        mutable std::mutex m_Mutex; // guards everything below
        std::deque<std::pair<std::function<void()>, std::size_t>> m_Tasks;
        std::size_t m_Queued = 0;
        std::size_t m_DrainLimit = 0;
        std::function<void()> m_Drained;
        bool m_Scheduled = false; // in the pool's ready queue or running
    };

    explicit BodyWriterPool(unsigned threadCount);
    /// Runs every task already posted, then ends the threads.
    ~BodyWriterPool();
    BodyWriterPool(const BodyWriterPool&) = delete;
    BodyWriterPool& operator=(const BodyWriterPool&) = delete;

    std::shared_ptr<Strand> NewStrand();

private:
    void Schedule(std::shared_ptr<Strand> strand);
    void Run();

    std::mutex m_Mutex; // guards m_Ready and m_Stop
    std::condition_variable m_Wake;
    std::deque<std::shared_ptr<Strand>> m_Ready;
    bool m_Stop = false;
    std::vector<std::thread> m_Threads;
};
} // namespace Platform
