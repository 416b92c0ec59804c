// Bundle and asset loaders over real scrambled bundles in a store with a file list: the
// dependency order and references, sharing, Sync loads inside and after the call, the asset
// name rule, scene bundles, failures with their log lines, disposal, and the reference an
// asset loader never gives back.
#include "appbridge/Loader/AssetBundleLoader.h"

#include "BundleStoreFixture.h"
#include "appbridge/Loader/AssetBundleFileLoader.h"
#include "appbridge/Loader/CustomLoader.h"
#include "appbridge/Loader/UIPackage.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace LoaderTests;
using Platform::LogLevel;
using Mode = LoadUtils::LoaderMode;

namespace
{
// Drives the bundle and asset loaders through whole life cycles. A test writes its bundles and
// dependency list into the store, publishes the file list, starts a load and then steps frames
// until the loader completes. Registered finds a loader by path without starting one, so a test
// can look at a dependency or a bytes loader that the load made by itself. HoldWorkers and
// ReleaseWorkers freeze and free asynchronous reads, which makes half-finished states visible.
// Seconds(3.1) outlasts the automatic release of creation references, and CollectOnce then runs
// one disposal pass.
class AssetBundleLoaderTest : public BundleStoreFixture
{
protected:
    // Reads an asset through a cast that gives null both for a null asset and for one of another
    // type. Either way the placeholder comes back, so a wrong asset shows up as a failed text
    // comparison and not as a null access.
    std::string TextOf(const std::shared_ptr<Platform::Object>& asset)
    {
        auto text = std::dynamic_pointer_cast<Platform::TextAsset>(asset);
        return text ? std::string(text->Text()) : "<not a text asset>";
    }
    // The returned reference is to one static string that the next call overwrites. Callers join
    // it into their expected message at once and must not keep it or use two results in one
    // expression.
    const std::string& KeyText(const std::string& path)
    {
        static std::string text;
        text = std::to_string(Key(path));
        return text;
    }
};
} // namespace

TEST_F(AssetBundleLoaderTest, DependenciesAreRequestedInOrderHeldOnceEachAndTheBytesComeAfterBoth)
{
    PutBundle("deps/a.bundle", TextBundle("a"));
    PutBundle("deps/b.bundle", TextBundle("b"));
    PutBundle("ui/panel.prefab", TextBundle("panel", "panel text"));
    // The order of this list is what the checks on deps[0] and deps[1] rely on.
    SetDependencies("ui/panel.prefab", {"deps/a.bundle", "deps/b.bundle"});
    PublishFileList();

    // A is at hand; B's read waits behind the held workers.
    auto a = AssetBundleLoader::Load("deps/a.bundle", Mode::Sync);
    ASSERT_TRUE(a->IsSuccess());
    // Held only after A has loaded. From here B's read cannot finish, so the panel stays between
    // its first and second dependency for as long as the test wants to look.
    HoldWorkers();
    auto panel = AssetBundleLoader::Load("ui/panel.prefab", Mode::Async);
    ASSERT_TRUE(panel->DepLoaders().has_value());
    const auto& deps = *panel->DepLoaders();
    ASSERT_EQ(deps.size(), 2u);
    EXPECT_EQ(deps[0]->Url(), "deps/a.bundle");
    EXPECT_EQ(deps[1]->Url(), "deps/b.bundle");
    // Compares pointers: the panel took over the loader that the earlier Sync call made for A and
    // did not create a second one.
    EXPECT_EQ(deps[0], Registered<AssetBundleLoader>("deps/a.bundle"));
    // A's loader was created by the test's own call and B's by the panel, yet both stand at two,
    // so it makes no difference who asked first.
    for (const auto& dep : deps)
        EXPECT_EQ(dep->RefCount(), 2) << dep->Url() << ": its creation reference and the parent's";

    // While B's read is held the bundle's own bytes are never requested.
    for (int frame = 0; frame < 10; ++frame)
        Frame();
    EXPECT_FALSE(deps[1]->IsCompleted());
    // A null result means that no bytes loader was even created for the panel, which is stronger
    // than one that exists and waits.
    EXPECT_EQ(Registered<BytesLoader>("ui/panel.prefab"), nullptr);

    ASSERT_TRUE(ReleaseWorkers());
    // The order is checked on every evaluation of the condition, not just at the end, because once
    // everything has completed a bytes request made too early could no longer be told from a
    // correct one.
    ASSERT_TRUE(RunFramesUntil(
        [&]
        {
            // Never the bytes before B.
            EXPECT_TRUE(Registered<BytesLoader>("ui/panel.prefab") == nullptr || deps[1]->IsCompleted());
            return panel->IsCompleted();
        }));
    EXPECT_TRUE(deps[1]->IsSuccess());
    ASSERT_TRUE(panel->IsSuccess());
    EXPECT_EQ(TextOf(panel->Bundle()->LoadAsset("panel")), "panel text");
    EXPECT_EQ(Errors(), std::vector<std::string>{});
}

