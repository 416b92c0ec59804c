// The bridge's main-thread dispatcher: a queue that any thread appends to and the frame
// loop drains on the main thread. The lock is held for one queue operation at a time and
// never while an entry runs, so entries may queue more work themselves.
#include "AppBridge/AppBridge.h"

#include "Platform/Errors.h"
#include "Platform/Threading/ManagedThread.h"

void AppBridge::InitMainThreadDispatcher()
{
    m_MainThreadId = Platform::ManagedThread::CurrentId();
}

void AppBridge::Enqueue(Platform::FrameTask action)
{
    QueuedEntry entry{std::move(action), {}, 0.0f, false};
    std::lock_guard lock(m_ExecutionQueueLock);
    m_ExecutionQueue.push_back(std::move(entry));
}

void AppBridge::Enqueue(std::function<void()> action)
{
    Enqueue(0.0f, std::move(action));
}

void AppBridge::Enqueue(float delay, std::function<void()> action)
{
    // The wrapper task is made when the entry runs: making it here would allocate its frame
    // on the producer's thread and free it on the main thread, for the same behaviour.
    QueuedEntry entry{Platform::FrameTask{}, std::move(action), delay, true};
    std::lock_guard lock(m_ExecutionQueueLock);
    m_ExecutionQueue.push_back(std::move(entry));
}

Platform::FrameTask AppBridge::ActionWrapper(float delay, std::function<void()> action)
{
    if (delay > 0.001f)
        co_await Platform::WaitForSeconds(delay);
    if (!action)
        throw Platform::NullReferenceError("The queued action is null.");
    action();
    co_await Platform::NextFrame();
}

void AppBridge::UpdateMainThreadDispatcher()
{
    // Entries are taken out in batches (one swap under the lock) and run in queue order
    // outside it; entries queued meanwhile, also by the running ones, form the next batch of
    // the same drain. Producers thus meet the lock once per batch instead of once per entry,
    // and the two vectors keep their capacity, so a steady stream allocates nothing here.
    std::vector<QueuedEntry>& batch = m_DrainBatch;
    for (;;)
    {
        batch.clear();
        {
            std::lock_guard lock(m_ExecutionQueueLock);
            if (m_ExecutionQueue.empty())
                return;
            batch.swap(m_ExecutionQueue);
        }
        for (std::size_t i = 0; i < batch.size(); ++i)
        {
            QueuedEntry& entry = batch[i];
            try
            {
                if (entry.IsAction)
                    StartTask(ActionWrapper(entry.Delay, std::move(entry.Action)));
                else
                    StartTask(std::move(entry.Task));
            }
            catch (...)
            {
                // A null task faults here and leaves the drain; the entries behind it go back
                // to the head of the queue, ahead of anything queued since, and run from the
                // next drain on.
                std::lock_guard lock(m_ExecutionQueueLock);
                m_ExecutionQueue.insert(m_ExecutionQueue.begin(), std::make_move_iterator(batch.begin() + i + 1),
                                        std::make_move_iterator(batch.end()));
                batch.clear();
                throw;
            }
        }
    }
}

void AppBridge::ClearMainThreadDispatcher()
{
    std::vector<QueuedEntry> dropped;
    {
        std::lock_guard lock(m_ExecutionQueueLock);
        dropped.swap(m_ExecutionQueue);
    }
    // The dropped tasks are destroyed here, outside the lock: they never run.
}
