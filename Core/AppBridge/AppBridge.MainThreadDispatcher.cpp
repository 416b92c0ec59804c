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
    // The entry is the task itself; running the entry starts it on this bridge.
    std::lock_guard lock(m_ExecutionQueueLock);
    m_ExecutionQueue.push_back(std::move(action));
}

void AppBridge::Enqueue(std::function<void()> action)
{
    Enqueue(ActionWrapper(0.0f, std::move(action)));
}

void AppBridge::Enqueue(float delay, std::function<void()> action)
{
    Enqueue(ActionWrapper(delay, std::move(action)));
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
    for (;;)
    {
        Platform::FrameTask entry;
        {
            std::lock_guard lock(m_ExecutionQueueLock);
            if (m_ExecutionQueue.empty())
                return;
            entry = std::move(m_ExecutionQueue.front());
            m_ExecutionQueue.pop_front();
        }
        // A null task faults here and leaves the drain; the entries behind it stay queued.
        StartTask(std::move(entry));
    }
}

void AppBridge::ClearMainThreadDispatcher()
{
    std::deque<Platform::FrameTask> dropped;
    {
        std::lock_guard lock(m_ExecutionQueueLock);
        dropped.swap(m_ExecutionQueue);
    }
    // The dropped tasks are destroyed here, outside the lock: they never run.
}
