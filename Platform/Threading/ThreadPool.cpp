#include "appbridge/Platform/Threading/ThreadPool.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <algorithm>
#include <chrono>

namespace
{
// How long a worker that found the queue empty watches it before it goes to sleep. Work comes
// in bursts, an item every microsecond or so; a worker asleep between two items has to be
// woken by the caller, and that wake-up costs the caller several microseconds.
constexpr auto kLingerTime = std::chrono::microseconds(50);

// Tells the processor that this thread is spinning on a lock (frees resources for the other
// hardware thread of the core, and saves power).
inline void CpuRelax() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

namespace Platform
{
void PoolTask::Wait() const
{
    // A task held back for the next settle would otherwise never start while its waiter,
    // usually the thread that settles, blocks here.
    if (m_Pool != nullptr && !IsCompleted())
    {
        m_Pool->LockQueue();
        std::unique_lock poolLock(m_Pool->m_Mutex, std::adopt_lock);
        m_Pool->StartHeld(poolLock, this);
    }
    std::unique_lock lock(m_WaitMutex);
    m_WaitDone.wait(lock, [this] { return IsCompleted(); });
}

void PoolTask::Finish(PoolTaskStatus status, std::string faultText)
{
    {
        std::lock_guard lock(m_WaitMutex);
        m_FaultText = std::move(faultText);
        m_Status.store(status, std::memory_order_release);
    }
    m_WaitDone.notify_all();
}

ThreadPool::ThreadPool(unsigned workerCount)
{
    workerCount = std::max(1u, workerCount);
    m_Workers.reserve(workerCount);
    for (unsigned i = 0; i < workerCount; ++i)
        m_Workers.emplace_back(
            [this, i] { Tracer::SetThreadName("pool worker " + std::to_string(i + 1)), WorkerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
        // What is held back is queued work too.
        for (Item& item : m_Held)
            m_Queue.push_back(std::move(item));
        m_Held.clear();
    }
    m_HasWork.notify_all();
    for (auto& worker : m_Workers)
        worker.join();
}

ThreadPool& ThreadPool::Shared()
{
    // Statics are destroyed in the reverse order of their making: the log, which the pool's
    // work writes to, is made first, so that the pool has joined its workers before the log
    // is gone. The other lists the work of this project reaches are never destroyed (the
    // loaded scene bundles) or are made when the library is loaded, before any pool.
    static const bool logFirst = (static_cast<void>(EngineLog::Sink()), true);
    static_cast<void>(logFirst);
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

std::shared_ptr<PoolTask> ThreadPool::Run(std::function<void()> work)
{
    auto task = std::make_shared<PoolTask>();
    task->m_Pool = this;
    bool wake = false;
    {
        LockQueue();
        std::lock_guard lock(m_Mutex, std::adopt_lock);
        if (m_HoldNewWork)
        {
            ++m_Unsettled;
            if (!m_Settling)
            {
                m_Held.push_back(Item{std::move(work), task, true});
                return task;
            }
            m_Queue.push_back(Item{std::move(work), task, true});
        }
        else
            m_Queue.push_back(Item{std::move(work), task});
        m_QueuedCount.store(m_Queue.size(), std::memory_order_relaxed);
        APPBRIDGE_TRACE(Counter("pool queue length", static_cast<double>(m_Queue.size())));
        // A worker that is awake drains the queue before it sleeps again: a sleeper is woken
        // only for an item that no idle awake worker is about to take, and only when no wake-up
        // is on its way already. The woken worker wakes the next one if there is more to do
        // (WorkerLoop): a burst costs the caller one wake-up, not one per worker.
        wake = WakeNeeded();
        if (wake)
            ++m_Waking;
    }
    if (wake)
        m_HasWork.notify_one();
    return task;
}

void ThreadPool::HoldNewWork(bool hold)
{
    LockQueue();
    std::unique_lock lock(m_Mutex, std::adopt_lock);
    m_HoldNewWork = hold;
    if (!hold)
        StartHeld(lock);
}

bool ThreadPool::Settle(std::chrono::steady_clock::duration limit)
{
    LockQueue();
    std::unique_lock lock(m_Mutex, std::adopt_lock);
    // While settling, what the jobs queue goes straight to the workers: nobody else looks at
    // the pool until the settle has ended.
    m_Settling = true;
    StartHeld(lock);
    const bool settled = m_Settled.wait_for(lock, limit, [this] { return m_Unsettled == 0; });
    m_Settling = false;
    return settled;
}

void ThreadPool::StartHeld(std::unique_lock<std::mutex>& lock, const PoolTask* only)
{
    (void)lock; // held by the caller
    if (m_Held.empty())
        return;
    if (only == nullptr)
    {
        for (Item& item : m_Held)
            m_Queue.push_back(std::move(item));
        m_Held.clear();
    }
    else
    {
        const auto held = std::find_if(m_Held.begin(), m_Held.end(),
                                       [only](const Item& item) { return item.Task.get() == only; });
        if (held == m_Held.end())
            return;
        m_Queue.push_back(std::move(*held));
        m_Held.erase(held);
    }
    m_QueuedCount.store(m_Queue.size(), std::memory_order_relaxed);
    if (WakeNeeded())
    {
        ++m_Waking;
        m_HasWork.notify_one();
    }
}

void ThreadPool::OnCountedItemDone()
{
    LockQueue();
    std::lock_guard lock(m_Mutex, std::adopt_lock);
    if (--m_Unsettled == 0)
        m_Settled.notify_all();
}

bool ThreadPool::WakeNeeded() const noexcept
{
    return m_Waking == 0 && m_Sleeping > 0 && m_Queue.size() > m_Lingering;
}

void ThreadPool::LockQueue()
{
    // The lock is held for a few instructions at a time; a thread put to sleep on it would
    // take far longer to wake than the holder takes to let go. A short spin comes first: a
    // yield is a system call, and usually the holder is gone before it returns.
    for (int attempt = 0; attempt < 128; ++attempt)
    {
        if (m_Mutex.try_lock())
            return;
        CpuRelax();
    }
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        if (m_Mutex.try_lock())
            return;
        std::this_thread::yield();
    }
    m_Mutex.lock();
}

void ThreadPool::LingerForWork()
{
    // Only a worker that wins the lock at once looks at the queue: the others go on watching
    // rather than queue up on the lock, which would make its holder wake them as it lets go.
    const auto until = std::chrono::steady_clock::now() + kLingerTime;
    while (std::chrono::steady_clock::now() < until)
    {
        if (m_QueuedCount.load(std::memory_order_relaxed) > 0 && m_Mutex.try_lock())
        {
            if (!m_Queue.empty())
                return;
            m_Mutex.unlock();
        }
        std::this_thread::yield();
    }
    LockQueue();
}

void ThreadPool::WorkerLoop()
{
    for (;;)
    {
        Item item;
        {
            LockQueue();
            std::unique_lock lock(m_Mutex, std::adopt_lock);
            if (!m_Stopping && m_Queue.empty())
            {
                ++m_Lingering;
                lock.unlock();
                LingerForWork();
                lock = std::unique_lock(m_Mutex, std::adopt_lock);
                --m_Lingering;
            }
            while (!m_Stopping && m_Queue.empty())
            {
                ++m_Sleeping;
                m_HasWork.wait(lock);
                --m_Sleeping;
                // Whether signalled or woken spuriously: counting one wake too few only makes
                // the next Run signal again, never leaves an item with every worker asleep.
                if (m_Waking > 0)
                    --m_Waking;
            }
            if (m_Queue.empty())
                return;
            item = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_QueuedCount.store(m_Queue.size(), std::memory_order_relaxed);
            APPBRIDGE_TRACE(Counter("pool queue length", static_cast<double>(m_Queue.size())));
            // Passes the wake-up on while items are left: the workers join one after another
            // without the thread that queued them paying for each wake-up.
            if (WakeNeeded())
            {
                ++m_Waking;
                lock.unlock();
                m_HasWork.notify_one();
            }
        }
        try
        {
            APPBRIDGE_TRACE_SCOPE("pool", "pool job");
            if (!item.Work)
                throw NullReferenceError("The work item of a pool task is null.");
            item.Work();
            item.Task->Finish(PoolTaskStatus::RanToCompletion, {});
        }
        catch (...)
        {
            item.Task->Finish(PoolTaskStatus::Faulted, FullText(std::current_exception()));
        }
        if (item.Counted)
        {
            // The job has ended once what it captured is gone too: nothing of it runs after
            // the settle that waits for it.
            item = Item{};
            OnCountedItemDone();
        }
    }
}
} // namespace Platform
