// Scene loading over real scene bundles: the ".scene" rule, the scene name of the first
// request, single and additive loads at once and on later frames, a second load of the same
// scene, a failed bundle, and the collection of the scene loader and its bundle.
#include "appbridge/Loader/AssetBunldleSceneLoader.h"

#include "BundleStoreFixture.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Utils/LoadUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace LoaderTests;
using Platform::LogLevel;
using Mode = LoadUtils::LoaderMode;
using testing::Contains;
using testing::Not;

namespace
{
// Runs scene loads against a small store and judges them by the root objects left in the engine,
// because those show whether a scene was built, built twice or replaced. The constructor stores
// the bundles and publishes the file list, so tests can load at once. A load passes from the scene
// loader to a bundle loader, reachable as LoaderBridge, and then to the engine. Collection takes
// the same path in steps: the scene loader goes first and its reference on the bundle with it.
class SceneLoadingTest : public BundleStoreFixture
{
protected:
    SceneLoadingTest()
    {
        PutBundle("levels/forest.scene", SceneBundle("Forest", {"Tree", "River"}));
        PutBundle("levels/cave.scene", SceneBundle("Cave", {"Rock"}));
        PutBundle("shared/ground", TextureBundle("ground"));
        SetDependencies("levels/forest.scene", {"shared/ground"});
        PublishFileList();
        // Stands for whatever was there before the load: a single load must remove it and an
        // additive one must keep it.
        Platform::SceneObject::Create("OldLevel");
    }

    // Counts exact names, so a scene built twice gives 2 where a mere search would still pass. The
    // names are held in a local so that both iterators belong to one container.
    static long CountOf(const std::string& name)
    {
        const auto names = RootNames();
        return std::count(names.begin(), names.end(), name);
    }
};
} // namespace

TEST_F(SceneLoadingTest, PathsWithAndWithoutTheExtensionInAnyCaseReachOneLoaderAndOneBundle)
{
    auto first = AssetBunldleSceneLoader::Load("Levels/Forest", Mode::Async);
    ASSERT_NE(first, nullptr);
    // The extension is appended and the spelling of the request is kept.
    EXPECT_EQ(first->Url(), "Levels/Forest.scene");
    EXPECT_EQ(first->SceneName(), "Forest");
    // Each of these asks for Sync and additive, yet gets the unfinished Async loader, whose
    // settings do not change.
    for (const char* path :
         {"levels/forest.scene", "LEVELS/FOREST.SCENE", "levels\\Forest.Scene", "levels/forest"})
        EXPECT_EQ(AssetBunldleSceneLoader::Load(path, Mode::Sync, true), first) << path;
    EXPECT_EQ(first->Mode(), Mode::Async);
    EXPECT_FALSE(first->IsAdditive()) << "the first request's settings stand";
    EXPECT_EQ(first->LoaderBridge(), Registered<AssetBundleLoader>("levels/forest.scene"));
    EXPECT_EQ(first->LoaderBridge()->DepLoaders()->at(0)->Url(), "shared/ground");

    // A path whose file name merely contains ".scene" still gets the extension.
    auto odd = AssetBunldleSceneLoader::Load("levels/old.scene.bak", Mode::Async);
    // Only an extension at the very end counts. The path ends in ".bak", so ".scene" is added, and
    // the scene name drops just that last part again.
    EXPECT_EQ(odd->Url(), "levels/old.scene.bak.scene");
    EXPECT_EQ(odd->SceneName(), "old.scene.bak");
    // No bundle is stored for the odd path, so that loader only has to complete; success is asked
    // of the first one alone.
    ASSERT_TRUE(RunFramesUntil([&] { return first->IsCompleted() && odd->IsCompleted(); }));
    EXPECT_TRUE(first->IsSuccess());
}

TEST_F(SceneLoadingTest, TheSceneNameKeepsTheFirstRequestsLetterCase)
{
    auto loader = AssetBunldleSceneLoader::Load("levels/FOREST.scene", Mode::Sync);
    EXPECT_EQ(loader->SceneName(), "FOREST");
    // The lower-case request finds the existing loader, so its own spelling has no effect on the
    // scene name.
    EXPECT_EQ(AssetBunldleSceneLoader::Load("levels/forest", Mode::Sync)->SceneName(), "FOREST");
    ASSERT_TRUE(loader->IsSuccess()) << "the engine finds scenes whatever their case";
    EXPECT_THAT(RootNames(), Contains("Tree"));
}

