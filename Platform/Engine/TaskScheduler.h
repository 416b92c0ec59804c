// The frame-task scheduler. It owns every started task, keeps the ones waiting for the next
// frame in a list, the ones waiting on a delay in a timer heap (they cost nothing per frame
// until due) and the ones waiting on an asynchronous operation in a polled list, and resumes
// them once per frame in the engine's task phase.
// Main thread only (the thread that first used the scheduler), except OnHostGone.
#pragma once

#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Export.h"

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform
{
class Behaviour;
class TaskScheduler;

/// Identifies a started task; stays valid (and reports not running) after the task ended.
class APPBRIDGE_PLATFORM_API TaskHandle
{
public:
    TaskHandle() noexcept = default;
    bool IsRunning() const noexcept;
    /// Ends the task (and the nested tasks it waits on) without resuming it again. A task
    /// that stops itself ends when its current step returns.
    void Stop() noexcept;
    bool IsNull() const noexcept { return m_Generation == 0; }

private:
    friend class TaskScheduler;
    TaskHandle(std::uint32_t index, std::uint32_t generation) noexcept
        : m_Index(index), m_Generation(generation)
    {
    }
    std::uint32_t m_Index = 0;
    std::uint32_t m_Generation = 0;
};

struct TaskRecord
{
    enum class WaitKind : std::uint8_t
    {
        None,
        NextFrame,
        Delay,
        Operation,
    };

    /// A call that runs in place of a task's body (StartDelayedCall): it has no frame.
    using DelayedCall = void (*)(const std::shared_ptr<void>& target);

    FrameTask::Handle Root;
    std::coroutine_handle<> Resume; // the innermost suspended task of the chain
    DelayedCall Call = nullptr;     // set instead of Root for a delayed call
    std::weak_ptr<void> CallTarget;
    std::exception_ptr CallFault;
    std::uint64_t HostId = 0; // the host behaviour's task-host id
    std::shared_ptr<AsyncOperation> Operation;
    std::int64_t WaitFrame = 0; // frame in which the current wait began
    std::uint32_t Index = 0;
    std::uint32_t Generation = 0; // 0 = slot free
    WaitKind Wait = WaitKind::None;
    bool Running = false;
    bool StopRequested = false;
    bool Finished = false;
};

class APPBRIDGE_PLATFORM_API TaskScheduler
{
public:
    /// The engine's scheduler.
    static TaskScheduler& Main();

    TaskScheduler();
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    /// Starts `task` on `host` and runs its first step at once. Raises NullReferenceError for
    /// a null task and InvalidOperationError for a destroyed host.
    TaskHandle Start(const Behaviour& host, FrameTask task);
    /// Starts on `host` what a task that waits `seconds` of game time and then calls
    /// `call(target)` (if `target` still lives) would do, in the same frame and order, without
    /// a coroutine frame. The same errors as Start for a destroyed host; a fault of `call` is
    /// reported as a task's fault is.
    TaskHandle StartDelayedCall(const Behaviour& host, float seconds, TaskRecord::DelayedCall call,
                                std::weak_ptr<void> target);
    /// Ends every task hosted by `host`.
    void StopAll(const Behaviour& host) noexcept;
    /// Ends every task of a host that is going away. Any thread: a host whose last reference
    /// drops on another thread has its tasks ended on the main thread, before any task is
    /// started or resumed again, so scheduler state is only ever touched there.
    void OnHostGone(std::uint64_t hostId) noexcept;
    /// Ends every task.
    void Clear() noexcept;
    /// Resumes the tasks that are due in the current frame.
    void RunDueTasks();
    /// Logs a fault that ended a task, as the scheduler reports every such fault.
    static void ReportFault(const std::exception_ptr& fault) noexcept;
    /// Tasks started and not yet ended.
    std::size_t ActiveCount() const noexcept { return m_ActiveCount; }
    /// Entries in the timer heap, those of tasks that ended before they were due included; the
    /// heap drops those once they outnumber the waiting ones, so it stays within twice the
    /// tasks that wait on a delay.
    std::size_t TimerEntryCount() const noexcept { return m_Timers.size(); }

    // Used by the awaitables.
    void WaitNextFrame(TaskRecord& record, std::coroutine_handle<> waiting) noexcept;
    void WaitDelay(TaskRecord& record, std::coroutine_handle<> waiting, float seconds) noexcept;
    void WaitOperation(TaskRecord& record, std::coroutine_handle<> waiting,
                       std::shared_ptr<AsyncOperation> operation) noexcept;
    void OnRootFinished(TaskRecord& record) noexcept;

    bool IsRunning(TaskHandle handle) const noexcept;
    void Stop(TaskHandle handle) noexcept;

private:
    struct Entry
    {
        std::uint32_t Index;
        std::uint32_t Generation;
    };
    struct TimerEntry
    {
        double WakeTime;
        std::uint64_t Sequence;
        std::uint32_t Index;
        std::uint32_t Generation;
    };

    TaskRecord& NewRecord(const Behaviour& host);
    TaskRecord* Live(Entry entry, TaskRecord::WaitKind kind) noexcept;
    void Resume(TaskRecord& record);
    void RunCall(TaskRecord& record) noexcept;
    void AfterStep(TaskRecord& record) noexcept;
    void Free(TaskRecord& record) noexcept;
    void StopAllOf(std::uint64_t hostId) noexcept;
    void DropEndedTimers() noexcept;
    void EndTasksOfGoneHosts() noexcept;

    std::vector<std::unique_ptr<TaskRecord>> m_Slots;
    std::vector<std::uint32_t> m_FreeSlots;
    std::vector<Entry> m_NextFrame;
    std::vector<Entry> m_Resuming;
    std::vector<TimerEntry> m_Timers; // min-heap on (WakeTime, Sequence)
    std::vector<Entry> m_Operations;
    std::vector<Entry> m_OperationsPolling;
    std::uint64_t m_TimerSequence = 0;
    std::size_t m_EndedTimers = 0; // entries of m_Timers whose task ended before they were due
    std::size_t m_ActiveCount = 0;

    const std::thread::id m_MainThread = std::this_thread::get_id();
    std::mutex m_GoneHostsLock;             // guards m_GoneHosts
    std::vector<std::uint64_t> m_GoneHosts; // hosts gone off the main thread, tasks not yet ended
    std::atomic<bool> m_HasGoneHosts{false};
};
} // namespace Platform
