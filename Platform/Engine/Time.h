// The engine's clock: scaled game time (what delays count), unscaled time, the time scale
// and the frame count. The frame loop advances it; tests step it exactly on the virtual clock.
// Main thread only, except FrameCount, which any thread may read.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Time
{
public:
    Time() = delete;

    /// Scaled game time in seconds since the engine started.
    static double GameTime() noexcept;
    /// Scaled duration of the current frame.
    static double DeltaTime() noexcept;
    /// Real seconds since the engine started, not affected by the time scale.
    static double UnscaledTime() noexcept;
    static double UnscaledDeltaTime() noexcept;
    static float TimeScale() noexcept;
    /// 0 freezes game time; negative values are refused with ArgumentOutOfRangeError.
    static void SetTimeScale(float scale);
    /// Frames begun since the engine started (1 during the first frame). Any thread.
    static std::int64_t FrameCount() noexcept;

private:
    friend class Engine;
    static void BeginFrame(double unscaledDelta) noexcept;
    static void Reset() noexcept;
};
} // namespace Platform
