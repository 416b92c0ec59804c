/*
 * Exercises the Android services of AndroidUtils, and the restart and kill requests of AppBridge,
 * against a scripted Java bridge that answers calls, fails them on demand and records them. A test
 * scripts the answers first, then makes the call, then compares the recorded names, the log and
 * the values handed back. Outcomes and requests meant for the main thread are queued on the
 * AppBridge component and run when Frame() drains the queue, so their effects show only after a
 * frame is stepped. Restart and kill requests then wait one more second of game time before they
 * touch Java.
 */
#include "Support/EngineFixture.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/DesktopAndroidDevice.h"
#include "appbridge/Platform/Java/ScriptedJavaBridge.h"
#include "appbridge/Platform/Threading/ManagedThread.h"
#include "appbridge/Utils/AndroidUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace Platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace
{
constexpr const char* kUtils = "com.appbridge.android.AppBridgeUtils";

class AndroidUtilsServicesTest : public TestSupport::EngineFixture
{
protected:
    // The members below are built before this body runs, so the scripted bridge is already
    // installed when InitBridgeClass looks for the Java class. Clearing the record afterwards lets
    // each test compare its own calls from an empty list.
    AndroidUtilsServicesTest()
    {
        AndroidUtils::InitBridgeClass();
        java->ClearCalls();
    }

    // Declaration order matters: the script must exist before it is installed, and it is installed
    // before the component is created. Destruction goes the other way, so the component goes first
    // and the script last.
    std::shared_ptr<ScriptedJavaBridge> java = ScriptedJavaBridge::Create();
    ScopedJavaBridge installed{java};
    std::shared_ptr<AppBridge> bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
};

using AndroidUtilsServicesConcurrentTest = AndroidUtilsServicesTest;

// Gives the scripted lambdas the return type JavaValue; a bare 1280 would make them return int.
JavaValue Int(std::int32_t value)
{
    return value;
}
} // namespace

TEST_F(AndroidUtilsServicesTest, ScreenSizeComesFromTheBridgeClass)
{
    java->OnStatic(kUtils, "GetAndroidWidth", [](const JavaCallRecord&) { return Int(1280); });
    java->OnStatic(kUtils, "GetAndroidHeight", [](const JavaCallRecord&) { return Int(720); });
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(AndroidUtils::GetScreenSize(width, height));
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    // The filter would show a class lookup, yet none is listed: the handle made by InitBridgeClass
    // in the fixture is reused. Width is asked for before height, which the failure cases below
    // depend on.
    EXPECT_THAT(
        java->Names({JavaCallKind::FindClass, JavaCallKind::CallStatic}),
        ElementsAre(std::string(kUtils) + ".GetAndroidWidth", std::string(kUtils) + ".GetAndroidHeight"));
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
}

TEST_F(AndroidUtilsServicesTest, ScreenSizeFailureLogsOnceAndKeepsWhatWasStored)
{
    struct Case
    {
        const char* FailingMethod;
        std::int32_t Width, Height;
    };
    // Width is stored as soon as it is read. If the width call fails, both outputs keep -1 and
    // height is not stored; if the height call fails, width is already 1280 and only height keeps
    // -1.
    for (auto c : {Case{"GetAndroidWidth", -1, -1}, Case{"GetAndroidHeight", 1280, -1}})
    {
        // A fresh script for each case keeps the first case's failure from reaching the second. In
        // the width case the method has both an answer and a failure set, and the failure wins.
        auto failing = ScriptedJavaBridge::Create();
        ScopedJavaBridge scope(failing);
        failing->OnStatic(kUtils, "GetAndroidWidth", [](const JavaCallRecord&) { return Int(1280); });
        failing->Fail(JavaCallKind::CallStatic, kUtils, c.FailingMethod, "screen unavailable");
        Log->Clear();
        std::int32_t width = -1, height = -1;
        EXPECT_FALSE(AndroidUtils::GetScreenSize(width, height)) << c.FailingMethod;
        EXPECT_EQ(width, c.Width) << c.FailingMethod;
        EXPECT_EQ(height, c.Height) << c.FailingMethod;
        EXPECT_THAT(Log->Texts(LogLevel::Error),
                    ElementsAre("AndroidUtils.GetScreenSize error: screen unavailable"));
    }
}

