#include "appbridge/Platform/Engine/TaskScheduler.h"

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <algorithm>

namespace Platform
{
namespace
{
bool LaterTimer(const auto& a, const auto& b) noexcept
{
    return a.WakeTime != b.WakeTime ? a.WakeTime > b.WakeTime : a.Sequence > b.Sequence;
}

// Task steps run so far (main thread); a frame's trace says how many it ran.
std::uint64_t g_TaskSteps = 0;
} // namespace

// ---- awaitables ---------------------------------------------------------------------------

std::coroutine_handle<> FrameTask::FinalAwaiter::await_suspend(Handle finished) noexcept
{
    promise_type& promise = finished.promise();
    if (promise.Continuation)
    {
        // Inside the waiter's co_await the waiter goes on once resume() returns to it.
        if (promise.FirstStepInsideAwait)
            return std::noop_coroutine();
        return promise.Continuation; // the waiting task goes on in this same step
    }
    // This marks the record as finished without freeing it, because the coroutine is still inside
    // resume(). AfterStep destroys the frame once that call has returned.
    if (promise.Root)
        TaskScheduler::Main().OnRootFinished(*promise.Root);
    return std::noop_coroutine();
}

void FrameTask::OperationAwaiter::await_suspend(Handle waiting)
{
    // The wait is booked on the root's record, while the handle is the coroutine that suspended. A
    // nested task therefore resumes directly at its own await.
    TaskScheduler::Main().WaitOperation(*waiting.promise().Root, waiting, Operation);
}

void NextFrameAwaiter::await_suspend(FrameTask::Handle waiting) noexcept
{
    TaskScheduler::Main().WaitNextFrame(*waiting.promise().Root, waiting);
}

void WaitForSeconds::await_suspend(FrameTask::Handle waiting) noexcept
{
    TaskScheduler::Main().WaitDelay(*waiting.promise().Root, waiting, Seconds);
}

// ---- handles ------------------------------------------------------------------------------

bool TaskHandle::IsRunning() const noexcept
{
    return TaskScheduler::Main().IsRunning(*this);
}

void TaskHandle::Stop() noexcept
{
    TaskScheduler::Main().Stop(*this);
}

// ---- scheduler ----------------------------------------------------------------------------

TaskScheduler& TaskScheduler::Main()
{
    static TaskScheduler scheduler;
    return scheduler;
}

TaskScheduler::TaskScheduler() = default;

TaskScheduler::~TaskScheduler()
{
    Clear();
}

TaskRecord& TaskScheduler::NewRecord(const Behaviour& host)
{
    // Checked before a slot is taken, so a refused start leaves the slots and the active count
    // unchanged.
    if (host.IsDestroyed())
        throw InvalidOperationError("Cannot start a frame task on a destroyed host.");

    std::uint32_t index;
    if (!m_FreeSlots.empty())
    {
        index = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    else
    {
        index = static_cast<std::uint32_t>(m_Slots.size());
        // Records are allocated one by one so their addresses hold when m_Slots grows. Promises
        // point to them, and Resume keeps a reference while a task may start others.
        m_Slots.push_back(std::make_unique<TaskRecord>());
        m_Slots.back()->Index = index;
    }
    TaskRecord& record = *m_Slots[index];
    // One counter serves all slots, so a reused slot gets a new generation and old handles stop
    // matching. Zero is skipped on wraparound because it marks a free slot.
    static std::uint32_t nextGeneration = 0;
    do
        ++nextGeneration;
    while (nextGeneration == 0);
    record.Generation = nextGeneration;
    record.HostId = host.m_TaskHostId;
    record.Wait = TaskRecord::WaitKind::None;
    record.Running = false;
    record.StopRequested = false;
    record.Finished = false;
    ++m_ActiveCount;
    return record;
}

TaskHandle TaskScheduler::Start(const Behaviour& host, FrameTask task)
{
    EndTasksOfGoneHosts();
    if (task.IsNull())
        throw NullReferenceError("Cannot start a null frame task.");
    TaskRecord& record = NewRecord(host);
    record.Root = task.Release();
    // Linked before the first step, since an await in that step already reads the record through
    // the promise.
    record.Root.promise().Root = &record;
    record.Resume = record.Root;

    // Copied before the step runs: a task that finishes at once has its record freed and its
    // generation zeroed. The caller then gets a handle that reports not running.
    const TaskHandle handle(record.Index, record.Generation);
    Resume(record);
    return handle;
}

TaskHandle TaskScheduler::StartDelayedCall(const Behaviour& host, float seconds, TaskRecord::DelayedCall call,
                                           std::weak_ptr<void> target)
{
    EndTasksOfGoneHosts();
    if (call == nullptr)
        throw NullReferenceError("Cannot start a null frame task.");
    TaskRecord& record = NewRecord(host);
    // A non-null Call is what makes Resume take the RunCall path instead of resuming a coroutine.
    record.Call = call;
    record.CallTarget = std::move(target);
    // The first step of the equivalent task is its wait.
    WaitDelay(record, {}, seconds);
    return TaskHandle(record.Index, record.Generation);
}

bool TaskScheduler::IsRunning(TaskHandle handle) const noexcept
{
    if (handle.m_Generation == 0 || handle.m_Index >= m_Slots.size())
        return false;
    const TaskRecord& record = *m_Slots[handle.m_Index];
    // A handle for slot 3 with generation 7 gives false once the slot is free (generation 0) or
    // reused (say, generation 9).
    return record.Generation == handle.m_Generation && !record.StopRequested && !record.Finished;
}

void TaskScheduler::Stop(TaskHandle handle) noexcept
{
    if (!IsRunning(handle))
        return;
    TaskRecord& record = *m_Slots[handle.m_Index];
    // A coroutine frame cannot be destroyed while it executes, so a stop from inside the task's
    // own step is only noted here.
    if (record.Running)
        record.StopRequested = true; // freed once its current step returns
    else
        Free(record);
}

void TaskScheduler::StopAll(const Behaviour& host) noexcept
{
    StopAllOf(host.m_TaskHostId);
}

void TaskScheduler::StopAllOf(std::uint64_t hostId) noexcept
{
    // Goes by index and reads the size again each round, because stopping a task can run
    // destructors that start new ones and grow m_Slots.
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
    {
        TaskRecord& record = *m_Slots[i];
        if (record.Generation != 0 && record.HostId == hostId)
            Stop(TaskHandle(record.Index, record.Generation));
    }
}

void TaskScheduler::OnHostGone(std::uint64_t hostId) noexcept
{
    // Other threads only queue the id under the lock. Ending the tasks here would touch slots and
    // destroy frames off the main thread.
    if (std::this_thread::get_id() == m_MainThread)
    {
        StopAllOf(hostId);
        return;
    }
    std::lock_guard lock(m_GoneHostsLock);
    m_GoneHosts.push_back(hostId);
    m_HasGoneHosts.store(true, std::memory_order_release);
}

void TaskScheduler::EndTasksOfGoneHosts() noexcept
{
    // Keeps the usual case, with no hosts waiting, free of the lock.
    if (!m_HasGoneHosts.load(std::memory_order_acquire))
        return;
    std::vector<std::uint64_t> gone;
    {
        std::lock_guard lock(m_GoneHostsLock);
        // The ids are taken out under the lock and handled after it is released, so no task
        // destructor runs while it is held. The flag is cleared under the same lock, so an id
        // added afterwards sets it again.
        gone.swap(m_GoneHosts);
        m_HasGoneHosts.store(false, std::memory_order_relaxed);
    }
    for (const std::uint64_t hostId : gone)
        StopAllOf(hostId);
}

void TaskScheduler::Clear() noexcept
{
    EndTasksOfGoneHosts();
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
    {
        TaskRecord& record = *m_Slots[i];
        if (record.Generation != 0)
            Stop(TaskHandle(record.Index, record.Generation));
    }
    m_NextFrame.clear();
    m_Timers.clear();
    m_EndedTimers = 0;
    m_Operations.clear();
}

void TaskScheduler::WaitNextFrame(TaskRecord& record, std::coroutine_handle<> waiting) noexcept
{
    record.Resume = waiting;
    record.Wait = TaskRecord::WaitKind::NextFrame;
    record.WaitFrame = Time::FrameCount();
    m_NextFrame.push_back(Entry{record.Index, record.Generation});
}

void TaskScheduler::WaitDelay(TaskRecord& record, std::coroutine_handle<> waiting, float seconds) noexcept
{
    const double now = Time::GameTime();
    const double wake = now + static_cast<double>(seconds);
    // Zero, negative and NaN delays land here, as do ones too small to change the sum. At time 10,
    // a delay of 0 gives wake 10 and becomes a next-frame wait, so timers in the heap lie strictly
    // in the future when added.
    if (!(wake > now))
    {
        WaitNextFrame(record, waiting);
        return;
    }
    record.Resume = waiting;
    record.Wait = TaskRecord::WaitKind::Delay;
    record.WaitFrame = Time::FrameCount();
    m_Timers.push_back(TimerEntry{wake, m_TimerSequence++, record.Index, record.Generation});
    std::push_heap(m_Timers.begin(), m_Timers.end(), LaterTimer<TimerEntry, TimerEntry>);
}

void TaskScheduler::WaitOperation(TaskRecord& record, std::coroutine_handle<> waiting,
                                  std::shared_ptr<AsyncOperation> operation) noexcept
{
    record.Resume = waiting;
    record.Wait = TaskRecord::WaitKind::Operation;
    record.WaitFrame = Time::FrameCount();
    // The record shares ownership, so the operation stays alive for polling.
    record.Operation = std::move(operation);
    m_Operations.push_back(Entry{record.Index, record.Generation});
}

void TaskScheduler::OnRootFinished(TaskRecord& record) noexcept
{
    record.Finished = true;
}

TaskRecord* TaskScheduler::Live(Entry entry, TaskRecord::WaitKind kind) noexcept
{
    TaskRecord* record = m_Slots[entry.Index].get();
    // An entry is stale if its slot was freed or reused, if the record now waits for something
    // else, or if a stop is pending. Callers simply drop it.
    if (record->Generation != entry.Generation || record->Wait != kind || record->StopRequested)
        return nullptr;
    return record;
}

void TaskScheduler::RunDueTasks()
{
    TraceScope dueSpan("engine", "resume due tasks");
    const std::uint64_t stepsBefore = g_TaskSteps;
    // The tasks of hosts gone on other threads end before any task resumes: their frames may
    // refer to the host.
    EndTasksOfGoneHosts();
    const std::int64_t frame = Time::FrameCount();

    // Tasks that asked for the next frame in an earlier frame; those that asked during this
    // frame (before this phase) wait for the next one.
    m_Resuming.clear();
    m_Resuming.swap(m_NextFrame);
    for (const Entry entry : m_Resuming)
    {
        TaskRecord* record = Live(entry, TaskRecord::WaitKind::NextFrame);
        if (!record)
            continue;
        if (record->WaitFrame >= frame)
            m_NextFrame.push_back(entry);
        else
            Resume(*record);
    }

    // Delays that are due. A delay is always longer than zero, so none that began in this
    // frame can be due in it.
    const double now = Time::GameTime();
    while (!m_Timers.empty() && m_Timers.front().WakeTime <= now)
    {
        const TimerEntry due = m_Timers.front();
        std::pop_heap(m_Timers.begin(), m_Timers.end(), LaterTimer<TimerEntry, TimerEntry>);
        m_Timers.pop_back();
        if (TaskRecord* record = Live(Entry{due.Index, due.Generation}, TaskRecord::WaitKind::Delay))
            Resume(*record);
        else
            --m_EndedTimers;
    }

    // Asynchronous operations, polled.
    if (!m_Operations.empty())
    {
        m_OperationsPolling.clear();
        m_OperationsPolling.swap(m_Operations);
        for (const Entry entry : m_OperationsPolling)
        {
            TaskRecord* record = Live(entry, TaskRecord::WaitKind::Operation);
            if (!record)
                continue;
            if (record->WaitFrame >= frame || !record->Operation->IsDone())
                m_Operations.push_back(entry);
            else
            {
                record->Operation.reset();
                Resume(*record);
            }
        }
    }
    dueSpan.Arg("task steps", g_TaskSteps - stepsBefore);
}

void TaskScheduler::Resume(TaskRecord& record)
{
    ++g_TaskSteps;
    record.Wait = TaskRecord::WaitKind::None;
    record.Running = true;
    if (record.Call != nullptr)
        RunCall(record);
    else
        record.Resume.resume();
    record.Running = false;
    AfterStep(record);
}

void TaskScheduler::RunCall(TaskRecord& record) noexcept
{
    try
    {
        // The lock keeps the target alive during the call. If the target is gone, the call is
        // skipped and the record still finishes normally.
        if (const std::shared_ptr<void> target = record.CallTarget.lock())
            record.Call(target);
    }
    catch (...)
    {
        record.CallFault = std::current_exception();
    }
    record.Finished = true;
}

void TaskScheduler::AfterStep(TaskRecord& record) noexcept
{
    // Finishing is tested before a requested stop, so a task that stops itself and then fails in
    // the same step still has its fault logged.
    if (record.Finished)
    {
        if (const std::exception_ptr& fault = record.Root ? record.Root.promise().Fault : record.CallFault)
            ReportFault(fault);
        // Comes after the report, since a coroutine's fault is stored in the promise that this
        // destroys.
        Free(record);
    }
    else if (record.StopRequested)
    {
        Free(record);
    }
}

void TaskScheduler::ReportFault(const std::exception_ptr& fault) noexcept
{
    EngineLog::Error("Frame task ended by a fault: " + FullText(fault));
}

void TaskScheduler::DropEndedTimers() noexcept
{
    // A task's slot is reused under a new generation once it has ended, so an entry is of a
    // task still waiting exactly when its generation is the slot's. The heap is made again
    // from the rest: its order, by due time and then start, is the same.
    std::erase_if(m_Timers, [this](const TimerEntry& entry)
                  { return m_Slots[entry.Index]->Generation != entry.Generation; });
    std::make_heap(m_Timers.begin(), m_Timers.end(), LaterTimer<TimerEntry, TimerEntry>);
    m_EndedTimers = 0;
}

void TaskScheduler::Free(TaskRecord& record) noexcept
{
    // A task stopped while it waits on a delay leaves its entry in the timer heap until that
    // entry would have been due. Loaders stop thousands of such waits at once (their automatic
    // releases, when all of them are disposed), so the heap drops the entries of ended tasks
    // once they are the greater part of it instead of keeping them for the whole delay.
    if (record.Wait == TaskRecord::WaitKind::Delay && ++m_EndedTimers > m_Timers.size() / 2)
    {
        record.Generation = 0;
        DropEndedTimers();
    }

    // The slot is released before the frame is destroyed: destructors inside the task may
    // start or stop other tasks.
    FrameTask::Handle root = std::exchange(record.Root, {});
    record.Resume = {};
    record.Call = nullptr;
    std::weak_ptr<void> target = std::move(record.CallTarget);
    std::exception_ptr fault = std::move(record.CallFault);
    record.HostId = 0;
    record.Operation.reset();
    record.Wait = TaskRecord::WaitKind::None;
    record.Generation = 0;
    record.Running = false;
    record.StopRequested = false;
    record.Finished = false;
    m_FreeSlots.push_back(record.Index);
    --m_ActiveCount;
    if (root)
        root.destroy();
}
} // namespace Platform
