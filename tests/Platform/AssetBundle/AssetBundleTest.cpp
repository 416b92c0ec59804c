#include "appbridge/Platform/AssetBundle/AssetBundle.h"

#include "BundleSamples.h"
#include "Support/EngineFixture.h"
#include "TestComponents.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Render/PngEncoder.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace Platform;
using BundleFormat::AssetType;

namespace
{
Bytes Gradient(int width, int height)
{
    Bytes rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c : {x * 255 / width, y * 255 / height, (x ^ y) & 0xFF, 200})
                rgba.push_back(static_cast<std::uint8_t>(c));
    return rgba;
}

Bytes ContentBundle()
{
    BundleWriter writer;
    writer.AddAsset("hero", AssetType::Texture, AssetEncoding::EncodeTexture(8, 4, Gradient(8, 4)));
    writer.AddAsset("strings", AssetType::Text, BundleSamples::TextBytes("hello=Hello"));
    writer.AddAsset(
        "window", AssetType::ObjectTemplate,
        TemplateBinary::EncodeTemplate(
            TemplateJson::ParseTemplate(
                R"({"name":"Window","components":[{"type":"AssetTests::Spinner","properties":{"speed":3}}]})")
                .Root));
    return writer.Build();
}

// Runs frames until `operation` is done; the number of frames it took.
int FramesUntilDone(const AsyncOperation& operation, int limit = 600)
{
    int frames = 0;
    while (!operation.IsDone() && frames < limit)
    {
        Platform::Engine::RunFrame();
        ++frames;
        // Worker threads do the work; the virtual clock does not wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frames;
}

class AssetBundleTest : public TestSupport::EngineFixture
{
};
} // namespace

TEST_F(AssetBundleTest, LoadsAssetsByNameAndTypeAndHandsOutOneObjectPerAsset)
{
    auto bundle = AssetBundle::LoadFromMemory(ContentBundle());
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->HoldsScenes());
    EXPECT_EQ(bundle->AssetNames(), (std::vector<std::string>{"hero", "strings", "window"}));

    auto texture = std::dynamic_pointer_cast<Texture>(bundle->LoadAsset("Hero"));
    ASSERT_TRUE(texture) << "names compare lower-cased";
    EXPECT_EQ(texture->Width(), 8);
    EXPECT_EQ(texture->Height(), 4);
    EXPECT_TRUE(std::equal(texture->Rgba().begin(), texture->Rgba().end(), Gradient(8, 4).begin()));
    EXPECT_EQ(texture->Name(), "hero");
    EXPECT_EQ(bundle->LoadAsset("hero"), texture) << "the same asset while it lives";

    EXPECT_TRUE(bundle->LoadAsset("hero", TypeRegistry::Of<Texture>()));
    EXPECT_TRUE(bundle->LoadAsset("hero", TypeRegistry::Of<Asset>())) << "a base type matches";
    EXPECT_FALSE(bundle->LoadAsset("hero", TypeRegistry::Of<TextAsset>())) << "a type the asset lacks";
    EXPECT_FALSE(bundle->LoadAsset("nothing"));
    auto text = std::dynamic_pointer_cast<TextAsset>(bundle->LoadAsset("strings"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "hello=Hello");

    auto window = std::dynamic_pointer_cast<ObjectTemplate>(bundle->LoadAsset("window"));
    ASSERT_TRUE(window);
    auto instance = window->Instantiate(nullptr);
    EXPECT_EQ(instance->GetComponent<AssetTests::Spinner>()->Speed, 3);
}

TEST_F(AssetBundleTest, UnloadKeepsTheAssetsTakenAndDestroyFreesThemAtOnce)
{
    auto bundle = AssetBundle::LoadFromMemory(ContentBundle());
    auto texture = std::dynamic_pointer_cast<Texture>(bundle->LoadAsset("hero"));
    bundle->Unload();
    EXPECT_TRUE(bundle->IsDestroyed());
    EXPECT_FALSE(bundle->LoadAsset("strings")) << "an unloaded bundle loads nothing";
    EXPECT_TRUE(bundle->AssetNames().empty());
    ASSERT_TRUE(IsAlive(texture));
    EXPECT_EQ(texture->Rgba().size(), 8u * 4 * 4) << "the asset keeps its data";

    DestroyAsset(texture);
    EXPECT_TRUE(texture->IsDestroyed());
    EXPECT_TRUE(texture->Rgba().empty());

    // A destroyed asset is loaded anew by a later load.
    auto again = AssetBundle::LoadFromMemory(ContentBundle());
    auto first = again->LoadAsset("hero");
    DestroyAsset(first);
    auto second = again->LoadAsset("hero");
    EXPECT_NE(second, first);
    EXPECT_TRUE(IsAlive(second));
}

TEST_F(AssetBundleTest, RefusedDataYieldsNoBundleAndAWarning)
{
    Bytes damaged = ContentBundle();
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_FALSE(AssetBundle::LoadFromMemory(damaged));
    EXPECT_FALSE(AssetBundle::LoadFromMemory(BundleSamples::TextBytes("not a bundle")));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Warning, "not an asset bundle"));

    auto request = AssetBundle::LoadFromMemoryAsync(damaged);
    FramesUntilDone(*request);
    ASSERT_TRUE(request->IsDone());
    EXPECT_FALSE(request->Bundle());
}

