// The bridge's main-thread dispatcher: a queue that any thread appends to and the frame
// loop drains on the main thread. The lock is held for one queue operation at a time and
// never while an entry runs, so entries may queue more work themselves.
#include "appbridge/AppBridge/AppBridge.h"

#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Threading/ManagedThread.h"
#include "appbridge/Platform/Trace/Tracer.h"

void AppBridge::ExecutionQueue::PushAction(float delay, std::function<void()>&& action)
{
    if (!action || delay > 0.001f)
    {
        PushSpecial(SpecialEntry{std::move(action), {}, delay, true});
        return;
    }
    std::lock_guard lock(Lock);
    if (Closed)
        return; // the bridge is gone: the action goes with the caller's argument, never runs
    Entries.push_back(std::move(action));
    if (Entries.size() == 1)
        HasEntries.store(true, std::memory_order_relaxed);
}

void AppBridge::ExecutionQueue::PushTask(Platform::FrameTask&& task)
{
    PushSpecial(SpecialEntry{{}, std::move(task), 0.0f, false});
}

void AppBridge::ExecutionQueue::PushSpecial(SpecialEntry&& special)
{
    std::lock_guard lock(Lock);
    if (Closed)
        return; // dropped with the caller's temporary, outside the lock
    // The special and the place that stands for it go in together or not at all.
    Specials.push_back(std::move(special));
    try
    {
        Entries.emplace_back();
    }
    catch (...)
    {
        Specials.pop_back();
        throw;
    }
    if (Entries.size() == 1)
        HasEntries.store(true, std::memory_order_relaxed);
}

void AppBridge::InitMainThreadDispatcher()
{
    m_MainThreadId = Platform::ManagedThread::CurrentId();
}

void AppBridge::Enqueue(Platform::FrameTask action)
{
    m_ExecutionQueue->PushTask(std::move(action));
}

void AppBridge::Enqueue(std::function<void()> action)
{
    m_ExecutionQueue->PushAction(0.0f, std::move(action));
}

void AppBridge::Enqueue(float delay, std::function<void()> action)
{
    // The wrapper is made when the entry runs, on the main thread: making it here would
    // allocate its frame on the producer's thread and free it on the main thread.
    m_ExecutionQueue->PushAction(delay, std::move(action));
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

Platform::FrameTask AppBridge::EndActionsNextFrame(std::vector<std::function<void()>> actions)
{
    // The actions are released when this task ends, or with its frame when the bridge goes
    // first. The emptied vector comes back for a later drain, so a steady stream of actions
    // does not grow a new one every frame.
    co_await Platform::NextFrame();
    actions.clear();
    if (actions.capacity() > m_SpareRanActions.capacity())
        m_SpareRanActions.swap(actions);
}

void AppBridge::RunQueuedAction(std::function<void()>& action)
{
    // An undelayed action's wrapper would run it in its first step, inside the drain, and end
    // one frame later. The action runs here the same way, without a task of its own: a fault
    // is reported as the fault of its wrapper task, and the action is kept until the next
    // frame, when its wrapper would have ended.
    try
    {
        if (!action)
            throw Platform::NullReferenceError("The queued action is null.");
        action();
    }
    catch (...)
    {
        Platform::TaskScheduler::ReportFault(std::current_exception());
        return; // a faulting wrapper ends at once
    }
    if (!IsDestroyed()) // tasks end with their host: its wrapper would have ended by now
        m_RanActions.push_back(std::move(action));
}

void AppBridge::EndRanActionsNextFrame()
{
    if (m_RanActions.empty())
        return;
    if (!IsDestroyed())
        StartTask(EndActionsNextFrame(std::move(m_RanActions)));
    m_RanActions.clear();
    m_RanActions.swap(m_SpareRanActions);
}

void AppBridge::UpdateMainThreadDispatcher()
{
    APPBRIDGE_TRACE_SCOPE("bridge", "dispatcher drain");
    // Entries are taken out in batches (one swap under the lock) and run in queue order
    // outside it; entries queued meanwhile, also by the running ones, form the next batch of
    // the same drain. Producers thus meet the lock once per batch instead of once per entry.
    for (;;)
    {
        m_DrainBatch.clear();
        m_DrainSpecials.clear();
        m_DrainNext = m_SpecialNext = 0;
        if (!m_ExecutionQueue->HasEntries.load(std::memory_order_acquire))
            break;
        {
            std::lock_guard lock(m_ExecutionQueue->Lock);
            m_DrainBatch.swap(m_ExecutionQueue->Entries);
            m_DrainSpecials.swap(m_ExecutionQueue->Specials);
            m_ExecutionQueue->HasEntries.store(false, std::memory_order_relaxed);
        }
        // An entry that destroys the bridge clears the batch (ClearMainThreadDispatcher).
        while (m_DrainNext < m_DrainBatch.size())
        {
            if (std::function<void()>& entry = m_DrainBatch[m_DrainNext++])
            {
                std::function<void()> action = std::move(entry);
                RunQueuedAction(action);
                continue;
            }
            SpecialEntry special = std::move(m_DrainSpecials[m_SpecialNext++]);
            try
            {
                if (!special.IsAction)
                    StartTask(std::move(special.Task));
                else if (special.Delay > 0.001f)
                    StartTask(ActionWrapper(special.Delay, std::move(special.Action)));
                else
                    RunQueuedAction(special.Action); // a null action: its wrapper faults
            }
            catch (...)
            {
                // A null task faults here and leaves the drain; the entries behind it go back
                // to the head of the queue, ahead of anything queued since, and run from the
                // next drain on.
                {
                    std::lock_guard lock(m_ExecutionQueue->Lock);
                    auto& entries = m_ExecutionQueue->Entries;
                    auto& specials = m_ExecutionQueue->Specials;
                    entries.insert(entries.begin(),
                                   std::make_move_iterator(m_DrainBatch.begin() + m_DrainNext),
                                   std::make_move_iterator(m_DrainBatch.end()));
                    specials.insert(specials.begin(),
                                    std::make_move_iterator(m_DrainSpecials.begin() + m_SpecialNext),
                                    std::make_move_iterator(m_DrainSpecials.end()));
                    m_ExecutionQueue->HasEntries.store(!entries.empty(), std::memory_order_relaxed);
                }
                m_DrainBatch.clear();
                m_DrainSpecials.clear();
                m_DrainNext = m_SpecialNext = 0;
                EndRanActionsNextFrame();
                throw;
            }
        }
    }
    EndRanActionsNextFrame();
}

void AppBridge::ClearMainThreadDispatcher()
{
    std::deque<std::function<void()>> dropped;
    std::deque<SpecialEntry> droppedSpecials;
    {
        std::lock_guard lock(m_ExecutionQueue->Lock);
        dropped.swap(m_ExecutionQueue->Entries);
        droppedSpecials.swap(m_ExecutionQueue->Specials);
        m_ExecutionQueue->HasEntries.store(false, std::memory_order_relaxed);
    }
    // Called from inside a drain (an entry destroyed the bridge), the entries behind the
    // running one are dropped as well. Everything is destroyed here, outside the lock.
    m_DrainBatch.clear();
    m_DrainSpecials.clear();
    m_DrainNext = m_SpecialNext = 0;
    m_RanActions.clear();
}
