/*
 * Keeps the engine clock in one shared Clock and a separate atomic frame counter. BeginFrame
 * advances both, and the time getters return what it last stored, so times hold still within a
 * frame.
 */
#include "appbridge/Platform/Engine/Time.h"

#include "appbridge/Platform/Errors.h"

#include <atomic>

namespace Platform
{
namespace
{
struct Clock
{
    double GameTime = 0;
    double DeltaTime = 0;
    double UnscaledTime = 0;
    double UnscaledDeltaTime = 0;
    float TimeScale = 1.0f;
};
Clock g_Clock;
// Readable from any thread (log lines name the frame they were written in); only the main
// thread writes it.
std::atomic<std::int64_t> g_FrameCount{0};
} // namespace

double Time::GameTime() noexcept
{
    return g_Clock.GameTime;
}
double Time::DeltaTime() noexcept
{
    return g_Clock.DeltaTime;
}
double Time::UnscaledTime() noexcept
{
    return g_Clock.UnscaledTime;
}
double Time::UnscaledDeltaTime() noexcept
{
    return g_Clock.UnscaledDeltaTime;
}
float Time::TimeScale() noexcept
{
    return g_Clock.TimeScale;
}
std::int64_t Time::FrameCount() noexcept
{
    return g_FrameCount.load(std::memory_order_relaxed);
}

void Time::SetTimeScale(float scale)
{
    // The negated comparison also refuses NaN, which scale < 0 would let through.
    if (!(scale >= 0.0f))
        throw ArgumentOutOfRangeError("The time scale must be zero or positive.");
    g_Clock.TimeScale = scale;
}

void Time::BeginFrame(double unscaledDelta) noexcept
{
    g_FrameCount.store(g_FrameCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    g_Clock.UnscaledDeltaTime = unscaledDelta;
    g_Clock.UnscaledTime += unscaledDelta;
    // The current scale covers the whole frame: a delta of 0.02 at scale 0.5 adds 0.01 to game
    // time. A scale set later in the frame counts from the next BeginFrame.
    g_Clock.DeltaTime = unscaledDelta * g_Clock.TimeScale;
    g_Clock.GameTime += g_Clock.DeltaTime;
}

void Time::Reset() noexcept
{
    // This also puts the time scale back to 1.
    g_Clock = Clock{};
    g_FrameCount.store(0, std::memory_order_relaxed);
}
} // namespace Platform
