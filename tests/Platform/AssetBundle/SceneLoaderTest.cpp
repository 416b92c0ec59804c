/*
 * Loads scenes by name through SceneLoader from bundles built in memory. The fixture encodes two
 * scenes, loads their bundles and puts one persistent and one ordinary object into the main scene.
 * The tests never hand a bundle to the loader: loading it makes its scenes known, and unloading it
 * makes them unknown again. The results are read back as root object names in order and as the
 * moments that Spinner components record.
 */
#include "appbridge/Platform/SceneLoading/SceneLoader.h"

#include "Support/EngineFixture.h"
#include "TestComponents.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"

#include <gtest/gtest.h>
#include <thread>

using namespace Platform;

namespace
{
// The JSON is parsed, encoded to the binary form and stored under the scene's own name, which is
// the name the tests later ask for. The parsed reference list is dropped, as these scenes mention
// no assets.
std::shared_ptr<AssetBundle> SceneBundle(const std::string& json)
{
    const ParsedScene parsed = TemplateJson::ParseScene(json);
    BundleWriter writer;
    writer.SetHoldsScenes(true);
    writer.AddAsset(parsed.Scene.Name, BundleFormat::AssetType::Scene,
                    TemplateBinary::EncodeScene(parsed.Scene));
    return AssetBundle::LoadFromMemory(writer.Build());
}

std::vector<std::string> RootNames()
{
    std::vector<std::string> names;
    for (const auto& root : Scene::Main().RootObjects())
        names.push_back(root->Name());
    return names;
}

class SceneLoaderTest : public TestSupport::EngineFixture
{
protected:
    SceneLoaderTest()
    {
        // The moments are static and outlive a test, so entries of earlier tests must go first.
        AssetTests::Moments().clear();
        m_Battle = SceneBundle(R"({"name":"Battle","objects":[
            {"name":"Arena","children":[{"name":"Boss","components":[{"type":"AssetTests::Spinner"}]}]},
            {"name":"Camera","position":[0,5,-10]}]})");
        m_Shop = SceneBundle(R"({"name":"Shop","objects":[{"name":"Counter"}]})");
        auto bridge = SceneObject::Create("Bridge");
        Scene::Main().MarkPersistent(*bridge);
        SceneObject::Create("OldLevel");
    }
    // The last test unloads m_Shop itself, so Unload also runs a second time on the same bundle.
    ~SceneLoaderTest() override
    {
        m_Battle->Unload();
        m_Shop->Unload();
    }

    std::shared_ptr<AssetBundle> m_Battle, m_Shop;
};
} // namespace

TEST_F(SceneLoaderTest, SingleReplacesWhatIsNotPersistentAndAdditiveAdds)
{
    EXPECT_TRUE(m_Battle->HoldsScenes());
    ASSERT_TRUE(SceneLoader::LoadScene("Battle", LoadSceneMode::Single));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Bridge", "Arena", "Camera"}));
    // Index 2 follows from the order just checked: Bridge 0, Arena 1, Camera 2.
    auto camera = Scene::Main().RootObjects()[2];
    EXPECT_EQ(camera->GetTransform().LocalPosition(), (Vector3{0, 5, -10}));
    // Boss has no properties, so speed keeps its default 0. No frame has run yet, hence no Start
    // entry.
    EXPECT_EQ(AssetTests::Moments(), (std::vector<std::string>{"Boss.Awake speed=0"}));

    ASSERT_TRUE(SceneLoader::LoadScene("shop", LoadSceneMode::Additive)) << "names compare lower-cased";
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Bridge", "Arena", "Camera", "Counter"}));
}

TEST_F(SceneLoaderTest, AsyncLoadBuildsTheSceneOnALaterFrameAndCompletes)
{
    auto operation = SceneLoader::LoadSceneAsync("Battle", LoadSceneMode::Additive);
    EXPECT_FALSE(operation->IsDone());
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Bridge", "OldLevel"}))
        << "nothing built inside the call";
    // Bounded, so a load that never completes fails at the assertion below instead of hanging the
    // run. The sleep lets real time pass between frames.
    for (int frame = 0; frame < 600 && !operation->IsDone(); ++frame)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(operation->IsDone());
    EXPECT_TRUE(operation->Succeeded());
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Bridge", "OldLevel", "Arena", "Camera"}));
}

TEST_F(SceneLoaderTest, ANameNoLoadedBundleHoldsCompletesWithAnError)
{
    EXPECT_FALSE(SceneLoader::LoadScene("Nowhere", LoadSceneMode::Single));
    auto operation = SceneLoader::LoadSceneAsync("Nowhere", LoadSceneMode::Single);
    EXPECT_TRUE(operation->IsDone()) << "it never waits forever";
    EXPECT_FALSE(operation->Succeeded());
    // One error from each of the two calls above, the direct and the asynchronous one.
    EXPECT_EQ(Log->Texts(LogLevel::Error),
              std::vector<std::string>(2, "SceneLoader: no loaded scene bundle holds the scene 'Nowhere'."));
    EXPECT_EQ(RootNames(), (std::vector<std::string>{"Bridge", "OldLevel"})) << "nothing destroyed";

    // An unloaded bundle's scenes are no longer known.
    m_Shop->Unload();
    EXPECT_FALSE(SceneLoader::LoadScene("Shop", LoadSceneMode::Additive));
}
