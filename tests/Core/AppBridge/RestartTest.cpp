/*
 * Checks that a restart or kill request is logged at once, starts its task in the next drain and
 * reaches Android one second of game time later. A scripted Java bridge stands in for the device:
 * its handlers return the objects the relaunch asks for, and the process-id handler notes the game
 * time. Both requests run on one bridge in one test, so times are measured from each request and
 * the records are cleared in between.
 */
#include "AppBridge/AppBridge.h"
#include "Platform/Java/ScriptedJavaBridge.h"
#include "Support/EngineFixture.h"
#include "Utils/AndroidUtils.h"

#include <gmock/gmock.h>
#include <string>
#include <vector>

using namespace Platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
// A scripted device that answers the whole relaunch sequence and notes the game time of the
// process-id call, the step just before the process is ended.
class RestartTest : public TestSupport::EngineFixture
{
protected:
    RestartTest()
    {
        // The handlers read the object members when they are called, and those members are
        // initialized before this body runs.
        java->SetStatic(EnginePlayerClass::kName, EnginePlayerClass::kCurrentActivityField, activity);
        java->OnCall("android.app.Activity", "getPackageManager",
                     [this](const JavaCallRecord&) -> JavaValue { return packageManager; });
        java->OnCall("android.content.pm.PackageManager", "getLaunchIntentForPackage",
                     [this](const JavaCallRecord&) -> JavaValue { return intent; });
        java->OnCall("android.content.Intent", "setFlags",
                     [this](const JavaCallRecord&) -> JavaValue { return intent; });
        java->OnStatic("android.os.Process", "myPid",
                       [this](const JavaCallRecord&) -> JavaValue
                       {
                           actedAt.push_back(Time::GameTime());
                           return 99;
                       });
    }

    // Declared first because the installed bridge and the Java objects below are initialized from
    // it.
    std::shared_ptr<ScriptedJavaBridge> java = ScriptedJavaBridge::Create();
    ScopedJavaBridge installed{java};
    std::shared_ptr<AppBridge> bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    JavaObject activity = java->CreateObject("android.app.Activity");
    JavaObject packageManager = java->CreateObject("android.content.pm.PackageManager");
    JavaObject intent = java->CreateObject("android.content.Intent");
    std::vector<double> actedAt;
};
} // namespace

TEST_F(RestartTest, RebootAndKillSelfActExactlyOneSecondAfterTheDrain)
{
    // Frames of 1/8 s are exact in binary: the drain is at 0.125 s, and the Android calls come
    // in the frame at 1.125 s, neither before nor later.
    struct Case
    {
        const char* name;
        void (AppBridge::*request)();
        const char* requestLine;
        const char* taskLine;
        // Java calls recorded for the whole request, which also catches an extra or missing step.
        std::size_t calls;
    };
    const Case cases[] = {
        {"Reboot", &AppBridge::Reboot, "AppBridge.Reboot 重启应用", "AppBridge.CoReboot 重启应用", 7},
        {"KillSelf", &AppBridge::KillSelf, "AppBridge.KillSelf 杀死应用", "AppBridge.CoKillSelf 杀死应用", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        java->ClearCalls();
        actedAt.clear();
        Log->Clear();
        // Not zero for the second case: Reboot is asked at 0, drained at 0.125 and acts at 1.125;
        // KillSelf is then asked at 1.125, drained at 1.25 and acts at 2.25.
        const double requestTime = Time::GameTime();
        (bridge.get()->*c.request)();
        EXPECT_THAT(Log->Texts(LogLevel::Info), ElementsAre(c.requestLine));
        Frame(0.125);
        const double drainTime = requestTime + 0.125;
        EXPECT_THAT(Log->Texts(LogLevel::Info), ElementsAre(c.requestLine, c.taskLine));
        // Stops two seconds after the drain, so a request that never acts fails the size check
        // instead of looping forever.
        while (actedAt.empty() && Time::GameTime() < drainTime + 2)
            Frame(0.125);
        ASSERT_EQ(actedAt.size(), 1u);
        EXPECT_EQ(actedAt[0], drainTime + 1.0);
        EXPECT_EQ(java->Names().size(), c.calls);
        EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
    }
}
