/*
 * Drives the main loop: RunFrame performs one frame, and the stepping and real-time methods repeat
 * it by count, by engine time or against the real clock. In deterministic mode a frame first waits
 * for the shared thread pool, and a wait that runs out switches the mode off for the frames that
 * follow. RunRealTime looks at the quit request between frames, so a frame under way still ends;
 * the stepping methods ignore it. Reset clears the mode, the wait limit and the quit request along
 * with the scene, tasks and time.
 */
#include "appbridge/Platform/Engine/Engine.h"

#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform
{
namespace
{
std::atomic<bool> g_QuitRequested{false};

// The list is built on first use, so a hook may register during static initialization whatever the
// order of the source files.
std::vector<void (*)()>& Hooks()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}
std::once_flag g_HooksRan;

bool g_DeterministicFrames = false;
double g_BackgroundWaitLimit = Engine::kBackgroundWorkWaitLimitSeconds;

std::chrono::steady_clock::duration BackgroundWaitLimit()
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(g_BackgroundWaitLimit));
}

// Lets the background work queued so far end before the next frame's time is taken.
void SettleBackgroundWork()
{
    APPBRIDGE_TRACE_SCOPE("engine", "wait for background work");
    if (ThreadPool::Shared().Settle(BackgroundWaitLimit()))
        return;
    // A job that waits for the main thread would otherwise hold the run up for ever.
    g_DeterministicFrames = false;
    // Changed together with the flag, as in SetDeterministicFrames, so that the pool's hold does
    // not outlast the mode.
    ThreadPool::Shared().HoldNewWork(false);
    EngineLog::Error(
        fmt::format("Engine: background work has not ended after {} s; frames no longer wait for it, "
                    "so the frame numbers of this run may differ from another's",
                    g_BackgroundWaitLimit));
}
} // namespace

bool StartupHooks::Register(void (*hook)())
{
    Hooks().push_back(hook);
    return true;
}

void Engine::RunStartupHooks()
{
    std::call_once(g_HooksRan,
                   []
                   {
                       for (auto hook : Hooks())
                       {
                           // A failing hook is logged and the rest still run. An exception that
                           // left call_once would also leave its flag unset, and the next call
                           // would run the earlier hooks again.
                           try
                           {
                               hook();
                           }
                           catch (...)
                           {
                               EngineLog::Error(FullText(std::current_exception()));
                           }
                       }
                   });
}

void Engine::RunFrame(double unscaledDelta)
{
    const TraceFrameScope frameSpan(&Time::FrameCount);
    Scene& scene = Scene::Main();
    if (g_DeterministicFrames)
        SettleBackgroundWork();
    Time::BeginFrame(unscaledDelta);
    // Start comes before Update, so a behaviour started in this frame can have its first Update in
    // the same frame. Deferred destructions come last, after the updates and tasks that may ask
    // for them.
    scene.StartNewBehaviours();
    scene.UpdateBehaviours();
    TaskScheduler::Main().RunDueTasks();
    scene.ProcessDeferredDestructions();
}

void Engine::StepFrames(int count, double unscaledDelta)
{
    for (int i = 0; i < count; ++i)
        RunFrame(unscaledDelta);
}

void Engine::StepSeconds(double seconds, double unscaledDelta)
{
    // Written as a negation so that NaN is refused too; a zero delta would keep the loop below
    // from reaching its end.
    if (!(unscaledDelta > 0))
        throw ArgumentOutOfRangeError("A frame must last longer than zero seconds.");
    // Ten steps of 0.1 add up to 0.9999999999999999, so without the tolerance one second could
    // take eleven frames. Zero or negative seconds run none.
    const double end = Time::UnscaledTime() + seconds;
    // A small tolerance keeps accumulated rounding from adding a frame.
    while (Time::UnscaledTime() + 1e-9 < end)
        RunFrame(unscaledDelta);
}

std::int64_t Engine::RunRealTime(double framesPerSecond, std::int64_t maxFrames)
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond));
    auto last = Clock::now();
    auto nextFrame = last;
    std::int64_t frames = 0;
    while (!QuitRequested() && (maxFrames <= 0 || frames < maxFrames))
    {
        const auto now = Clock::now();
        RunFrame(std::chrono::duration<double>(now - last).count());
        last = now;
        ++frames;
        nextFrame += period;
        // A late frame restarts the schedule from now. With a 10 ms period, a 35 ms frame would
        // otherwise be followed by a burst of frames without sleep to catch up.
        if (nextFrame > Clock::now())
            std::this_thread::sleep_until(nextFrame);
        else
            nextFrame = Clock::now();
    }
    return frames;
}

void Engine::SetDeterministicFrames(bool on, double waitLimitSeconds)
{
    if (!(waitLimitSeconds >= 0))
        throw ArgumentOutOfRangeError("The wait for background work cannot be negative.");
    // Stored before the early return, so a call that leaves the mode as it is can still change the
    // limit.
    g_BackgroundWaitLimit = waitLimitSeconds;
    if (on == g_DeterministicFrames)
        return;
    g_DeterministicFrames = on;
    ThreadPool::Shared().HoldNewWork(on);
}

bool Engine::DeterministicFrames() noexcept
{
    return g_DeterministicFrames;
}

void Engine::RequestQuit() noexcept
{
    g_QuitRequested.store(true, std::memory_order_release);
}

bool Engine::QuitRequested() noexcept
{
    return g_QuitRequested.load(std::memory_order_acquire);
}

void Engine::Reset()
{
    // The work of the last frame ends while what it works for still exists.
    if (g_DeterministicFrames)
    {
        // If this wait runs out it has already switched the mode off, and the next call then
        // returns early.
        SettleBackgroundWork();
        SetDeterministicFrames(false);
    }
    g_BackgroundWaitLimit = kBackgroundWorkWaitLimitSeconds;
    Scene::Main().DestroyAll();
    TaskScheduler::Main().Clear();
    Time::Reset();
    g_QuitRequested.store(false, std::memory_order_release);
}
} // namespace Platform