TEST_F(AndroidUtilsServicesTest, WithoutAJavaRuntimeTheServicesLogAndCarryOn)
{
    // Covers the fixture's bridge with a null one until the end of the test, which is what the
    // services report as having no Java runtime.
    ScopedJavaBridge none(nullptr);
    std::int32_t width = 3, height = 4;
    EXPECT_FALSE(AndroidUtils::GetScreenSize(width, height));
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 4);
    bool called = false;
    std::vector<std::string> permissions{"android.permission.CAMERA"};
    AndroidUtils::RequestsBasePermissions(permissions, [&](bool) { called = true; });
    AndroidUtils::OpenSystemSetPanelForPermissions();
    Frame();
    EXPECT_FALSE(called);
    // Three failures, three lines: the settings panel call logs under the permission request's
    // name, so that text appears twice. GetActivity, checked next, throws to its caller instead of
    // logging.
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                ElementsAre("AndroidUtils.GetScreenSize error: no Java runtime",
                            "AndroidUtils.RequestsBasePermissions error: no Java runtime",
                            "AndroidUtils.RequestsBasePermissions error: no Java runtime"));
    EXPECT_THROW(AndroidUtils::GetActivity(), JavaError);
}

TEST_F(AndroidUtilsServicesTest, SettingsPanelFailureUsesThePermissionRequestText)
{
    // This first call has no script and still succeeds. Only the second one fails, so two calls
    // are recorded but a single error is logged.
    AndroidUtils::OpenSystemSetPanelForPermissions();
    java->Fail(JavaCallKind::CallStatic, kUtils, "OpenSystemSetPanel", "no settings app");
    AndroidUtils::OpenSystemSetPanelForPermissions();
    EXPECT_THAT(java->Names(), ElementsAre(std::string(kUtils) + ".OpenSystemSetPanel",
                                           std::string(kUtils) + ".OpenSystemSetPanel"));
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                ElementsAre("AndroidUtils.RequestsBasePermissions error: no settings app"));
}

TEST_F(AndroidUtilsServicesTest, InitBridgeClassTwiceLeavesAWorkingHandleAndServicesReuseIt)
{
    // With the call in the fixture constructor this makes three initialisations. The record is
    // cleared after them, so a lookup made by the services themselves would show up in the list
    // below.
    AndroidUtils::InitBridgeClass();
    AndroidUtils::InitBridgeClass();
    java->ClearCalls();
    AndroidUtils::OpenSystemSetPanelForPermissions();
    AndroidUtils::OpenSystemSetPanelForPermissions();
    EXPECT_THAT(java->Names({JavaCallKind::FindClass, JavaCallKind::CallStatic}),
                ElementsAre(std::string(kUtils) + ".OpenSystemSetPanel",
                            std::string(kUtils) + ".OpenSystemSetPanel"));
}

TEST_F(AndroidUtilsServicesTest, GetActivityReadsThePlayersCurrentActivityAndReleasesTheClass)
{
    auto activity = java->CreateObject("android.app.Activity");
    java->SetStatic(EnginePlayerClass::kName, EnginePlayerClass::kCurrentActivityField, activity);
    EXPECT_EQ(AndroidUtils::GetActivity(), activity);
    const std::string player = EnginePlayerClass::kName;
    // Lookup and release are both recorded under the bare class name, so the expected list reads
    // class, field, class: found, read, released.
    auto all = {JavaCallKind::FindClass, JavaCallKind::GetStatic, JavaCallKind::ReleaseClass};
    EXPECT_THAT(java->Names(all), ElementsAre(player, player + ".currentActivity", player));

    java->ClearCalls();
    // The field still has its value from above, but the failure takes precedence. The class handle
    // must be given back on this path too, or each failed call would leave one behind.
    java->Fail(JavaCallKind::GetStatic, player, EnginePlayerClass::kCurrentActivityField, "player not ready");
    EXPECT_THROW(AndroidUtils::GetActivity(), JavaError);
    EXPECT_THAT(java->Names(all),
                ElementsAre(player, player + ".currentActivity", player)); // released anyway
}

