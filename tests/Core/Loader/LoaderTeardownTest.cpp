// The loaders at the end of the bridge that hosts their tasks, and at the end of the process,
// with loads of every kind in flight.
#include "BundleStoreFixture.h"
#include "Platform/Http/LocalHttpServer.h"
#include "Platform/Http/TestRoutes.h"
#include "appbridge/Loader/AssetBundleFileLoader.h"
#include "appbridge/Loader/AssetBunldleSceneLoader.h"
#include "appbridge/Loader/WebRequestLoader.h"
#include "appbridge/Platform/Http/HttpRequest.h"

#include <gtest/gtest.h>

using namespace LoaderTests;
using Mode = LoadUtils::LoaderMode;

namespace
{
class LoaderTeardownTest : public BundleStoreFixture
{
protected:
    LoaderTeardownTest()
    {
        PutBundle("shared/ground", TextureBundle("ground"));
        PutBundle("ui/panel.prefab", TextBundle("panel", "panel text"));
        PutBundle("levels/forest.scene", SceneBundle("Forest", {"Tree"}));
        PutBundle("levels/cave.scene", SceneBundle("Cave", {"Rock"}));
        SetDependencies("ui/panel.prefab", {"shared/ground"});
        SetDependencies("levels/forest.scene", {"shared/ground"});
        PublishFileList();
        TestSupport::WriteBytes(Packaged("config/table.bytes"), Platform::AsBytes("table"));
    }
    ~LoaderTeardownTest() override { routes.Stop = true; }

    /// Starts a load of every kind, none of which can complete while the reader's workers
    /// are held: web requests in flight and queued, raw bytes, bundles with a dependency, an
    /// asset of a bundle and a scene. Counts the callbacks that run.
    void StartLoadsOfEveryKind()
    {
        const auto count = [this](const std::shared_ptr<ILoader>&) { ++callbacks; };
        for (int i = 0; i < 20; ++i)
            webRequests.push_back(WebRequestLoader::Load(server.Url("/hold?n=" + std::to_string(i)), count));
        webRequests.push_back(WebRequestLoader::Load(server.Url("/echo/1"), count));
        HoldWorkers();
        others.push_back(BytesLoader::Load("config/table.bytes", Mode::Async, count));
        others.push_back(AssetBundleLoader::Load("ui/panel.prefab", Mode::Async, count));
        others.push_back(AssetBundleFileLoader::Load("ui/panel.prefab", Mode::Async, count));
        others.push_back(AssetBunldleSceneLoader::Load("levels/forest", Mode::Async, true, count));
        Frame();
        ASSERT_EQ(WebRequestLoader::LoadingCount(), WebRequestLoader::MAX_WebRequest_COUNT);
        ASSERT_TRUE(WaitFor([&] { return routes.HoldsStarted.load() == 15; }));
        for (const auto& loader : others)
            ASSERT_FALSE(loader->IsCompleted()) << loader->Url();
    }

    /// Every loader started above has left the registry, nothing of them runs any more.
    void ExpectAllClosedOut()
    {
        for (const auto& loader : webRequests)
            EXPECT_TRUE(loader->IsDisposed()) << loader->Url();
        for (const auto& loader : others)
            EXPECT_TRUE(loader->IsDisposed()) << loader->KindName() << " " << loader->Url();
        EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u) << LoaderPrivate::RegistryJson();
        EXPECT_EQ(LoaderPrivate::UnUsedCount(), 0u);
        EXPECT_EQ(WebRequestLoader::QueuedCount(), 0u);
        EXPECT_EQ(WebRequestLoader::LoadingCount(), 0);
        EXPECT_FALSE(WebRequestLoader::IsPumpRunning());
        EXPECT_TRUE(WaitFor([] { return Platform::HttpRequest::ActiveTransferCount() == 0; }));
        EXPECT_TRUE(WaitFor([&] { return routes.HoldsAbandoned.load() == 15; }))
            << routes.HoldsAbandoned.load();
        EXPECT_EQ(callbacks, 0);
    }

