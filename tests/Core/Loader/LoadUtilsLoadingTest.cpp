// The loading facade over real bundles: Sync loads, LoadAssetAsync, the frame-task loads and
// their pools, resource pools giving their references back, and the UI kit's image loader and
// package kinds built on them.
#include "BundleStoreFixture.h"
#include "appbridge/Loader/AssetBundleFileLoader.h"
#include "appbridge/Loader/CustomLoader.h"
#include "appbridge/Loader/UIPackage.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Platform/UiKit/UiImageLoader.h"
#include "appbridge/Platform/UiKit/UiPackage.h"
#include "appbridge/Utils/LoadUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace LoaderTests;
using Platform::LogLevel;
using Mode = LoadUtils::LoaderMode;
using Pool = LoadUtils::ResourcePool;
using AssetList = std::vector<std::shared_ptr<Platform::Object>>;

namespace
{
// Every test starts from the same store: three text bundles, one texture bundle and one raw file
// that is not a bundle. The file list is published after all five are in place. A file that a test
// adds later is therefore not covered by that call.
class LoadUtilsLoadingTest : public BundleStoreFixture
{
protected:
    LoadUtilsLoadingTest()
    {
        PutBundle("ui/a.txt", TextBundle("a", "A"));
        PutBundle("ui/b.txt", TextBundle("b", "B"));
        PutBundle("ui/c.txt", TextBundle("c", "C"));
        PutBundle("ui/star.png", TextureBundle("star"));
        TestSupport::WriteText(StoredFile("data/table.bytes"), "raw bytes");
        PublishFileList();
    }

    static std::string TextOf(const std::shared_ptr<Platform::Object>& asset)
    {
        auto text = std::dynamic_pointer_cast<Platform::TextAsset>(asset);
        return text ? std::string(text->Text()) : "<none>";
    }
    static std::string TextOf(const Platform::SharedBytes& bytes)
    {
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
    }
    /// Starts a frame task of the facade on the bridge.
    void Start(Platform::FrameTask task) { bridge->StartTask(std::move(task)); }
};
} // namespace

TEST_F(LoadUtilsLoadingTest, SyncLoadsReturnTheResultAndAddTheLoaderToThePool)
{
    auto pool = std::make_shared<Pool>();
    // The file was stored as "data/table.bytes"; asking with capitals checks that the lookup
    // ignores case.
    EXPECT_EQ(TextOf(LoadUtils::LoadBytes("Data/Table.bytes", pool)), "raw bytes");
    EXPECT_EQ(TextOf(LoadUtils::LoadAsset("ui/a.txt", pool)), "A");
    // A null pool is allowed: the asset is still returned, but no pool entry is made. The loader
    // from the line above is reused, so asking for a texture here still yields the text asset.
    EXPECT_EQ(
        TextOf(LoadUtils::LoadAsset("ui/a.txt", nullptr, Platform::TypeRegistry::Of<Platform::Texture>())),
        "A")
        << "the first request's forced type (none) stands for the loader already there";
    // Two entries from three successful loads, because the one without a pool adds nothing.
    // Entries keep request order, so index 0 is the raw file's loader, with one reference from its
    // creation and one from the pool.
    ASSERT_EQ(pool->Loaders().size(), 2u);
    EXPECT_EQ(pool->Loaders()[0]->RefCount(), 2);
    EXPECT_EQ(LoadUtils::LoadBytes("data/missing", pool), nullptr);
    EXPECT_EQ(LoadUtils::LoadAsset("ui/missing", pool), nullptr);
    EXPECT_EQ(pool->Loaders().size(), 2u) << "failures are not added";
}

TEST_F(LoadUtilsLoadingTest, LoadBytesWhileTheSamePathLoadsAsyncReturnsNullAtOnce)
{
    // With the workers held and no frame run, the async load is still pending when the Sync
    // request below arrives. Without the hold the outcome would depend on thread timing.
    HoldWorkers();
    auto async = BytesLoader::Load("data/table.bytes", Mode::Async);
    auto pool = std::make_shared<Pool>();
    // The Sync request meets a loader that is still in progress and neither waits for it nor
    // starts a second read. It returns null and leaves the pool empty; the same call succeeds at
    // the end, once that loader has completed.
    EXPECT_EQ(LoadUtils::LoadBytes("data/table.bytes", pool), nullptr);
    EXPECT_TRUE(pool->Loaders().empty());
    ASSERT_TRUE(ReleaseWorkers());
    ASSERT_TRUE(RunFramesUntil([&] { return async->IsCompleted(); }));
    EXPECT_EQ(TextOf(LoadUtils::LoadBytes("data/table.bytes", pool)), "raw bytes");
}

