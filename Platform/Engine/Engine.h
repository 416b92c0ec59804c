// The engine's frame loop. One frame, in order: advance time; first-frame start of new
// behaviours; every behaviour's per-frame call; resume the frame tasks due this frame; carry
// out deferred destructions. Frames run on a virtual clock that tests step exactly
// (RunFrame, StepFrames, StepSeconds) or in real time at a target rate (RunRealTime). With
// deterministic frames on (a virtual-clock run of the host), a frame's time is taken only once
// the background work that the frames wait on has ended, so the run is the same every time.
// Main thread only, except RequestQuit, which any thread may call.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>
#include <functional>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Engine
{
public:
    Engine() = delete;

    static constexpr double kDefaultFrameSeconds = 1.0 / 60.0;
    /// Real seconds a deterministic frame waits for background work before it gives up.
    static constexpr double kBackgroundWorkWaitLimitSeconds = 60.0;

    /// Runs the registered start-up hooks (once per process; later calls do nothing).
    static void RunStartupHooks();

    /// One frame in which `unscaledDelta` real seconds pass.
    static void RunFrame(double unscaledDelta = kDefaultFrameSeconds);
    static void StepFrames(int count, double unscaledDelta = kDefaultFrameSeconds);
    /// Runs frames of `unscaledDelta` until at least `seconds` of unscaled time have passed.
    static void StepSeconds(double seconds, double unscaledDelta = kDefaultFrameSeconds);

    /// Runs frames in real time at `framesPerSecond` until `maxFrames` frames ran (0: no
    /// limit) or RequestQuit is called. Returns the number of frames run.
    static std::int64_t RunRealTime(double framesPerSecond, std::int64_t maxFrames = 0);

    /// Deterministic frames. The background work that frame tasks wait on is the shared thread
    /// pool's jobs: the byte loader's file reads, bundle and asset parses, the start's file
    /// list and any other pool task. While this is on, none of it runs beside a frame: what a
    /// frame queues starts once the frame has ended, and the next frame's time is taken only
    /// after all of it, and what it queued in turn, has ended. A frame that waits on such work
    /// thus sees it done in the following frame, whatever the machine, its load or a
    /// sanitizer's slowness. Transfers of the HTTP client are not covered: a server's answer
    /// arrives when it arrives. A wait longer than `waitLimitSeconds` of real time (a job that
    /// itself waits for a later frame) turns the mode off with an error line, so a run never
    /// hangs. Off by default and after Reset; turning it off starts what is held back.
    static void SetDeterministicFrames(bool on, double waitLimitSeconds = kBackgroundWorkWaitLimitSeconds);
    static bool DeterministicFrames() noexcept;

    /// Asks RunRealTime to return after the current frame. Any thread.
    static void RequestQuit() noexcept;
    static bool QuitRequested() noexcept;

    /// Destroys every object at once, ends every task and resets the clock, the time scale,
    /// the quit request and deterministic frames (after a last wait for the background work
    /// of the last frame): a fresh engine for the next test or run.
    static void Reset();
};

/// Operations the engine runs once at application start, before the first scene loads.
class APPBRIDGE_PLATFORM_API StartupHooks
{
public:
    StartupHooks() = delete;
    /// Registers `hook`; returns true so that it can initialise a static registrar.
    static bool Register(void (*hook)());
};
} // namespace Platform