TEST_F(AndroidUtilsServicesTest, PermissionRequestSendsThePermissionsAndAProxy)
{
    std::vector<std::string> permissions{"android.permission.CAMERA", "android.permission.RECORD_AUDIO"};
    AndroidUtils::RequestsBasePermissions(permissions, nullptr); // a missing callback still asks
    auto calls = java->Calls();
    // The unfiltered record holds one entry, so no class lookup went with the request. The size is
    // asserted because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Name(), std::string(kUtils) + ".RequestsBasePermissions");
    EXPECT_EQ(calls[0].Args.at(0).As<std::vector<std::string>>(), permissions);
    auto proxy = calls[0].Args.at(1).As<std::shared_ptr<JavaProxy>>();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->InterfaceName(), "com.appbridge.android.InterfaceRequestPermission");
    // Invoke plays the part of Java answering. The frame after it drains whatever the answer
    // queued, so an error caused by the null callback would be in the log by the time it is
    // checked.
    proxy->Invoke("Callback", {true}); // the outcome is dropped
    Frame();
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());

    java->Fail(JavaCallKind::CallStatic, kUtils, "RequestsBasePermissions", "SecurityException: denied");
    bool called = false;
    AndroidUtils::RequestsBasePermissions(permissions, [&](bool) { called = true; });
    // Without this frame the check on called would prove nothing, since a callback that had been
    // queued by mistake would not have run yet.
    Frame();
    EXPECT_FALSE(called);
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                ElementsAre("AndroidUtils.RequestsBasePermissions error: SecurityException: denied"));
}

TEST_F(AndroidUtilsServicesConcurrentTest, PermissionOutcomeFromAJavaThreadRunsOnTheMainThreadAtTheNextDrain)
{
    std::thread javaThread;
    java->OnStatic(kUtils, "RequestsBasePermissions",
                   [&](const JavaCallRecord& call) -> JavaValue
                   {
                       auto proxy = call.Args.at(1).As<std::shared_ptr<JavaProxy>>();
                       // The proxy is captured by value, so the thread shares ownership and the
                       // object outlives this call. The answer may arrive before or after
                       // RequestsBasePermissions returns.
                       javaThread = std::thread([proxy] { proxy->Invoke("Callback", {false}); });
                       return {};
                   });
    // Needs no lock: the callback runs inside Frame() on the main thread, the same thread that
    // reads the vector.
    std::vector<std::pair<bool, std::int32_t>> outcomes;
    AndroidUtils::RequestsBasePermissions(std::vector<std::string>{"android.permission.CAMERA"},
                                          [&](bool granted)
                                          { outcomes.emplace_back(granted, ManagedThread::CurrentId()); });
    // After the join the answer has certainly been given, so an empty list means that it is
    // waiting in the queue and not that it is late.
    javaThread.join();
    EXPECT_THAT(outcomes, IsEmpty()); // queued, not run on the Java thread
    Frame();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].first);
    EXPECT_EQ(outcomes[0].second, bridge->MainThraedId());
}

