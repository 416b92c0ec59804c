// Fixtures of the loader tests: a fresh engine with a bridge (the host of every loader task),
// an empty registry before and after each test, and frames on the virtual clock.
#pragma once

#include "Support/EngineFixture.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/ILoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/SceneObject.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace LoaderTests
{
/// A loader kind whose completion the test decides: Init finishes at once when the first init
/// argument is true, otherwise the test calls Finish. DoDispose gives back the loaders it
/// holds, as an asset-bundle loader gives back its dependencies.
class ManualLoader : public ILoader
{
public:
    static std::shared_ptr<ManualLoader>
    Load(std::string_view url, LoadUtils::LoaderResultDelgate callback = {}, bool finishAtOnce = false)
    {
        return CreateLoader<ManualLoader>(url, std::move(callback), LoaderArgs{finishAtOnce});
    }

    void Finish(std::shared_ptr<void> result = std::make_shared<int>(7)) { OnFinish(std::move(result)); }

    int InitCount = 0;
    int DisposeCount = 0;
    std::vector<std::shared_ptr<ILoader>> Holds;

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override
    {
        ILoader::Init(hash, url, args);
        ++InitCount;
        if (!args.empty() && std::any_cast<bool>(args[0]))
            Finish();
    }
    void DoDispose() override
    {
        ++DisposeCount;
        for (auto& held : Holds)
            held->Release();
        Holds.clear();
    }
};

/// A second kind, to show that kinds do not share loaders.
class OtherManualLoader : public ManualLoader
{
};

class LoaderFixture : public TestSupport::EngineFixture
{
protected:
    explicit LoaderFixture(Platform::RuntimePlatform platform = Platform::RuntimePlatform::LinuxPlayer)
        : m_Saved(Platform::Application::Info())
    {
        LoaderPrivate::DisposeAll();
        auto info = m_Saved;
        info.Platform = platform;
        Platform::Application::SetInfo(info);
    }
    ~LoaderFixture() override
    {
        LoaderPrivate::DisposeAll();
        Platform::Application::SetInfo(m_Saved);
    }

    /// Creates the bridge and runs its first frame (which also runs the first collection).
    void StartBridge()
    {
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Frame();
    }

    std::shared_ptr<AppBridge> bridge;

private:
    Platform::ApplicationInfo m_Saved;
};

/// Waits in real time (no frames) until `done` or 20 seconds passed.
template <class Condition> bool WaitFor(Condition done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
} // namespace LoaderTests
