// The engine's frame loop. One frame, in order: advance time; first-frame start of new
// behaviours; every behaviour's per-frame call; resume the frame tasks due this frame; carry
// out deferred destructions. Frames run on a virtual clock that tests step exactly
// (RunFrame, StepFrames, StepSeconds) or in real time at a target rate (RunRealTime).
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

    /// Asks RunRealTime to return after the current frame. Any thread.
    static void RequestQuit() noexcept;
    static bool QuitRequested() noexcept;

    /// Destroys every object at once, ends every task and resets the clock, the time scale
    /// and the quit request: a fresh engine for the next test or run.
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