TEST_F(AssetBundleLoaderTest, AFailedDependencyIsNotTestedAndLogsItsOwnError)
{
    PutBundle("ui/panel.prefab", TextBundle("panel", "panel text"));
    // The dependency is listed but no bundle is stored under that path, so its loader fails while
    // the panel's own bytes are fine.
    SetDependencies("ui/panel.prefab", {"deps/missing"});
    PublishFileList();

    auto panel = AssetBundleLoader::Load("ui/panel.prefab", Mode::Sync);
    // The parent waits for its dependencies to finish, not to succeed, so it still delivers its
    // bundle.
    ASSERT_TRUE(panel->IsSuccess());
    EXPECT_FALSE(panel->DepLoaders()->at(0)->IsSuccess());
    // Both lines come from the dependency: first its bytes loader, then its bundle loader, which
    // prints the path's key in brackets before the path. The exact comparison shows that the panel
    // adds no line of its own.
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "BytesLoader.CoLoad resPathType is Invalid",
                            "AssetBundleLoader.LoadAssetBundle -> error load assetBundle bytes: [" +
                                KeyText("deps/missing") + "]deps/missing"}));
}

TEST_F(AssetBundleLoaderTest, BundlesSharingADependencyShareItsLoaderAndAreCollectedLevelByLevel)
{
    PutBundle("shared/atlas", TextureBundle("atlas"));
    PutBundle("ui/left", TextBundle("left"));
    PutBundle("ui/right", TextBundle("right"));
    SetDependencies("ui/left", {"shared/atlas"});
    SetDependencies("ui/right", {"Shared/Atlas"}); // the file list may spell it otherwise
    PublishFileList();

    auto left = AssetBundleLoader::Load("ui/left", Mode::Async);
    auto right = AssetBundleLoader::Load("ui/right", Mode::Async);
    auto atlas = Registered<AssetBundleLoader>("shared/atlas");
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(left->DepLoaders()->at(0), atlas);
    EXPECT_EQ(right->DepLoaders()->at(0), atlas);
    // One creation reference plus one from each parent: 1 + 1 + 1 = 3.
    EXPECT_EQ(atlas->RefCount(), 3);
    ASSERT_TRUE(RunFramesUntil([&] { return left->IsCompleted() && right->IsCompleted(); }));
    ASSERT_TRUE(left->IsSuccess() && right->IsSuccess() && atlas->IsSuccess());

    // An asset pushed into a bundle is destroyed with its loader.
    auto leftAsset = left->Bundle()->LoadAsset("left");
    left->PushLoadedAsset(leftAsset);
    // The bundles are kept in local pointers because their destruction is checked after the
    // loaders that owned them have been disposed.
    const auto leftBundle = left->Bundle();
    const auto atlasBundle = atlas->Bundle();

    // Nobody holds the two parents: their creation references go after 3 s, the next pass
    // disposes them (unloading their bundles, destroying what was pushed, releasing the
    // atlas), and the pass after that disposes the atlas.
    Seconds(3.1);
    // The atlas has lost its creation reference too, 3 - 1 = 2, and what is left belongs to the
    // two parents until a pass disposes them.
    EXPECT_EQ(atlas->RefCount(), 2);
    CollectOnce();
    EXPECT_TRUE(left->IsDisposed() && right->IsDisposed());
    EXPECT_TRUE(leftBundle->IsDestroyed());
    EXPECT_TRUE(leftAsset->IsDestroyed());
    EXPECT_FALSE(left->DepLoaders().has_value());
    EXPECT_FALSE(atlas->IsDisposed());
    // Both parents gave their reference back during this pass, 2 - 2 = 0, but reaching zero does
    // not dispose the atlas in the same pass.
    EXPECT_EQ(atlas->RefCount(), 0);
    EXPECT_FALSE(atlasBundle->IsDestroyed());
    CollectOnce();
    EXPECT_TRUE(atlas->IsDisposed());
    EXPECT_TRUE(atlasBundle->IsDestroyed());
    EXPECT_EQ(Log->Texts(LogLevel::Error), std::vector<std::string>{});
}