TEST_F(AssetBundleTest, AsyncCreationAndAssetLoadsCompleteOnLaterFramesForWaitingTasks)
{
    auto host = SceneObject::Create("Host")->AddComponent<TestSupport::TaskHost>();
    std::shared_ptr<AssetBundle> bundle;
    std::shared_ptr<Object> asset;
    int step = 0;
    host->StartTask(
        [](std::shared_ptr<AssetBundle>& bundle, std::shared_ptr<Object>& asset, int& step) -> FrameTask
        {
            auto create = AssetBundle::LoadFromMemoryAsync(ContentBundle());
            step = 1;
            co_await create;
            bundle = create->Bundle();
            auto load = bundle->LoadAssetAsync("HERO", TypeRegistry::Of<Texture>());
            co_await load;
            asset = load->Asset();
            step = 2;
        }(bundle, asset, step));
    // The first step runs inside the start call; it goes on at once only if the worker has
    // already finished the parse, which the test cannot rule out.
    EXPECT_GE(step, 1) << "the first step runs inside the start call";

    for (int frame = 0; frame < 600 && step != 2; ++frame)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(step, 2);
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(std::dynamic_pointer_cast<Texture>(asset));

    // A load under way when its bundle is unloaded still delivers its asset.
    auto unloading = AssetBundle::LoadFromMemory(ContentBundle());
    auto late = unloading->LoadAssetAsync("strings");
    unloading->Unload();
    FramesUntilDone(*late);
    EXPECT_TRUE(std::dynamic_pointer_cast<TextAsset>(late->Asset()));

    // A request for an asset already handed out, or one there is none of, is done at once.
    auto loaded = bundle->LoadAssetAsync("hero");
    EXPECT_TRUE(loaded->IsDone());
    EXPECT_EQ(loaded->Asset(), asset);
    auto missing = bundle->LoadAssetAsync("nothing");
    EXPECT_TRUE(missing->IsDone());
    EXPECT_FALSE(missing->Asset());
}

TEST_F(AssetBundleTest, PngDecoderGivesTheRgbaThePngWasEncodedFrom)
{
    const Bytes rgba = Gradient(33, 17);
    const DecodedImage image = PngDecoder::DecodeRgba(PngEncoder::Encode(33, 17, 4, rgba));
    EXPECT_EQ(image.Width, 33);
    EXPECT_EQ(image.Height, 17);
    EXPECT_EQ(image.Rgba, rgba);
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    const DecodedImage opaque = PngDecoder::DecodeRgba(PngEncoder::Encode(33, 17, 3, rgb));
    EXPECT_EQ(opaque.Rgba[3], 255) << "RGB sources get an opaque alpha";
    EXPECT_THROW(PngDecoder::DecodeRgba(BundleSamples::TextBytes("no png")), FormatError);
}

TEST_F(AssetBundleTest, AsyncCreationMakesItsDataOnTheWorkerAndAFaultThereYieldsNoBundle)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> madeElsewhere{false};
    auto made = AssetBundle::LoadFromMemoryAsync(
        [&]
        {
            madeElsewhere = std::this_thread::get_id() != caller;
            return ContentBundle();
        });
    FramesUntilDone(*made);
    ASSERT_TRUE(made->Bundle());
    EXPECT_TRUE(made->Bundle()->Contains("hero"));
    EXPECT_TRUE(madeElsewhere.load()) << "the data is made on a worker thread";

    auto faulted = AssetBundle::LoadFromMemoryAsync([]() -> Bytes { throw FormatError("cannot unpack"); });
    FramesUntilDone(*faulted);
    ASSERT_TRUE(faulted->IsDone());
    EXPECT_FALSE(faulted->Bundle());
}

namespace
{
// Made when the test binary is loaded, so destroyed at exit after every static made on first
// use: the scene bundle list, the main scene and the shared pool.
std::shared_ptr<AssetBundle> g_SceneBundleHeldToExit;
} // namespace

// A scene bundle still alive when the process ends, and more being made on the pool then: the
// list of loaded scene bundles outlives them all. Under the address sanitizer a freed list
// ends the child with a report (and an exit status other than 0).
TEST(AssetBundleExitTest, SceneBundlesAliveOrBeingMadeAtExitFindTheirListStillThere)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Scene::Main();
            const auto sceneBundle = []
            {
                BundleWriter writer;
                writer.SetHoldsScenes(true);
                writer.AddAsset("level", AssetType::Scene, {});
                return writer.Build();
            };
            const auto first = AssetBundle::LoadFromMemoryAsync(sceneBundle());
            while (!first->IsDone())
                std::this_thread::yield();
            g_SceneBundleHeldToExit = first->Bundle();
            const bool made =
                g_SceneBundleHeldToExit != nullptr && AssetBundle::LoadedSceneBundles().size() == 1;
            for (int i = 0; i < 16; ++i)
                AssetBundle::LoadFromMemoryAsync(sceneBundle());
            std::exit(made ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