    TestSupport::TestRoutes routes;
    TestSupport::LocalHttpServer server{std::ref(routes)};
    std::vector<std::shared_ptr<WebRequestLoader>> webRequests;
    std::vector<std::shared_ptr<ILoader>> others;
    int callbacks = 0;
};
} // namespace

// No DisposeAll: the bridge's end alone closes out what depended on it, and a new bridge
// loads the same URLs afresh.
TEST_F(LoaderTeardownTest, DestroyedBridgeClosesOutEveryLoadInFlightAndANewBridgeLoadsAfresh)
{
    StartLoadsOfEveryKind();
    Platform::Scene::Main().Destroy(bridge->GetSceneObject());
    Frame();
    ExpectAllClosedOut();
    ASSERT_TRUE(ReleaseWorkers());
    EXPECT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
    EXPECT_EQ(Errors(), std::vector<std::string>{});

    StartBridge();
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    EXPECT_EQ(callbacks, 0); // nothing of the old bridge's queue is sent by the new one
    EXPECT_EQ(routes.EchoHits.load(), 0);

    auto echo = WebRequestLoader::Load(server.Url("/echo/1"));
    auto bytes = BytesLoader::Load("config/table.bytes", Mode::Async);
    auto panel = AssetBundleFileLoader::Load("ui/panel.prefab", Mode::Async);
    auto scene = AssetBunldleSceneLoader::Load("levels/forest", Mode::Async, true);
    EXPECT_NE(echo, webRequests.back());
    EXPECT_NE(std::static_pointer_cast<ILoader>(bytes), others[0]);
    ASSERT_TRUE(RunFramesUntil(
        [&] {
            return echo->IsCompleted() && bytes->IsCompleted() && panel->IsCompleted() &&
                   scene->IsCompleted();
        }));
    EXPECT_TRUE(echo->IsSuccess());
    EXPECT_TRUE(bytes->IsSuccess());
    EXPECT_TRUE(panel->IsSuccess());
    EXPECT_TRUE(scene->IsSuccess());
    EXPECT_EQ(routes.EchoHits.load(), 1);
    EXPECT_EQ(callbacks, 0);
}

// A completed loader's automatic release is a task of the bridge: one that ended with the
// bridge is given back then, so that the loader can still be collected by the next bridge.
TEST_F(LoaderTeardownTest, AutomaticReleaseThatEndedWithTheBridgeIsGivenBackAtItsEnd)
{
    auto done = BytesLoader::Load("config/table.bytes", Mode::Sync);
    ASSERT_TRUE(done->IsSuccess());
    auto held = BytesLoader::Load("shared/ground", Mode::Sync);
    held->Retain();
    Seconds(3.5); // the release has run for both
    held->Release();
    auto late = BytesLoader::Load("ui/panel.prefab", Mode::Sync); // its release still pending
    ASSERT_EQ(late->RefCount(), 1);

    Platform::Scene::Main().Destroy(bridge->GetSceneObject());
    Frame();
    EXPECT_EQ(late->RefCount(), 0);
    EXPECT_TRUE(late->IsReadyDisposed());
    EXPECT_EQ(done->RefCount(), 0); // given back once only
    EXPECT_EQ(held->RefCount(), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{});
    EXPECT_EQ(Log->Texts(Platform::LogLevel::Warning), std::vector<std::string>{});

    StartBridge();
    CollectOnce();
    EXPECT_TRUE(late->IsDisposed());
    EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u);
}

// The process ends (static destruction, the shared pool joined) with loads of every kind in
// flight and a scene bundle alive. Under the sanitizers a report ends the child with an exit
// status other than 0.
TEST_F(LoaderTeardownTest, ProcessEndsWithLoadsOfEveryKindInFlight)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto scene = AssetBunldleSceneLoader::Load("levels/cave", Mode::Sync, true);
            if (!scene->IsSuccess())
                std::_Exit(2);
            StartLoadsOfEveryKind();
            Frame();
            ReleaseWorkers();
            Frame();
            std::exit(HasFailure() ? 3 : 0);
        },
        testing::ExitedWithCode(0), "");
}