TEST_F(LoadUtilsLoadingTest, LoadAssetAsyncWithAnEmptyPathCallsBackWithNullBeforeReturning)
{
    int calls = 0;
    // An empty path creates no loader, so callers must expect a null return here even though their
    // callback has already run.
    const auto loader = LoadUtils::LoadAssetAsync("",
                                                  [&](const std::shared_ptr<Platform::Object>& asset)
                                                  {
                                                      ++calls;
                                                      EXPECT_EQ(asset, nullptr);
                                                  });
    EXPECT_EQ(loader, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u);
}

TEST_F(LoadUtilsLoadingTest, LoadAssetAsyncCallsBackLaterOrAtOnceWhenLoadedAndAddsToThePoolOnce)
{
    auto pool = std::make_shared<Pool>();
    std::vector<std::string> got;
    const auto record = [&](const std::shared_ptr<Platform::Object>& asset) { got.push_back(TextOf(asset)); };

    const auto loader = LoadUtils::LoadAssetAsync("ui/b.txt", record, pool);
    // The callback of a fresh load never runs inside the call. It has run by the time frames show
    // the loader completed, so the check after the wait needs no extra frame.
    EXPECT_TRUE(got.empty());
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    EXPECT_EQ(got, std::vector<std::string>{"B"});

    // The path differs in case only, so the finished loader is found and returned, and the
    // callback runs inside this call. Callers must cope with both timings.
    const auto again = LoadUtils::LoadAssetAsync("UI/B.txt", record, pool);
    EXPECT_EQ(again, loader);
    EXPECT_EQ(got, (std::vector<std::string>{"B", "B"})) << "called before returning";
    // The pool keeps duplicates on purpose of counting: each request took its own reference, so
    // each needs its own entry to be given back later.
    EXPECT_EQ(pool->Loaders(), (std::vector<std::shared_ptr<ILoader>>{loader, loader})) << "once per request";

    // No pool is passed, and a failed load still calls back, with null, so a caller waiting on its
    // callback is not left hanging.
    auto failed = LoadUtils::LoadAssetAsync("ui/missing", record);
    ASSERT_TRUE(RunFramesUntil([&] { return failed->IsCompleted(); }));
    EXPECT_EQ(got.back(), "<none>");
}

TEST_F(LoadUtilsLoadingTest, CoLoadAssetAndCoLoadBytesHandTheResultOrNullAndFillThePool)
{
    auto pool = std::make_shared<Pool>();
    std::vector<std::string> got;
    // Four tasks run side by side, two that succeed and two that fail. Their finishing order is
    // not fixed, which is why the results are compared without regard to order; the failures add
    // nothing to the pool, leaving two entries.
    Start(LoadUtils::CoLoadAsset(
        "ui/c.txt", [&](const auto& asset) { got.push_back(TextOf(asset)); }, pool));
    Start(LoadUtils::CoLoadAsset(
        "ui/none", [&](const auto& asset) { got.push_back(TextOf(asset)); }, pool));
    Start(LoadUtils::CoLoadBytes(
        "data/table.bytes", [&](const auto& bytes) { got.push_back(TextOf(bytes)); }, pool));
    Start(LoadUtils::CoLoadBytes(
        "data/none", [&](const auto& bytes) { got.push_back(TextOf(bytes)); }, pool));
    ASSERT_TRUE(RunFramesUntil([&] { return got.size() == 4; }));
    EXPECT_THAT(got, testing::UnorderedElementsAre("C", "raw bytes", "<none>", "<none>"));
    EXPECT_EQ(pool->Loaders().size(), 2u);
}

TEST_F(LoadUtilsLoadingTest, CoLoadAssetWithoutACallbackFaultsInTheTaskAfterThePoolTookItsReference)
{
    auto pool = std::make_shared<Pool>();
    Start(LoadUtils::CoLoadAsset("ui/c.txt", {}, pool));
    // There is no callback to wait for, so the pool's new entry is the signal. The error is
    // checked without a further frame, which means the fault must be logged in the same frame in
    // which the pool takes its reference.
    ASSERT_TRUE(RunFramesUntil([&] { return !pool->Loaders().empty(); }));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "LoadUtils.CoLoadAsset: the callback is required"));
}