TEST_F(AssetBundleLoaderTest, SyncAssetLoadCompletesInsideLoadWhenEverythingIsAtHand)
{
    PutBundle("deps/font", TextBundle("font"));
    // Stored in mixed case while the dependency entry is in lower case, so the load succeeds with
    // its dependency only if paths are matched without regard to case.
    PutBundle("ui/Title.Prefab", TextBundle("title", "Title!"));
    SetDependencies("ui/title.prefab", {"deps/font"});
    PublishFileList();

    int calls = 0;
    auto loader = AssetBundleFileLoader::Load("ui/Title.Prefab", Mode::Sync,
                                              [&](const std::shared_ptr<ILoader>& done)
                                              {
                                                  ++calls;
                                                  EXPECT_TRUE(done->IsSuccess());
                                              });
    // No frame has been stepped yet, so the callback must have run inside Load, and just once.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(loader->IsSuccess());
    EXPECT_EQ(TextOf(loader->Asset()), "Title!");
    EXPECT_TRUE(Registered<AssetBundleLoader>("deps/font")->IsSuccess());
    EXPECT_EQ(Log->Count(), 0u);
}

TEST_F(AssetBundleLoaderTest, AsyncAssetLoadWaitsOneFrameEvenWhenEverythingIsAtHand)
{
    PutBundle("ui/title.prefab", TextBundle("title", "Title!"));
    PublishFileList();
    // Loading the bundle beforehand removes every wait except the one that the Async mode itself
    // adds.
    auto bundleLoader = AssetBundleLoader::Load("ui/title.prefab", Mode::Sync);
    // Taken and kept: an engine request for it is done at once from now on.
    const auto taken = bundleLoader->Bundle()->LoadAsset("title");
    ASSERT_NE(taken, nullptr);

    auto loader = AssetBundleFileLoader::Load("ui/title.prefab", Mode::Async);
    // Although bundle and asset are both ready, an Async caller gets its loader back unfinished.
    // Code that attaches itself after the call can rely on that.
    EXPECT_FALSE(loader->IsCompleted());
    Frame();
    ASSERT_TRUE(loader->IsSuccess());
    // The same object as the one taken before, not a second copy of the asset.
    EXPECT_EQ(loader->Asset(), taken);
}

TEST_F(AssetBundleLoaderTest, SyncAssetLoadCompletesLaterWhenADependencyIsStillLoadingAsync)
{
    PutBundle("deps/font", TextBundle("font"));
    PutBundle("ui/title.prefab", TextBundle("title", "Title!"));
    SetDependencies("ui/title.prefab", {"deps/font"});
    PublishFileList();

    // The workers must be held before the font is requested, or its read could finish before the
    // Sync load joins it.
    HoldWorkers();
    auto font = AssetBundleLoader::Load("deps/font", Mode::Async);
    auto loader = AssetBundleFileLoader::Load("ui/title.prefab", Mode::Sync);
    // Sync mode cannot force an Async load that is already under way, so the call returns an
    // unfinished loader. Callers have to check completion even in Sync mode.
    EXPECT_FALSE(loader->IsCompleted());
    EXPECT_EQ(font->Mode(), Mode::Async) << "the unfinished loader is the one the Sync load gets";
    // A single frame was enough when everything was at hand. Here it changes nothing, because the
    // font's read is still held.
    Frame();
    EXPECT_FALSE(loader->IsCompleted());

    ASSERT_TRUE(ReleaseWorkers());
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    ASSERT_TRUE(loader->IsSuccess());
    EXPECT_EQ(TextOf(loader->Asset()), "Title!");
}

