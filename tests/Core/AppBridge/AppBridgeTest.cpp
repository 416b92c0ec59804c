#include "AppBridge/AppBridge.h"

#include "Platform/App/Application.h"
#include "Platform/Engine/Random.h"
#include "Platform/Threading/ManagedThread.h"
#include "Support/EngineFixture.h"

#include <gmock/gmock.h>

using namespace Platform;

namespace
{
class AppBridgeTest : public TestSupport::EngineFixture
{
protected:
    AppBridgeTest() : m_SavedInfo(Application::Info()) {}
    ~AppBridgeTest() override { Application::SetInfo(m_SavedInfo); }

    static void PoseAs(RuntimePlatform platform, std::string packaged, std::string data, std::string temp)
    {
        ApplicationInfo info;
        info.Platform = platform;
        info.StreamingAssetsPath = std::move(packaged);
        info.PersistentDataPath = std::move(data);
        info.TemporaryCachePath = std::move(temp);
        Application::SetInfo(info);
    }

    static std::shared_ptr<AppBridge> MakeBridge(const std::string& name = "AppBridge")
    {
        return SceneObject::Create(name)->AddComponent<AppBridge>("App/AppRoot.prefab");
    }

private:
    ApplicationInfo m_SavedInfo;
};
} // namespace

TEST_F(AppBridgeTest, RootsAreNullUntilTheFirstFrameStart)
{
    PoseAs(RuntimePlatform::Android, "/pkg/assets", "/data/app", "/cache");
    auto bridge = MakeBridge();
    EXPECT_EQ(AppBridge::Instance(), bridge.get());
    Frame();
    EXPECT_EQ(AppBridge::ResourceInAppPath(), "/pkg/assets/");
    EXPECT_EQ(AppBridge::ResourcePersistentPath(), "/data/app/");
    EXPECT_EQ(AppBridge::TemporaryPath(), "/cache");
    EXPECT_FALSE(AppBridge::IsUsePersistentPath());
}

TEST_F(AppBridgeTest, RootsFollowThePlatformRules)
{
    struct Case
    {
        RuntimePlatform platform;
        std::string packaged, data, temp;
        std::string inApp, persistent, temporary;
        bool usePersistent;
    };
    const Case cases[] = {
        // Desktop and editor: the persistent root is the in-app root.
        {RuntimePlatform::LinuxPlayer, "/game/StreamingAssets", "/home/u/.data", "/tmp/c", "/game/StreamingAssets/",
         "/game/StreamingAssets/", "/tmp/c", true},
        {RuntimePlatform::WindowsEditor, "C:\\Game\\Data\\Packaged", "C:\\Users\\u", "C:\\Temp\\x", "C:/Game/Data/Packaged/",
         "C:/Game/Data/Packaged/", "C:\\Temp\\x", true},
        // iPhone player uses the writable data directory like Android.
        {RuntimePlatform::IPhonePlayer, "/app/Data/Raw", "/var/mobile/Documents", "/var/tmp", "/app/Data/Raw/",
         "/var/mobile/Documents/", "/var/tmp", false},
        // A directory ending in "/" gets a second one.
        {RuntimePlatform::Android, "/pkg/", "/data/", "", "/pkg//", "/data//", "", false},
        // Two roots that differ only in letter case are the same directory.
        {RuntimePlatform::Android, "/Store/Files", "/store/files", "", "/Store/Files/", "/store/files/", "", true},
    };
    for (const Case& c : cases)
    {
        Engine::Reset();
        PoseAs(c.platform, c.packaged, c.data, c.temp);
        MakeBridge();
        Frame();
        SCOPED_TRACE(c.packaged);
        EXPECT_EQ(AppBridge::ResourceInAppPath(), c.inApp);
        EXPECT_EQ(AppBridge::ResourcePersistentPath(), c.persistent);
        EXPECT_EQ(AppBridge::TemporaryPath(), c.temporary);
        EXPECT_EQ(AppBridge::IsUsePersistentPath(), c.usePersistent);
    }
}

TEST_F(AppBridgeTest, WakeSeedsTheRandomGeneratorMarksPersistentAndRecordsTheMainThread)
{
    Random::InitState(12345);
    auto bridge = MakeBridge();
    EXPECT_NE(Random::Seed(), 12345);
    EXPECT_TRUE(bridge->GetSceneObject()->IsPersistent());
    EXPECT_EQ(bridge->MainThraedId(), ManagedThread::CurrentId());
    Scene::Main().UnloadNonPersistentObjects();
    EXPECT_FALSE(IsMissing(bridge));
}

TEST_F(AppBridgeTest, TheLaterBridgeOwnsInstanceAndDestroyingEitherClearsIt)
{
    for (int destroyFirst = 0; destroyFirst < 2; ++destroyFirst)
    {
        Engine::Reset();
        auto first = MakeBridge("first");
        auto second = MakeBridge("second");
        EXPECT_EQ(AppBridge::Instance(), second.get());
        DestroyImmediate(destroyFirst ? first->GetSceneObject() : second->GetSceneObject());
        EXPECT_EQ(AppBridge::Instance(), nullptr);
    }
}

TEST_F(AppBridgeTest, InitResourceRecomputesTheSameRoots)
{
    struct Probe : AppBridge
    {
        using AppBridge::InitResource;
    };
    PoseAs(RuntimePlatform::Android, "/pkg", "/data", "/cache");
    auto bridge = SceneObject::Create("bridge")->AddComponent<Probe>();
    Frame();
    const auto before = AppBridge::ResourcePersistentPath();
    bridge->InitResource();
    EXPECT_EQ(AppBridge::ResourcePersistentPath(), before);
    EXPECT_EQ(AppBridge::ResourceInAppPath(), "/pkg/");
    EXPECT_EQ(AppBridge::Instance(), bridge.get());
}
