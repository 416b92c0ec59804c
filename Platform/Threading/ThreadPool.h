// The platform's thread pool. A queued work item becomes a PoolTask whose end state the
// main thread polls once per frame: still running, ran to completion, or faulted (with the
// fault's text). For a deterministic run the pool can hold new work back until the main
// thread settles it between two frames (HoldNewWork, Settle), so that no job runs beside a
// frame and what a frame sees of the pool depends on no thread's timing.
// Thread-safe: Run and every PoolTask member may be called from any thread; HoldNewWork and
// Settle from one thread at a time (the engine's main thread).
#pragma once

#include "appbridge/Platform/Export.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform
{
class ThreadPool;

enum class PoolTaskStatus
{
    Running,
    RanToCompletion,
    Faulted,
};

class APPBRIDGE_PLATFORM_API PoolTask
{
public:
    PoolTaskStatus Status() const noexcept { return m_Status.load(std::memory_order_acquire); }
    bool IsCompleted() const noexcept { return Status() != PoolTaskStatus::Running; }
    bool IsFaulted() const noexcept { return Status() == PoolTaskStatus::Faulted; }
    /// The fault's full text; empty unless the task faulted. Valid once IsCompleted().
    const std::string& FaultText() const noexcept { return m_FaultText; }
    /// Blocks until the task has ended (for tools and tests; the main thread polls instead).
    /// A task held back by its pool (HoldNewWork) is started first, so the wait always ends.
    void Wait() const;

private:
    friend class ThreadPool;
    void Finish(PoolTaskStatus status, std::string faultText);

    std::atomic<PoolTaskStatus> m_Status{PoolTaskStatus::Running};
    ThreadPool* m_Pool = nullptr; // the pool that runs it; set before the task is shared
    std::string m_FaultText;      // written once before m_Status is released
    mutable std::mutex m_WaitMutex;
    mutable std::condition_variable m_WaitDone;
};

class APPBRIDGE_PLATFORM_API ThreadPool
{
public:
    explicit ThreadPool(unsigned workerCount);
    ~ThreadPool(); // runs what is queued, then joins the workers
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    /// The process-wide pool (as many workers as cores, at least two).
    static ThreadPool& Shared();

    /// Queues work; a fault it raises is caught and recorded on the task. Wakes a sleeping
    /// worker only when no awake worker is free to take the item and no wake-up is on its way;
    /// a woken worker wakes the next while work is left. A burst of work thus costs the caller
    /// a lock and a push per item, and one wake-up rather than one per worker.
    std::shared_ptr<PoolTask> Run(std::function<void()> work);

    /// While on, work queued by Run (from any thread) does not start: it waits for the next
    /// Settle, and work that the jobs of a settle queue in turn runs within that settle. Off
    /// starts whatever is held. Costs Run one test of a flag it reads under its lock anyway.
    void HoldNewWork(bool hold);
    /// Starts the work held back and waits until every job queued since HoldNewWork(true),
    /// those queued by the jobs themselves included, has ended. Returns false if `limit`
    /// passed first (the jobs still running go on; the next settle waits for them again).
    bool Settle(std::chrono::steady_clock::duration limit);

private:
    struct Item
    {
        std::function<void()> Work;
        std::shared_ptr<PoolTask> Task;
        bool Counted = false; // queued while work was held: a settle waits for it
    };
    void WorkerLoop();
    void LingerForWork(); // returns holding m_Mutex
    void LockQueue();
    bool WakeNeeded() const noexcept; // under m_Mutex
    void StartHeld(std::unique_lock<std::mutex>& lock, const PoolTask* only = nullptr);
    void OnCountedItemDone();
    friend class PoolTask; // Wait starts a held task

    std::mutex m_Mutex; // guards the fields down to m_Unsettled
    std::condition_variable m_HasWork;
    std::deque<Item> m_Queue;
    unsigned m_Lingering = 0; // workers awake and watching for work, holding none
    unsigned m_Sleeping = 0;  // workers inside m_HasWork.wait (or leaving it)
    unsigned m_Waking = 0;    // of those, the ones signalled and not yet back at the queue
    bool m_Stopping = false;
    bool m_HoldNewWork = false; // HoldNewWork(true): new work is counted, and held unless settling
    bool m_Settling = false;
    std::deque<Item> m_Held;                   // work held back, in the order it was queued
    std::size_t m_Unsettled = 0;               // counted items held, queued or running
    std::condition_variable m_Settled;         // m_Unsettled reached 0
    std::atomic<std::size_t> m_QueuedCount{0}; // m_Queue's length, readable without the lock
    std::vector<std::thread> m_Workers;
};
} // namespace Platform