TEST_F(AssetBundleLoaderTest, PathsDifferingInCaseReachOneBundleLoaderAndTheAssetIsTheLowerCasedFileName)
{
    PutBundle("ui/icons/star.png", TextureBundle("star"));
    PublishFileList();

    auto upper = AssetBundleFileLoader::Load("UI/Icons/Star.PNG", Mode::Async);
    auto lower = AssetBundleFileLoader::Load("ui\\icons\\star.png", Mode::Async);
    // Letter case and the direction of the slashes are both ignored when a loader is looked up,
    // and this holds while the first request is still unfinished.
    EXPECT_EQ(upper, lower);
    ASSERT_TRUE(RunFramesUntil([&] { return upper->IsCompleted(); }));
    ASSERT_TRUE(upper->IsSuccess());
    EXPECT_NE(std::dynamic_pointer_cast<Platform::Texture>(upper->Asset()), nullptr);
    EXPECT_EQ(upper->BundleLoader(), AssetBundleLoader::Load("ui/icons/star.png", Mode::Sync));
    EXPECT_EQ(upper->BundleLoader()->Url(), "UI/Icons/Star.PNG") << "the first request's spelling";

    // The asset name rule: the file name after the last slash, up to its last dot.
    EXPECT_EQ(AssetBundleFileLoader::AssetNameOf("UI/Icons/Star.PNG"), "star");
    // The dot in the folder "a.b" plays no part, since the part after the last slash is taken
    // first. "Icon.Big.PNG" then loses only ".PNG", which leaves "icon.big".
    EXPECT_EQ(AssetBundleFileLoader::AssetNameOf("a.b/Icon.Big.PNG"), "icon.big");
    // With neither slash nor dot the whole path is the name.
    EXPECT_EQ(AssetBundleFileLoader::AssetNameOf("Root"), "root");
}

TEST_F(AssetBundleLoaderTest, AnAssetLoadersFirstReferenceOnItsBundleIsNeverGivenBack)
{
    PutBundle("ui/icons/star.png", TextureBundle("star"));
    PublishFileList();

    auto asset = AssetBundleFileLoader::Load("ui/icons/star.png", Mode::Async);
    ASSERT_TRUE(RunFramesUntil([&] { return asset->IsCompleted(); }));
    // Fetched now, because the test needs the bundle loader after the asset loader has been
    // disposed.
    const auto bundleLoader = asset->BundleLoader();
    EXPECT_EQ(bundleLoader->RefCount(), 3) << "creation, the first reference and the second";
    EXPECT_EQ(bundleLoader->LoadedAssets()->size(), 1u);

    // The asset loader goes; its second reference with it; the first stays, so the bundle
    // stays loaded and a new asset loader finds it and pushes the asset once more.
    Seconds(3.1);
    CollectOnce();
    EXPECT_TRUE(asset->IsDisposed());
    // Of the three references the creation one ran out by time and the second went with the asset
    // loader: 3 - 1 - 1 = 1.
    EXPECT_EQ(bundleLoader->RefCount(), 1);
    EXPECT_FALSE(bundleLoader->IsDisposed());
    EXPECT_FALSE(bundleLoader->Bundle()->IsDestroyed());

    auto again = AssetBundleFileLoader::Load("ui/icons/star.png", Mode::Sync);
    ASSERT_TRUE(again->IsSuccess());
    // The disposed loader is not handed out again, so the same path gets a new asset loader on top
    // of the old bundle loader.
    EXPECT_NE(again, asset);
    EXPECT_EQ(again->BundleLoader(), bundleLoader);
    // The remaining 1 plus the new asset loader's two references. No creation reference is added,
    // because the bundle loader already existed.
    EXPECT_EQ(bundleLoader->RefCount(), 3);
    EXPECT_EQ(bundleLoader->LoadedAssets()->size(), 2u);
    Seconds(3.1);
    CollectOnce();
    // The extra pass gives a bundle loader that had fallen to zero the chance to be disposed, so
    // finding it alive afterwards means something.
    CollectOnce();
    // The creation reference went in the first round, so this time only the second reference is
    // given back: 3 - 1 = 2.
    EXPECT_EQ(bundleLoader->RefCount(), 2) << "one never-given-back reference per asset loader";
    EXPECT_FALSE(bundleLoader->IsDisposed());
}

