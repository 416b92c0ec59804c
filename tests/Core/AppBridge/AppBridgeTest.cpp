/*
 * Checks what a bridge does when it wakes (seeds Random, takes the Instance slot, records the main
 * thread) and what it does at its first frame start, when the path roots are computed. The path
 * tests replace the global ApplicationInfo, make a bridge and step one frame before reading any
 * root. That info, the engine and the slot are reached through static calls, so tests that loop
 * reset the engine at the start of each round.
 */
#include "appbridge/AppBridge/AppBridge.h"

#include "Support/EngineFixture.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Random.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>
#include <optional>
#include <string>

using namespace Platform;

namespace
{
// Keeps the ApplicationInfo found before the test and sets it again afterwards, so that a pose
// taken by one test does not reach the next.
class AppBridgeTest : public TestSupport::EngineFixture
{
protected:
    AppBridgeTest() : m_SavedInfo(Application::Info()) {}
    ~AppBridgeTest() override { Application::SetInfo(m_SavedInfo); }

    // Starts from a new ApplicationInfo instead of editing the current one, so fields not named
    // here hold their defaults and nothing of an earlier pose remains.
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

TEST_F(AppBridgeTest, RootsAreComputedAtTheFirstFrameStartNotAtWake)
{
    // What the platform reports between wake and the first frame is what the roots hold.
    PoseAs(RuntimePlatform::Android, "/woke/assets", "/woke/data", "/woke/cache");
    // The bridge wakes under the /woke paths, which are replaced before any frame has run. Roots
    // computed at wake would come out as /woke/assets/ and fail below.
    auto bridge = MakeBridge();
    EXPECT_EQ(AppBridge::Instance(), bridge.get());
    PoseAs(RuntimePlatform::Android, "/pkg/assets", "/data/app", "/cache");
    Frame();
    EXPECT_EQ(AppBridge::ResourceInAppPath(), "/pkg/assets/");
    EXPECT_EQ(AppBridge::ResourcePersistentPath(), "/data/app/");
    EXPECT_EQ(AppBridge::TemporaryPath(), "/cache");
    EXPECT_FALSE(AppBridge::IsUsePersistentPath());
}

TEST_F(AppBridgeTest, RootsFollowThePlatformRules)
{
    // The first three strings are posed as the platform's directories; the next three are the
    // values expected from them. The temporary path is expected back untouched, backslashes
    // included, and usePersistent is true just where the two roots are equal with letter case
    // ignored.
    struct Case
    {
        RuntimePlatform platform;
        std::string packaged, data, temp;
        std::string inApp, persistent, temporary;
        bool usePersistent;
    };
    const Case cases[] = {
        // Desktop and editor: the persistent root is the in-app root.
        {RuntimePlatform::LinuxPlayer, "/game/StreamingAssets", "/home/u/.data", "/tmp/c",
         "/game/StreamingAssets/", "/game/StreamingAssets/", "/tmp/c", true},
        {RuntimePlatform::WindowsEditor, "C:\\Game\\Data\\Packaged", "C:\\Users\\u", "C:\\Temp\\x",
         "C:/Game/Data/Packaged/", "C:/Game/Data/Packaged/", "C:\\Temp\\x", true},
        // iPhone player uses the writable data directory like Android.
        {RuntimePlatform::IPhonePlayer, "/app/Data/Raw", "/var/mobile/Documents", "/var/tmp",
         "/app/Data/Raw/", "/var/mobile/Documents/", "/var/tmp", false},
        // A directory ending in "/" gets a second one.
        {RuntimePlatform::Android, "/pkg/", "/data/", "", "/pkg//", "/data//", "", false},
        // The writable data directory on Android has its backslashes replaced too.
        {RuntimePlatform::Android, "C:\\apk\\assets", "C:\\data\\app", "C:\\t", "C:/apk/assets/",
         "C:/data/app/", "C:\\t", false},
        // Two roots that differ only in letter case are the same directory, for every letter.
        {RuntimePlatform::Android, "/Store/Files", "/store/files", "", "/Store/Files/", "/store/files/", "",
         true},
        {RuntimePlatform::Android, "/Ä/Σ", "/ä/σ", "", "/Ä/Σ/", "/ä/σ/", "", true},
        {RuntimePlatform::Android, "/Ä", "/A", "", "/Ä/", "/A/", "", false},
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

namespace
{
// Sets the process time zone for one scope.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The old value is copied because the pointer from getenv may no longer be valid once
        // setenv has changed the variable.
        if (const char* old = std::getenv("TZ"))
            m_Saved = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // A variable that was unset is removed again, not set to an empty string, and tzset makes
        // the C library take up the restored state.
        if (m_Saved)
            ::setenv("TZ", m_Saved->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_Saved;
};

std::int64_t UnixTicksNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}
} // namespace

TEST_F(AppBridgeTest, WakeSeedsTheRandomGeneratorFromTheLocalTimeInTicks)
{
    // The seed is the low 32 bits of the local date and time in ticks (100 ns since 1 January
    // of year 1). Under fixed zones, the seed must fall between the local ticks read just
    // before and just after wake: a constant or a UTC reading is hours off.
    constexpr std::int64_t kTicksAtUnixEpoch = 621355968000000000LL;
    struct Zone
    {
        const char* tz;
        std::int64_t offsetSeconds;
    };
    // POSIX zone strings count hours west of UTC, so the signs look reversed: XST-05:30 is 5.5
    // hours ahead, or 19800 seconds, and YST+03 is three hours behind, or -10800 seconds.
    for (const Zone zone : {Zone{"XST-05:30", 19800}, Zone{"YST+03", -10800}})
    {
        SCOPED_TRACE(zone.tz);
        Engine::Reset();
        ScopedTimeZone scoped(zone.tz);
        const std::int64_t offset = zone.offsetSeconds * 10'000'000LL + kTicksAtUnixEpoch;
        const std::int64_t before = UnixTicksNow() + offset;
        MakeBridge();
        const std::int64_t after = UnixTicksNow() + offset;
        const auto seed = static_cast<std::uint32_t>(Random::Seed());
        // Unsigned subtraction keeps the distance right when the low 32 bits wrap between the
        // readings: from 0xFFFFFFF0 to 0x00000010 is 32 ticks. They wrap about every 429 seconds,
        // yet a UTC seed still fails: under XST it lies 198,000,000,000 ticks early, which leaves
        // 3,863,462,912 after wrapping, far beyond the time a wake takes.
        const std::uint32_t sinceBefore = seed - static_cast<std::uint32_t>(before);
        EXPECT_LE(sinceBefore, static_cast<std::uint64_t>(after - before))
            << "seed " << seed << ", local ticks before " << before;
    }
}

// Round 0 destroys the second bridge, which holds the slot, and round 1 the first, which does not.
// Both leave Instance null: the slot is not handed back to the surviving bridge.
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
    // The using declaration makes InitResource callable from the test. The posed info does not
    // change between the first frame and the second call, so equal roots show that nothing is
    // appended twice, such as a second slash after /data/.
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
