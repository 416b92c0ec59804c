#include "appbridge/Platform/Engine/Engine.h"

#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"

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

std::vector<void (*)()>& Hooks()
{
    static std::vector<void (*)()> hooks;
    return hooks;
}
std::once_flag g_HooksRan;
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
    Scene& scene = Scene::Main();
    Time::BeginFrame(unscaledDelta);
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
    if (!(unscaledDelta > 0))
        throw ArgumentOutOfRangeError("A frame must last longer than zero seconds.");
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
        if (nextFrame > Clock::now())
            std::this_thread::sleep_until(nextFrame);
        else
            nextFrame = Clock::now();
    }
    return frames;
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
    Scene::Main().DestroyAll();
    TaskScheduler::Main().Clear();
    Time::Reset();
    g_QuitRequested.store(false, std::memory_order_release);
}
} // namespace Platform
