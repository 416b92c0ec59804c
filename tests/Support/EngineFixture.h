// A fresh engine for each test: every object destroyed, every task ended, the clock at zero
// and the log captured. Frames are stepped on the virtual clock. A bridge made in such a test
// hosts tasks and fixes the roots but runs no start sequence, unless the test turns it on.
#pragma once

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace TestSupport
{
class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture()
    {
        Platform::Engine::Reset();
        AppBridge::SetStartSequenceEnabled(false);
    }
    ~EngineFixture() override
    {
        Platform::Engine::Reset();
        AppBridge::SetStartSequenceEnabled(true);
    }

    /// Runs one frame of 1/60 s (or `seconds`).
    static void Frame(double seconds = Platform::Engine::kDefaultFrameSeconds)
    {
        Platform::Engine::RunFrame(seconds);
    }

    /// Runs frames, with a short real pause for the workers and transfers, until `done` or
    /// 20 seconds of real time passed; false when the time ran out.
    template <class Condition> static bool RunFramesUntil(Condition done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    Platform::ScopedLogCapture Log;
};

/// A behaviour that only hosts frame tasks.
class TaskHost : public Platform::Behaviour
{
public:
    PLATFORM_COMPONENT_CLONE(TaskHost)
};
} // namespace TestSupport