TEST_F(SceneLoadingTest, SyncLoadCompletesInTheCallAndSingleReplacesWhatIsNotPersistent)
{
    int calls = 0;
    auto loader = AssetBunldleSceneLoader::Load("levels/forest", Mode::Sync, false,
                                                [&](const std::shared_ptr<ILoader>&) { ++calls; });
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(loader->IsSuccess());
    // The result is the bundle loader, not a scene object. The cast only brings both sides to the
    // same pointer type.
    EXPECT_EQ(loader->ResultObject(), std::static_pointer_cast<void>(loader->LoaderBridge()));
    EXPECT_THAT(RootNames(), Not(Contains("OldLevel")));
    EXPECT_THAT(RootNames(), Contains("AppBridge")) << "the bridge is persistent";
    EXPECT_EQ(CountOf("Tree"), 1);

    // The scene from the single load above is now the one that must survive.
    auto cave = AssetBunldleSceneLoader::Load("levels/cave", Mode::Sync, true);
    ASSERT_TRUE(cave->IsSuccess());
    EXPECT_EQ(CountOf("Tree"), 1) << "additive keeps the loaded scene";
    EXPECT_EQ(CountOf("Rock"), 1);
}

TEST_F(SceneLoadingTest, LoadSceneAsyncReportsSuccessOnceTheSceneIsBuiltAndASecondLoadAtOnce)
{
    std::vector<bool> reports;
    LoadUtils::LoadSceneAsync(
        "levels/forest", [&](bool ok) { reports.push_back(ok); }, true);
    // Nothing may be reported inside the call, even though the bundle is in the store.
    EXPECT_TRUE(reports.empty());
    ASSERT_TRUE(RunFramesUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(CountOf("Tree"), 1) << "built by the time success is reported";
    EXPECT_EQ(CountOf("OldLevel"), 1) << "additive";

    // Two seconds stay below the 3 s after which the first loader would lose its creation
    // reference, so it is still there to answer.
    Seconds(2.0);
    LoadUtils::LoadSceneAsync("Levels/Forest.scene", [&](bool ok) { reports.push_back(ok); });
    EXPECT_EQ(reports, (std::vector<bool>{true, true})) << "at once, from the same loader";
    // A second build would need some frames to show, so the count is taken only after a few have
    // passed.
    for (int frame = 0; frame < 5; ++frame)
        Frame();
    EXPECT_EQ(CountOf("Tree"), 1) << "not loaded again";
}

TEST_F(SceneLoadingTest, AnEmptyPathReportsFalseAtOnceAndMakesNoLoader)
{
    int calls = 0;
    // An empty path gives a null loader and leaves the callback uncalled, so callers of Load must
    // test the result. LoadSceneAsync turns the same case into a report of false.
    EXPECT_EQ(AssetBunldleSceneLoader::Load("", Mode::Async, false, [&](const auto&) { ++calls; }), nullptr);
    EXPECT_EQ(calls, 0);
    std::vector<bool> reports;
    LoadUtils::LoadSceneAsync("", [&](bool ok) { reports.push_back(ok); });
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u);
}