TEST_F(AndroidUtilsServicesConcurrentTest, PermissionAnswerOfTheAndroidDeviceReachesTheCallback)
{
    DesktopAndroidDeviceOptions options;
    options.Terminal = [](std::string_view) {};
    ScopedJavaBridge device(DesktopAndroidDevice::Create(options));
    std::optional<bool> granted;
    AndroidUtils::RequestsBasePermissions(std::vector<std::string>{"android.permission.INTERNET"},
                                          [&](bool result) { granted = result; });
    // The device answers at a time of its own, so frames are stepped until the callback has run.
    // With 1 ms of sleep per pass the loop gives up after 5000 passes, five seconds or a little
    // more.
    for (int i = 0; i < 5000 && !granted; ++i)
    {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An empty optional does not equal true, so running out of passes fails here as well as a
    // refusal does.
    EXPECT_EQ(granted, true);
}

TEST_F(AndroidUtilsServicesTest, AnOutcomeWithNoBridgeLeftFailsOnTheJavaThread)
{
    // Kept outside the script so that the test can answer the request after the bridge component
    // has been destroyed.
    std::shared_ptr<JavaProxy> proxy;
    java->OnStatic(kUtils, "RequestsBasePermissions",
                   [&](const JavaCallRecord& call) -> JavaValue
                   {
                       proxy = call.Args.at(1).As<std::shared_ptr<JavaProxy>>();
                       return {};
                   });
    bool called = false;
    AndroidUtils::RequestsBasePermissions(std::vector<std::string>{"p"}, [&](bool) { called = true; });
    // The fixture still holds a shared_ptr to the component, but destroying its scene object is
    // enough to make AppBridge::Instance() null.
    Scene::Main().DestroyImmediate(bridge->GetSceneObject());
    Frame();
    ASSERT_EQ(AppBridge::Instance(), nullptr);
    // The error surfaces in the thread that calls Invoke, and nothing is queued, which the extra
    // frame below confirms.
    EXPECT_THROW(proxy->Invoke("Callback", {true}), NullReferenceError);
    Frame();
    EXPECT_FALSE(called);
}

TEST_F(AndroidUtilsServicesTest, AndroidRebootMakesTheEightCallsInOrder)
{
    auto activity = java->CreateObject("android.app.Activity");
    auto packageManager = java->CreateObject("android.content.pm.PackageManager");
    auto intent = java->CreateObject("android.content.Intent");
    java->SetStatic(EnginePlayerClass::kName, EnginePlayerClass::kCurrentActivityField, activity);
    java->OnCall("android.app.Activity", "getPackageManager",
                 [&](const JavaCallRecord&) -> JavaValue { return packageManager; });
    java->OnCall("android.content.pm.PackageManager", "getLaunchIntentForPackage",
                 [&](const JavaCallRecord&) -> JavaValue { return intent; });
    // Answers with the same intent, as Android's setFlags does, so the startActivity check holds
    // whether the caller passes on the original or the returned object.
    java->OnCall("android.content.Intent", "setFlags",
                 [&](const JavaCallRecord&) -> JavaValue { return intent; });
    java->OnStatic("android.os.Process", "myPid", [](const JavaCallRecord&) { return Int(4242); });

    AndroidUtils::AndroidReboot();

    // Names() without a filter leaves out class lookups and field reads, so seven names stand
    // here. The eighth step, reading the current activity, is checked at the end through Calls().
    EXPECT_THAT(java->Names(),
                ElementsAre("android.app.Activity.getPackageManager",
                            "android.content.pm.PackageManager.getLaunchIntentForPackage",
                            "android.content.Intent.setFlags", "android.app.Activity.startActivity",
                            "android.app.Activity.finish", "android.os.Process.myPid",
                            "android.os.Process.killProcess"));
    std::vector<std::string> described;
    // The same two kinds as in the list above, so the positions agree: 1 is
    // getLaunchIntentForPackage, 2 is setFlags and 6 is killProcess.
    for (const auto& call : java->Calls())
        if (call.Kind == JavaCallKind::Call || call.Kind == JavaCallKind::CallStatic)
            described.push_back(call.Describe());
    EXPECT_EQ(described[1], "Call android.content.pm.PackageManager.getLaunchIntentForPackage(\"" +
                                Application::Identifier() + "\")");
    EXPECT_EQ(described[2], "Call android.content.Intent.setFlags(268468224)"); // 0x10008000
    EXPECT_EQ(described[6], "CallStatic android.os.Process.killProcess(4242)");
    // This list is unfiltered: entry 0 is the lookup of the player class and entry 1 the read of
    // its activity field.
    auto calls = java->Calls();
    auto start =
        std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Member == "startActivity"; });
    EXPECT_EQ(start->Target, activity);
    EXPECT_EQ(start->Args.at(0).As<JavaObject>(), intent);
    // The activity comes from the engine's player first.
    EXPECT_EQ(calls.at(1).Name(), std::string(EnginePlayerClass::kName) + ".currentActivity");
    EXPECT_EQ(calls.at(1).Kind, JavaCallKind::GetStatic);
}

TEST_F(AndroidUtilsServicesTest, AndroidRebootStopsAtTheFirstFailingCall)
{
    auto activity = java->CreateObject("android.app.Activity");
    java->SetStatic(EnginePlayerClass::kName, EnginePlayerClass::kCurrentActivityField, activity);
    java->OnCall("android.app.Activity", "getPackageManager",
                 [&](const JavaCallRecord&) -> JavaValue { return java->CreateObject("PackageManager"); });
    // No launch intent for the package: getLaunchIntentForPackage answers null.
    EXPECT_THROW(AndroidUtils::AndroidReboot(), NullReferenceError);
    // The null intent stops the sequence before setFlags is recorded. The activity is therefore
    // neither finished nor the process killed, and the app is left running.
    EXPECT_THAT(java->Names(), ElementsAre("android.app.Activity.getPackageManager",
                                           "PackageManager.getLaunchIntentForPackage"));
}