TEST_F(AssetBundleLoaderTest, SceneBundleYieldsTheBridgeAndPushesNothing)
{
    PutBundle("levels/forest.scene", SceneBundle("Forest", {"Tree"}));
    PublishFileList();

    for (Mode mode : {Mode::Sync, Mode::Async}) // the second finds the bundle loader of the first
    {
        auto loader = AssetBundleFileLoader::Load("levels/forest.scene", mode);
        ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
        ASSERT_TRUE(loader->IsSuccess());
        // A scene bundle has no asset to hand out, so the bridge object serves as the non-null
        // result. Success here means that the bundle is loaded, not the scene.
        EXPECT_EQ(loader->Asset(), bridge);
        EXPECT_EQ(loader->BundleLoader(), nullptr);
        // BundleLoader is null for a scene, so the bundle loader has to be looked up by its path.
        auto bundleLoader = AssetBundleLoader::Load("levels/forest.scene", mode);
        EXPECT_FALSE(bundleLoader->LoadedAssets().has_value());
        EXPECT_THAT(RootNames(), testing::Not(testing::Contains("Tree"))) << "no scene is loaded here";
        Seconds(3.1);
        CollectOnce();
        EXPECT_TRUE(loader->IsDisposed());
        // The count grows by one with each round: the first asset loader leaves 1, and the second,
        // on the same bundle loader, leaves 2.
        EXPECT_EQ(bundleLoader->RefCount(), mode == Mode::Sync ? 1 : 2)
            << "the first reference of each asset loader";
    }
    EXPECT_EQ(Log->Count(), 0u);
}

namespace
{
// One way of asking for an asset that the bundle cannot deliver: the name fits but the forced type
// does not, or the name itself is absent.
struct MissingAssetCase
{
    // Becomes part of the generated test name, so it has to be unique and made of letters and
    // digits.
    const char* Name;
    const char* Path; // the bundle holds the text asset "note"
    bool ForceTexture;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const MissingAssetCase& c, std::ostream* out)
{
    *out << c.Name;
}

class AssetBundleLoaderMissingAsset : public AssetBundleLoaderTest,
                                      public ::testing::WithParamInterface<MissingAssetCase>
{
};
} // namespace