TEST_F(SceneLoadingTest, AFailedSceneBundleLogsOnceReportsFalseAndGivesItsReferenceBackOnce)
{
    std::vector<bool> reports;
    LoadUtils::LoadSceneAsync("levels/missing", [&](bool ok) { reports.push_back(ok); });
    ASSERT_TRUE(RunFramesUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_EQ(Errors(),
              (std::vector<std::string>{
                  "BytesLoader.CoLoad resPathType is Invalid",
                  "AssetBundleLoader.LoadAssetBundle -> error load assetBundle bytes: [" +
                      std::to_string(Key("levels/missing.scene")) + "]levels/missing.scene",
                  "AssetBunldleSceneLoader -> StartAssetBunldleSceneLoader load scene assetbundle error: "
                  "levels/missing.scene"}));

    // Gets hold of the scene loader that has already failed, since LoadSceneAsync does not hand it
    // out.
    auto scene = AssetBunldleSceneLoader::Load("levels/missing", Mode::Async);
    auto bundle = Registered<AssetBundleLoader>("levels/missing.scene");
    // The reference on the bundle was given back at the failure and the pointer cleared, so
    // disposal finds nothing left to release.
    EXPECT_EQ(scene->LoaderBridge(), nullptr);
    EXPECT_EQ(bundle->RefCount(), 1) << "only its creation reference";

    // Both go at the first pass after their automatic release; the scene loader's disposal
    // gives back nothing more.
    Log->Clear();
    Seconds(3.1);
    // One pass is enough for both, because the scene loader no longer holds the bundle. After a
    // successful load the bundle goes one pass later.
    CollectOnce();
    EXPECT_TRUE(scene->IsDisposed());
    EXPECT_TRUE(bundle->IsDisposed());
    EXPECT_EQ(Log->Count(), 0u);
}

// Once the scene's bundle loaded, the scene loader succeeds: the engine's own outcome of the
// scene load is not looked at. A bundle whose scene the engine cannot find (its scene is named
// otherwise than its file) logs the engine's error, and the wait for the engine still ends.
TEST_F(SceneLoadingTest, ASceneTheEngineCannotLoadStillReportsSuccessOnceItsBundleLoaded)
{
    // The scene name is taken from the path, "misnamed", while the bundle holds only "Elsewhere",
    // so the bundle loads and the engine's search fails.
    PutBundle("levels/misnamed.scene", SceneBundle("Elsewhere", {"Stone"}));
    for (const Mode mode : {Mode::Async, Mode::Sync})
    {
        Log->Clear();
        const std::string path = mode == Mode::Async ? "levels/misnamed" : "levels/misnamed.scene";
        std::vector<bool> reports;
        if (mode == Mode::Async)
            LoadUtils::LoadSceneAsync(path, [&](bool ok) { reports.push_back(ok); });
        else
            AssetBunldleSceneLoader::Load(
                path, Mode::Sync, false, [&](const auto& loader) { reports.push_back(loader->IsSuccess()); });
        ASSERT_TRUE(RunFramesUntil([&] { return !reports.empty(); })) << static_cast<int>(mode);
        EXPECT_EQ(reports, std::vector<bool>{true}) << static_cast<int>(mode);
        EXPECT_EQ(CountOf("Stone"), 0);
        EXPECT_THAT(
            Log->Texts(LogLevel::Error),
            Contains(testing::HasSubstr("SceneLoader: no loaded scene bundle holds the scene 'misnamed'")))
            << static_cast<int>(mode);
        // Both spellings lead to the same loader, so without this the Sync round would get the
        // finished Async one, and the engine's error would not be logged again after the Clear.
        LoaderPrivate::DisposeAll();
    }
}

TEST_F(SceneLoadingTest, CoLoadSceneEndsWhenTheSceneLoaderHasCompleted)
{
    bool ended = false;
    // The flag is passed as a parameter and not captured: a coroutine keeps its parameters in its
    // own frame, whereas captures would die with the temporary lambda while the task is still
    // waiting.
    bridge->StartTask(
        [](bool& done) -> Platform::FrameTask
        {
            co_await LoadUtils::CoLoadScene("levels/cave", true);
            done = true;
        }(ended));
    EXPECT_FALSE(ended);
    ASSERT_TRUE(RunFramesUntil([&] { return ended; }));
    EXPECT_TRUE(AssetBunldleSceneLoader::Load("levels/cave")->IsSuccess());
    EXPECT_EQ(CountOf("Rock"), 1);
}

TEST_F(SceneLoadingTest, ACollectedSceneLoaderReleasesItsBundleWhichIsUnloadedAPassLaterKeepingTheScene)
{
    auto loader = AssetBunldleSceneLoader::Load("levels/cave", Mode::Sync, true);
    ASSERT_TRUE(loader->IsSuccess());
    // Taken before the collection, since the scene loader clears its pointer when it is disposed.
    const auto bundleLoader = loader->LoaderBridge();
    const auto bundle = bundleLoader->Bundle();
    // The creation reference and the scene loader's own.
    EXPECT_EQ(bundleLoader->RefCount(), 2);

    Seconds(3.1);
    CollectOnce();
    EXPECT_TRUE(loader->IsDisposed());
    EXPECT_EQ(loader->LoaderBridge(), nullptr);
    EXPECT_FALSE(bundleLoader->IsDisposed());
    // The first pass brought the count to zero, 2 - 1 - 1 = 0, by disposing the scene loader; only
    // the next one disposes the bundle loader.
    CollectOnce();
    EXPECT_TRUE(bundleLoader->IsDisposed());
    EXPECT_TRUE(bundle->IsDestroyed());
    EXPECT_TRUE(Platform::AssetBundle::LoadedSceneBundles().empty());
    EXPECT_EQ(CountOf("Rock"), 1) << "the loaded scene stays";
}
