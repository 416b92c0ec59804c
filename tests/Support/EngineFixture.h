// A fresh engine for each test: every object destroyed, every task ended, the clock at zero
// and the log captured. Frames are stepped on the virtual clock.
#pragma once

#include "Platform/Engine/Engine.h"
#include "Platform/Engine/Scene.h"
#include "Platform/Engine/SceneObject.h"
#include "Platform/Engine/TaskScheduler.h"
#include "Platform/Engine/Time.h"
#include "Platform/Log/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <optional>

namespace TestSupport
{
class EngineFixture : public ::testing::Test
{
protected:
    EngineFixture() { Platform::Engine::Reset(); }
    ~EngineFixture() override { Platform::Engine::Reset(); }

    /// Runs one frame of 1/60 s (or `seconds`).
    static void Frame(double seconds = Platform::Engine::kDefaultFrameSeconds)
    {
        Platform::Engine::RunFrame(seconds);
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
