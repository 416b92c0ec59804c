// Frame tasks: resumable routines that the engine's scheduler steps on a host behaviour.
// A task is a C++20 coroutine returning FrameTask. Inside one:
//   co_await Platform::NextFrame();          // go on in the next frame
//   co_await Platform::WaitForSeconds(s);    // go on once s seconds of game time have passed
//   co_await OtherTask();                    // start a nested task at once; go on, in the same
//                                            // frame, right after it ends
//   co_await operation;                      // std::shared_ptr<T>, T derived from AsyncOperation
// Starting a task (Behaviour::StartTask) runs its first step inside the start call. A fault
// in a step ends that task and every task waiting on it; the scheduler logs it at error
// level and it never reaches the code that started the task. Tasks end with their host.
// Main thread only.
#pragma once

#include "appbridge/Platform/Engine/AsyncOperation.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Export.h"

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace Platform
{
struct TaskRecord;

namespace Detail
{
template <class T> struct IsOperationPointer : std::false_type
{
};
template <class T>
struct IsOperationPointer<std::shared_ptr<T>> : std::bool_constant<std::is_base_of_v<AsyncOperation, T>>
{
};
} // namespace Detail

class APPBRIDGE_PLATFORM_API FrameTask
{
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter
    {
        bool await_ready() const noexcept { return false; }
        APPBRIDGE_PLATFORM_API std::coroutine_handle<> await_suspend(Handle finished) noexcept;
        void await_resume() const noexcept {}
    };

    struct OperationAwaiter
    {
        std::shared_ptr<AsyncOperation> Operation;
        bool await_ready() const
        {
            if (!Operation)
                throw NullReferenceError("A frame task awaited a null asynchronous operation.");
            return Operation->IsDone();
        }
        APPBRIDGE_PLATFORM_API void await_suspend(Handle waiting);
        void await_resume() const noexcept {}
    };

    struct promise_type
    {
        // Frames come from a per-thread cache of blocks: tasks are made and ended at a high
        // rate on the main thread (every loading step and delayed queued action has one).
        APPBRIDGE_PLATFORM_API static void* operator new(std::size_t size);
        APPBRIDGE_PLATFORM_API static void operator delete(void* frame, std::size_t size) noexcept;

        FrameTask get_return_object() noexcept { return FrameTask(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() noexcept { Fault = std::current_exception(); }

        // clang-format 14 cannot lay out requires-clauses.
        // clang-format off
        template <class T>
            requires std::derived_from<T, AsyncOperation>
        OperationAwaiter await_transform(const std::shared_ptr<T>& operation) const
        {
            return OperationAwaiter{operation};
        }
        template <class A>
            requires(!Detail::IsOperationPointer<std::remove_cvref_t<A>>::value)
        A&& await_transform(A&& awaitable) const noexcept
        {
            return std::forward<A>(awaitable);
        }
        // clang-format on

        /// The task that awaits this one (null for a task started on a host).
        std::coroutine_handle<promise_type> Continuation;
        std::exception_ptr Fault;
        /// The scheduler's record of the outermost task of the chain this task runs in.
        TaskRecord* Root = nullptr;
        /// True while the waiter's co_await runs this task's first step (NestedAwaiter).
        bool FirstStepInsideAwait = false;
    };

    struct NestedAwaiter
    {
        Handle Child;
        bool await_ready() const
        {
            if (!Child)
                throw NullReferenceError("A frame task awaited a null frame task.");
            if (Child.done())
                throw InvalidOperationError("A frame task awaited a task that has already run.");
            return false;
        }
        bool await_suspend(Handle parent) noexcept
        {
            promise_type& child = Child.promise();
            child.Continuation = parent;
            child.Root = parent.promise().Root;
            // The nested task's first step runs here, at once. A task that ends inside it comes
            // back by returning from resume(), and the waiter goes on by not suspending: neither
            // calls into the other, so a loop of such awaits keeps the stack flat in every build,
            // whether or not the compiler turns a transfer into a tail call. A task that ends in a
            // later step hands over to the waiter from its final suspension instead.
            child.FirstStepInsideAwait = true;
            Child.resume();
            if (Child.done())
                return false;
            child.FirstStepInsideAwait = false;
            return true;
        }
        void await_resume() const
        {
            if (Child.promise().Fault)
                std::rethrow_exception(Child.promise().Fault);
        }
    };

    /// A null task: starting or awaiting it raises NullReferenceError.
    FrameTask() noexcept = default;
    explicit FrameTask(Handle handle) noexcept : m_Handle(handle) {}
    FrameTask(FrameTask&& other) noexcept : m_Handle(std::exchange(other.m_Handle, {})) {}
    FrameTask& operator=(FrameTask&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_Handle = std::exchange(other.m_Handle, {});
        }
        return *this;
    }
    FrameTask(const FrameTask&) = delete;
    FrameTask& operator=(const FrameTask&) = delete;
    ~FrameTask() { Reset(); }

    bool IsNull() const noexcept { return !m_Handle; }
    explicit operator bool() const noexcept { return static_cast<bool>(m_Handle); }

    NestedAwaiter operator co_await() & noexcept { return NestedAwaiter{m_Handle}; }
    NestedAwaiter operator co_await() && noexcept { return NestedAwaiter{m_Handle}; }

    /// Hands the coroutine over (to the scheduler); this object becomes a null task.
    Handle Release() noexcept { return std::exchange(m_Handle, {}); }

private:
    void Reset() noexcept
    {
        if (m_Handle)
            std::exchange(m_Handle, {}).destroy();
    }

    Handle m_Handle;
};

/// Awaitable: the task goes on in the next frame.
struct NextFrameAwaiter
{
    bool await_ready() const noexcept { return false; }
    APPBRIDGE_PLATFORM_API void await_suspend(FrameTask::Handle waiting) noexcept;
    void await_resume() const noexcept {}
};
inline NextFrameAwaiter NextFrame() noexcept
{
    return {};
}

/// Awaitable: the task goes on once `seconds` of scaled game time have passed (in a later
/// frame; a zero or negative delay waits for the next frame).
struct WaitForSeconds
{
    float Seconds;
    explicit WaitForSeconds(float seconds) noexcept : Seconds(seconds) {}
    bool await_ready() const noexcept { return false; }
    APPBRIDGE_PLATFORM_API void await_suspend(FrameTask::Handle waiting) noexcept;
    void await_resume() const noexcept {}
};
} // namespace Platform
