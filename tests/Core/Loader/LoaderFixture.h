// Fixtures of the loader tests: a fresh engine with a bridge (the host of every loader task),
// an empty registry before and after each test, and frames on the virtual clock.
#pragma once

#include "Support/EngineFixture.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/ILoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Threading/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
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
/// Keeps every thread of the shared pool busy until Release (or the end of its scope): work
/// queued on the pool meanwhile, the background reader's workers among it, waits. A read that
/// completes while the pool is held was done on the calling thread.
class PoolHold
{
public:
    PoolHold()
    {
        // As many as the shared pool has threads.
        const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i)
            m_Tasks.push_back(Platform::ThreadPool::Shared().Run(
                [this]
                {
                    std::unique_lock lock(m_Mutex);
                    ++m_Started;
                    m_Changed.notify_all();
                    m_Changed.wait(lock, [this] { return m_Released; });
                }));
        std::unique_lock lock(m_Mutex);
        IsHolding = m_Changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_Started == threads; });
    }
    ~PoolHold() { Release(); }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    void Release()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Released = true;
        }
        m_Changed.notify_all();
        for (const auto& task : m_Tasks)
            task->Wait();
        m_Tasks.clear();
    }

    /// Whether every thread of the pool was taken.
    bool IsHolding = false;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    unsigned m_Started = 0;
    bool m_Released = false;
    std::vector<std::shared_ptr<Platform::PoolTask>> m_Tasks;
};
} // namespace LoaderTests