namespace
{
// One list request and its outcome. PoolEntries counts successful slots, not distinct loaders, so
// a path given twice counts twice.
struct ListCase
{
    const char* Name;
    std::vector<std::string> Paths;
    std::vector<std::string> Expected; // "<none>" for a null slot
    std::size_t PoolEntries;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListCase. Failure messages then show the case name instead of a dump of the struct.
void PrintTo(const ListCase& c, std::ostream* out)
{
    *out << c.Name;
}

// The base fixture already brings in testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CoLoadAssetListTest : public LoadUtilsLoadingTest, public ::testing::WithParamInterface<ListCase>
{
};
} // namespace

TEST_P(CoLoadAssetListTest, DeliversOneSlotPerPathInOrder)
{
    const ListCase& c = GetParam();
    auto pool = std::make_shared<Pool>();
    // The optional separates "not called yet" from "called with an empty list", which a plain
    // vector could not do.
    std::optional<AssetList> result;
    Start(LoadUtils::CoLoadAssetList(
        c.Paths, [&](const AssetList& assets) { result = assets; }, pool));
    // This has to be checked before any frame runs: starting the task executes its first step, and
    // an empty list must be delivered there.
    if (c.Paths.empty())
    {
        ASSERT_TRUE(result.has_value()) << "an empty list calls back in the first step";
    }
    ASSERT_TRUE(RunFramesUntil([&] { return result.has_value(); }));
    std::vector<std::string> texts;
    for (const auto& asset : *result)
        texts.push_back(TextOf(asset));
    EXPECT_EQ(texts, c.Expected);
    EXPECT_EQ(pool->Loaders().size(), c.PoolEntries);
    for (std::size_t i = 1; i < c.Paths.size(); ++i)
        if (c.Paths[i] == c.Paths[0])
        {
            EXPECT_EQ((*result)[i], (*result)[0]) << "the same asset in both slots";
        }
}

// In the second case the missing middle path keeps its slot as null, so "C" stays at index 2 while
// the pool gets 2 entries for 3 paths. The names become part of the test names, so they may hold
// only letters and digits.
INSTANTIATE_TEST_SUITE_P(Lists, CoLoadAssetListTest,
                         ::testing::Values(ListCase{"Empty", {}, {}, 0},
                                           ListCase{"FailureInTheMiddle",
                                                    {"ui/a.txt", "ui/missing", "ui/c.txt"},
                                                    {"A", "<none>", "C"},
                                                    2},
                                           ListCase{"OnePathTwice", {"ui/b.txt", "ui/B.TXT"}, {"B", "B"}, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LoadUtilsLoadingTest, FreeAllGivesBackEveryReferenceAndTheLoaderIsCollectedAtTheNextPass)
{
    auto pool = std::make_shared<Pool>();
    // Unlike CoLoadAsset, this call accepts an empty callback.
    auto loader = LoadUtils::LoadAssetAsync("ui/a.txt", {}, pool);
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    LoadUtils::LoadAssetAsync("ui/a.txt", {}, pool);
    // One reference from creation plus one for each of the two pooled requests. The collection
    // pass after 3.1 virtual seconds gives back the creation reference, 3 to 2, and the pool's two
    // keep the loader alive.
    EXPECT_EQ(loader->RefCount(), 3);
    Seconds(3.1);
    CollectOnce();
    EXPECT_FALSE(loader->IsDisposed()) << "the pool holds it";
    EXPECT_EQ(loader->RefCount(), 2);

    // Releasing both entries takes the count from 2 to 0, but that merely marks the loader as
    // ready; the disposal itself waits for the next collection pass.
    pool->FreeAll();
    EXPECT_TRUE(pool->Loaders().empty());
    EXPECT_EQ(loader->RefCount(), 0);
    EXPECT_TRUE(loader->IsReadyDisposed());
    CollectOnce();
    EXPECT_TRUE(loader->IsDisposed());
    pool.reset(); // emptied: destroying it releases nothing more
    EXPECT_EQ(Log->Count(), 0u);
}

TEST_F(LoadUtilsLoadingTest, DestroyingAPoolGivesBackWhatItHolds)
{
    auto pool = std::make_shared<Pool>();
    auto asset = AssetBundleFileLoader::Load("ui/b.txt", Mode::Sync);
    // The pool takes a reference of its own on each add, even for a loader it already holds: 1
    // from creation plus 2 makes 3. Destroying the pool gives back its two and leaves the creation
    // reference.
    pool->AddLoader(asset);
    pool->AddLoader(asset);
    EXPECT_EQ(asset->RefCount(), 3);
    pool.reset();
    EXPECT_EQ(asset->RefCount(), 1);
}

// ---- The UI kit ---------------------------------------------------------------------------

namespace
{
class UiKitLoadingTest : public LoadUtilsLoadingTest
{
protected:
    UiKitLoadingTest()
    {
        CustomLoader::RegisterExtension();
        UIPackage::RegisterFactory();
    }
    ~UiKitLoadingTest() override
    {
        // The kit's registrations are static and would outlast the test, so both are set back to
        // empty. This body runs before the base fixtures' destructors, so the packages give back
        // their loaders while the base is still intact.
        Platform::UiPackage::RemoveAllPackages();
        Platform::UiImageLoader::SetLoaderExtension({});
        Platform::UiPackage::SetPackageFactory({});
    }
};
} // namespace

TEST_F(UiKitLoadingTest, ImageLoaderShowsATextureAssetAndHoldsItsLoaderUntilFreed)
{
    auto image = Platform::UiImageLoader::Create();
    auto* custom = dynamic_cast<CustomLoader*>(image.get());
    ASSERT_NE(custom, nullptr);

    image->SetUrl("ui/star.png");
    // The loader is there as soon as SetUrl returns, although the texture arrives in a later
    // frame. The local copy taken next keeps it readable after Clear makes the image loader drop
    // it.
    ASSERT_NE(custom->Loader(), nullptr);
    const auto loader = custom->Loader();
    EXPECT_EQ(loader->RefCount(), 2) << "creation and the image loader's";
    // Waiting for failure as well ends the wait early on a failed load instead of running until
    // the limit.
    ASSERT_TRUE(RunFramesUntil([&] { return image->ShownTexture() != nullptr || image->LoadFailed(); }));
    const auto texture = image->ShownTexture();
    ASSERT_NE(texture, nullptr);
    // The kit shows the very object the loader produced, not a copy. Showing it counts as one use,
    // which Clear gives back together with the loader reference.
    EXPECT_EQ(texture->NativeTexture(), std::static_pointer_cast<Platform::Object>(loader->ResultObject()));
    EXPECT_EQ(texture->UseCount(), 1);

    image->Clear();
    EXPECT_EQ(texture->UseCount(), 0);
    EXPECT_EQ(custom->Loader(), nullptr);
    EXPECT_EQ(loader->RefCount(), 1);

    // An asset that is not a texture is a failed load for the kit.
    image->SetUrl("ui/a.txt");
    ASSERT_TRUE(RunFramesUntil([&] { return image->LoadFailed(); }));
    EXPECT_EQ(image->ShownTexture(), nullptr);
}

TEST_F(UiKitLoadingTest, ImageLoaderDroppedBeforeItsTextureArrivesIsLeftAlone)
{
    auto image = Platform::UiImageLoader::Create();
    image->SetUrl("ui/star.png");
    // A second request for the same path shares the pending loader, so the test can still follow
    // the load after the image loader is gone. Completing it then exercises the completion path
    // with its receiver already destroyed.
    auto loader = AssetBundleFileLoader::Load("ui/star.png", Mode::Async);
    image.reset();
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    EXPECT_TRUE(loader->IsSuccess());
}

TEST_F(UiKitLoadingTest, PackageIsThePoolOfItsLoadsAndGivesThemBackWhenRemoved)
{
    auto package = std::dynamic_pointer_cast<UIPackage>(Platform::UiPackage::AddPackage("Main"));
    ASSERT_NE(package, nullptr);
    // The package itself is passed as the pool, so the load's second reference belongs to it.
    auto loader = LoadUtils::LoadAssetAsync("ui/c.txt", {}, package);
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    EXPECT_EQ(package->Loaders().size(), 1u);
    EXPECT_EQ(loader->RefCount(), 2);
    package.reset();
    // The local pointer was dropped first, so it cannot keep the package alive past its removal.
    // What remains is the creation reference.
    Platform::UiPackage::RemovePackage("Main");
    EXPECT_EQ(loader->RefCount(), 1);
}

// Nothing registers the kinds or creates the bundle scrambler in a host: the engine's
// start-up hooks do. Checked in a fresh process, where no test has done it by hand.
TEST(LoaderStartupTest, TheEngineStartCreatesTheBundleScramblerAndRegistersTheUiKinds)
{
    // The "threadsafe" style runs the test binary again for the child instead of merely forking,
    // so registrations made by earlier tests in this process are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the scrambler and the image kind were absent before the hooks
    // and everything is present after them. Comparing against two seeds shows that the scrambler
    // uses the bundle seed and not the default file seed. _Exit ends the child without running
    // static destructors or exit handlers.
    EXPECT_EXIT(
        {
            const bool before =
                AssetBundleLoader::m_E == nullptr &&
                dynamic_cast<CustomLoader*>(Platform::UiImageLoader::Create().get()) == nullptr;
            Platform::Engine::RunStartupHooks();
            const bool scrambler =
                AssetBundleLoader::m_E &&
                AssetBundleLoader::m_E->Keys() ==
                    EncryptionUtils::XOR(Platform::ScramblerSeeds::AssetBundleSeed()).Keys() &&
                AssetBundleLoader::m_E->Keys() !=
                    EncryptionUtils::XOR(Platform::ScramblerSeeds::DefaultFileSeed()).Keys();
            const bool kinds =
                dynamic_cast<CustomLoader*>(Platform::UiImageLoader::Create().get()) != nullptr &&
                std::dynamic_pointer_cast<UIPackage>(Platform::UiPackage::AddPackage("p")) != nullptr;
            std::_Exit(before && scrambler && kinds ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