TEST_P(AssetBundleLoaderMissingAsset, LogsAssetIsNullAndPushesTheNull)
{
    const MissingAssetCase& c = GetParam();
    PutBundle(c.Path, TextBundle("note"));
    PublishFileList();
    // A null type leaves the asset's type open, so in that case only the name decides.
    const auto* type = c.ForceTexture ? Platform::TypeRegistry::Of<Platform::Texture>() : nullptr;
    // Guards the forced case: with Texture unregistered the type would be null, the load would
    // find the text "note", and the test would fail for a misleading reason.
    ASSERT_TRUE(!c.ForceTexture || type != nullptr);

    for (Mode mode : {Mode::Sync, Mode::Async})
    {
        Log->Clear();
        auto loader = AssetBundleFileLoader::Load(c.Path, mode, {}, type);
        ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
        EXPECT_FALSE(loader->IsSuccess());
        EXPECT_EQ(loader->Asset(), nullptr);
        EXPECT_EQ(
            Log->Texts(LogLevel::Error),
            std::vector<std::string>{
                std::string("AssetBundleFileLoader.InitAssetBundleFileLoader -> asset is null: ") + c.Path});
        // The bundle itself loaded, so its loader is available although the asset loader failed;
        // the next check needs it to be non-null.
        ASSERT_NE(loader->BundleLoader(), nullptr);
        // The null takes a place in the list like a real asset, so code that walks the loaded
        // assets must expect null entries.
        EXPECT_EQ(loader->BundleLoader()->LoadedAssets()->back(), nullptr);
        Seconds(3.1);
        CollectOnce();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AssetBundleLoaderMissingAsset,
                         ::testing::Values(MissingAssetCase{"ForcedTypeTheAssetLacks", "docs/note.txt", true},
                                           MissingAssetCase{"NoAssetOfThatName", "docs/other.txt", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(AssetBundleLoaderTest, MissingBytesAndRefusedDataFailTheBundleAndTheAsset)
{
    // Unlike the missing paths below, this file exists and can be read; it is the making of a
    // bundle from its bytes that fails.
    TestSupport::WriteText(StoredFile("bad/garbage"), "not a bundle at all");
    PublishFileList();

    for (Mode mode : {Mode::Sync, Mode::Async})
    {
        Log->Clear();
        // Each mode needs its own path: nothing is collected in this loop, so a repeated path
        // would return the loader that had already failed.
        const std::string missing = mode == Mode::Sync ? "bad/missing-sync" : "bad/missing-async";
        auto asset = AssetBundleFileLoader::Load(missing, mode);
        ASSERT_TRUE(RunFramesUntil([&] { return asset->IsCompleted(); }));
        EXPECT_FALSE(asset->IsSuccess());
        EXPECT_FALSE(Registered<AssetBundleLoader>(missing)->IsSuccess());
        // The failure climbs three levels and each logs one line, in this order: bytes, bundle,
        // asset.
        EXPECT_EQ(
            Log->Texts(LogLevel::Error),
            (std::vector<std::string>{"BytesLoader.CoLoad resPathType is Invalid",
                                      "AssetBundleLoader.LoadAssetBundle -> error load assetBundle bytes: [" +
                                          KeyText(missing) + "]" + missing,
                                      "AssetBundleFileLoader.InitAssetBundleFileLoader -> load "
                                      "AssetBundleLoader failed when finished: " +
                                          missing}));
        EXPECT_EQ(Registered<AssetBundleLoader>(missing)->RefCount(), 1)
            << "no reference from the asset loader";
    }

    for (Mode mode : {Mode::Sync, Mode::Async})
    {
        Log->Clear();
        auto bundle = AssetBundleLoader::Load("bad/garbage", mode);
        ASSERT_TRUE(RunFramesUntil([&] { return bundle->IsCompleted(); }));
        EXPECT_FALSE(bundle->IsSuccess());
        EXPECT_EQ(Log->Texts(LogLevel::Error), std::vector<std::string>{})
            << "the engine's refusal is not an error here";
        // Here the path is reused, so the failed loader has to be released and collected before
        // the next mode asks for it.
        Seconds(3.1);
        CollectOnce();
    }
}

// Released to zero while its bundle is being made, the loader finishes without a result;
// the bundle it made is handed to nobody, so it is unloaded at once (and its scenes are no
// longer offered to the scene loader).
TEST_F(AssetBundleLoaderTest, ABundleMadeAfterItsLoaderWasReleasedToZeroIsUnloadedAtOnce)
{
    for (Mode mode : {Mode::Sync, Mode::Async})
    {
        Log->Clear();
        const std::string name = mode == Mode::Sync ? "sync" : "async";
        const std::string path = "levels/" + name + ".scene";
        PutBundle("deps/" + name, TextBundle(name));
        PutBundle(path, SceneBundle(name, {"Rock"}));
        SetDependencies(path, {"deps/" + name});
        PublishFileList();

        // The dependency (read on the workers, so that it can be held) completes first; the
        // release then happens before the bundle's bytes are read.
        std::shared_ptr<AssetBundleLoader> loader;
        HoldWorkers();
        // The callback uses loader by reference, and loader is still null at this point. The held
        // workers keep the dependency from completing until it has been assigned below.
        AssetBundleLoader::Load("deps/" + name, Mode::Async,
                                [&](const std::shared_ptr<ILoader>&) { loader->Release(); });
        loader = AssetBundleLoader::Load(path, mode);
        EXPECT_FALSE(loader->IsCompleted());
        // Seen at completion, while the loader's own task still holds what it made.
        std::size_t sceneBundlesAtCompletion = 99;
        // The start value 99 cannot pass the later check for 0, so a callback that did not run is
        // noticed as well.
        loader->AddResultCallback(
            [&](const std::shared_ptr<ILoader>&)
            { sceneBundlesAtCompletion = Platform::AssetBundle::LoadedSceneBundles().size(); });
        ASSERT_TRUE(ReleaseWorkers());
        ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
        EXPECT_FALSE(loader->IsSuccess());
        EXPECT_EQ(loader->Bundle(), nullptr);
        EXPECT_EQ(sceneBundlesAtCompletion, 0u) << "unloaded before the loader finished";
        // Checked again after completion, so the scene bundle did not come back into the list
        // later.
        EXPECT_TRUE(Platform::AssetBundle::LoadedSceneBundles().empty());
        EXPECT_TRUE(
            Log->Contains(LogLevel::Error, "ILoader.OnFinish -> m_IsReadyDisposed is true url: " + path));
    }
}