TEST_F(AndroidUtilsServicesTest, AndroidKillSelfOnlyKillsTheProcess)
{
    java->OnStatic("android.os.Process", "myPid", [](const JavaCallRecord&) { return Int(77); });
    AndroidUtils::AndroidKillSelf();
    EXPECT_THAT(java->Names(), ElementsAre("android.os.Process.myPid", "android.os.Process.killProcess"));
    auto calls = java->Calls();
    auto kill = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Member == "killProcess"; });
    // Must stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(kill, calls.end());
    EXPECT_EQ(kill->Args.at(0).As<std::int32_t>(), 77);
}

namespace
{
// The scripted device answers the whole relaunch sequence; each Java call notes the game time.
class RestartTest : public AndroidUtilsServicesTest
{
protected:
    // The constructor scripts every answer the relaunch needs, so a test only has to request it
    // and step time. The lambdas capture this and read the members when called.
    RestartTest()
    {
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
                           // Only myPid notes the time. It is the sixth of the seven restart calls
                           // and the first of the two kill calls, so each completed request adds
                           // one entry.
                           pidTimes.push_back(Time::GameTime());
                           return 99;
                       });
    }

    // These initialisers use java from the base fixture, which is fully built before them.
    JavaObject activity = java->CreateObject("android.app.Activity");
    JavaObject packageManager = java->CreateObject("android.content.pm.PackageManager");
    JavaObject intent = java->CreateObject("android.content.Intent");
    std::vector<double> pidTimes;
};

std::vector<std::string> Repeat(const std::vector<std::string>& names, int times)
{
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), names.begin(), names.end());
    return all;
}

// Order counts as well as content: the failing restart test below uses the first four entries as
// the calls made up to and including startActivity.
const std::vector<std::string> kRebootCalls{"android.app.Activity.getPackageManager",
                                            "android.content.pm.PackageManager.getLaunchIntentForPackage",
                                            "android.content.Intent.setFlags",
                                            "android.app.Activity.startActivity",
                                            "android.app.Activity.finish",
                                            "android.os.Process.myPid",
                                            "android.os.Process.killProcess"};
} // namespace

TEST_F(RestartTest, RebootTwiceQueuesTwoRestartsThatActOneSecondAfterTheDrain)
{
    bridge->Reboot();
    bridge->Reboot();
    EXPECT_THAT(Log->Texts(LogLevel::Info),
                ElementsAre("AppBridge.Reboot 重启应用", "AppBridge.Reboot 重启应用"));
    bool behind = false;
    bridge->Enqueue([&] { behind = true; });

    Frame(0.1);
    // The one-second wait is measured from the frame that drained the queue, not from the moment
    // Reboot() was called.
    const double drainTime = Time::GameTime();
    EXPECT_TRUE(behind); // queued behind the restarts, run in the same drain
    EXPECT_THAT(Log->Texts(LogLevel::Info),
                ElementsAre("AppBridge.Reboot 重启应用", "AppBridge.Reboot 重启应用",
                            "AppBridge.CoReboot 重启应用", "AppBridge.CoReboot 重启应用"));
    EXPECT_THAT(java->Names(), IsEmpty());

    while (Time::GameTime() < drainTime + 0.95)
    {
        Frame(0.1);
        EXPECT_THAT(java->Names(), IsEmpty()) << "at " << Time::GameTime();
    }
    Engine::StepSeconds(0.3, 0.1);
    // The expected list is the seven calls twice over, 14 names: the first restart finishes its
    // whole sequence before the second begins, with no interleaving. The process survives only
    // because killProcess is scripted.
    EXPECT_THAT(java->Names(), testing::ElementsAreArray(Repeat(kRebootCalls, 2)));
    ASSERT_EQ(pidTimes.size(), 2u);
    // Steps of 0.1 are not exact in binary and their sum may fall just short of a whole second,
    // hence the small tolerance.
    EXPECT_GE(pidTimes[0], drainTime + 1.0 - 1e-9);
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
}

TEST_F(RestartTest, RebootAndKillSelfActExactlyOneSecondAfterTheDrain)
{
    // Frames of 1/8 s are exact in binary: the drain is at 0.125 s, and the Android calls come
    // in the frame at 1.125 s, neither before nor later.
    struct Case
    {
        const char* name;
        // A pointer to member lets one loop body drive both requests; calls is the number of Java
        // calls each should make.
        void (AppBridge::*request)();
        const char* requestLine;
        const char* taskLine;
        std::size_t calls;
    };
    const Case cases[] = {
        {"Reboot", &AppBridge::Reboot, "AppBridge.Reboot 重启应用", "AppBridge.CoReboot 重启应用", 7},
        {"KillSelf", &AppBridge::KillSelf, "AppBridge.KillSelf 杀死应用", "AppBridge.CoKillSelf 杀死应用", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both cases share one fixture, so the record, the times and the log are emptied for each.
        // Game time runs on: the second request comes at 1.125 s, is drained at 1.25 s and acts at
        // 2.25 s.
        java->ClearCalls();
        pidTimes.clear();
        Log->Clear();
        const double requestTime = Time::GameTime();
        (bridge.get()->*c.request)();
        EXPECT_THAT(Log->Texts(LogLevel::Info), ElementsAre(c.requestLine));
        Frame(0.125);
        const double drainTime = requestTime + 0.125;
        EXPECT_THAT(Log->Texts(LogLevel::Info), ElementsAre(c.requestLine, c.taskLine));
        // Stops at the first myPid, or two seconds after the drain, so a request that never acts
        // fails the assertion below instead of looping forever.
        while (pidTimes.empty() && Time::GameTime() < drainTime + 2)
            Frame(0.125);
        ASSERT_EQ(pidTimes.size(), 1u);
        EXPECT_EQ(pidTimes[0], drainTime + 1.0);
        EXPECT_EQ(java->Names().size(), c.calls);
        EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
    }
}

TEST_F(RestartTest, KillSelfOnlyKillsTheProcessOneSecondLater)
{
    bridge->KillSelf();
    Frame(0.5);
    EXPECT_THAT(Log->Texts(LogLevel::Info),
                ElementsAre("AppBridge.KillSelf 杀死应用", "AppBridge.CoKillSelf 杀死应用"));
    // Now half a second past the drain, too early to act. The 0.6 s stepped next brings it to 1.1
    // s, just past the wait.
    Frame(0.5);
    EXPECT_THAT(java->Names(), IsEmpty());
    Engine::StepSeconds(0.6, 0.1);
    EXPECT_THAT(java->Names(), ElementsAre("android.os.Process.myPid", "android.os.Process.killProcess"));
}

TEST_F(RestartTest, AFailingJavaCallEndsTheRestartAndTheAppRunsOn)
{
    java->Fail(JavaCallKind::Call, "android.app.Activity", "startActivity", "ActivityNotFoundException");
    bridge->Reboot();
    Engine::StepSeconds(1.5, 0.1);
    // startActivity is recorded although it fails. Neither finish nor the kill calls follow, so a
    // relaunch that could not start leaves the current app alive.
    EXPECT_THAT(java->Names(),
                ElementsAre(kRebootCalls[0], kRebootCalls[1], kRebootCalls[2], kRebootCalls[3]));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "ActivityNotFoundException"));
    bool later = false;
    // Shows that the error ended only the restart task: the queue is still drained by the next
    // frame.
    bridge->Enqueue([&] { later = true; });
    Frame();
    EXPECT_TRUE(later);
}

TEST_F(RestartTest, RebootFromAnotherThreadIsCarriedOutOnTheMainThread)
{
    std::int32_t callThread = 0;
    java->OnCall("android.app.Activity", "finish",
                 [&](const JavaCallRecord& call) -> JavaValue
                 {
                     callThread = call.ThreadId;
                     return {};
                 });
    // Joined before time is stepped, so the request is already queued when the first frame drains
    // it. The 1.5 s covers that frame and the one-second wait.
    std::thread([&] { bridge->Reboot(); }).join();
    Engine::StepSeconds(1.5, 0.1);
    EXPECT_EQ(callThread, bridge->MainThraedId());
}
