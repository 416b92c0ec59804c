/*
 * Checks how LogUtils::ShowAsToast turns a text into Java calls split over two threads. The
 * calling thread finds the activity and its context and hands a runnable to runOnUiThread; that
 * runnable builds the string, calls makeText and shows the toast. The fixture's scripted bridge
 * only stores the runnable in posted, so the runnable's own calls are recorded once
 * RunPostedOnUiThread has run it. The last test uses a desktop device with its own UI thread and
 * terminal instead of the script.
 */
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/DesktopAndroidDevice.h"
#include "appbridge/Platform/Java/ScriptedJavaBridge.h"
#include "appbridge/Platform/Threading/ManagedThread.h"
#include "appbridge/Utils/LogUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace Platform;
using ::testing::ElementsAre;

namespace
{
// The scripted runtime with an activity whose runOnUiThread keeps the runnable for the test
// to run on a thread of its own.
class LogUtilsToastTest : public ::testing::Test
{
protected:
    // Members are initialised before this body runs, so the bridge is already installed and the
    // objects it answers with exist.
    LogUtilsToastTest()
    {
        java->SetStatic(EnginePlayerClass::kName, EnginePlayerClass::kCurrentActivityField, current);
        java->SetStatic("android.widget.Toast", "LENGTH_SHORT", 0);
        // The answer depends on the target: the current activity gives currentContext and another
        // one gives otherContext, so makeText's first argument tells which activity was used.
        java->OnCall("android.app.Activity", "getApplicationContext",
                     [this](const JavaCallRecord& call) -> JavaValue
                     { return call.Target == current ? currentContext : otherContext; });
        java->OnCall("android.app.Activity", "runOnUiThread",
                     [this](const JavaCallRecord& call) -> JavaValue
                     {
                         // Storing the runnable without running it lets a test inspect or change
                         // things between posting and showing.
                         posted.push_back(call.Args.at(0).As<JavaRunnable>());
                         return {};
                     });
        java->OnStatic("android.widget.Toast", "makeText",
                       [this](const JavaCallRecord&) -> JavaValue { return toast; });
    }

    // Runs the posted runnables in order on a new thread and joins it, so uiThread can be read
    // afterwards without a lock. The list is not cleared, so a second call would run the same
    // runnables again.
    void RunPostedOnUiThread()
    {
        std::thread ui(
            [this]
            {
                uiThread = ManagedThread::CurrentId();
                for (auto& runnable : posted)
                    runnable.Run();
            });
        ui.join();
    }

    // Declared first because the members below are built from it.
    std::shared_ptr<ScriptedJavaBridge> java = ScriptedJavaBridge::Create();
    ScopedJavaBridge installed{java};
    JavaObject current = java->CreateObject("android.app.Activity");
    JavaObject currentContext = java->CreateObject("android.content.Context");
    JavaObject otherContext = java->CreateObject("android.content.Context");
    JavaObject toast = java->CreateObject("android.widget.Toast");
    std::vector<JavaRunnable> posted;
    std::int32_t uiThread = 0;
};
} // namespace

TEST_F(LogUtilsToastTest, PostsARunnableThatBuildsAndShowsAShortToastOnTheUiThread)
{
    LogUtils::ShowAsToast("Saved", nullptr);
    const std::string player = EnginePlayerClass::kName;
    // The same filter serves both phases. The first list has no NewObject entry because the Java
    // string is created only when the runnable runs.
    auto kinds = {JavaCallKind::FindClass, JavaCallKind::NewObject, JavaCallKind::GetStatic,
                  JavaCallKind::CallStatic, JavaCallKind::Call};
    EXPECT_THAT(java->Names(kinds), ElementsAre(player, player + ".currentActivity", "android.widget.Toast",
                                                "android.app.Activity.getApplicationContext",
                                                "android.app.Activity.runOnUiThread"));
    ASSERT_EQ(posted.size(), 1u);
    // Clearing here makes index 0 the runnable's first call, which the fixed positions 0, 2 and 3
    // below depend on.
    java->ClearCalls();

    RunPostedOnUiThread();
    EXPECT_THAT(java->Names(kinds),
                ElementsAre("java.lang.String", "android.widget.Toast.LENGTH_SHORT",
                            "android.widget.Toast.makeText", "android.widget.Toast.show"));
    auto calls = java->Calls();
    EXPECT_EQ(calls[0].Args.at(0).As<std::string>(), "Saved");
    const auto& makeText = calls[2];
    EXPECT_EQ(makeText.Args.at(0).As<JavaObject>(), currentContext);
    EXPECT_EQ(makeText.Args.at(1).As<JavaObject>().ClassName(), "java.lang.String");
    EXPECT_EQ(makeText.Args.at(2).As<std::int32_t>(), 0);
    EXPECT_EQ(calls[3].Target, toast);
    for (const auto& call : calls)
        EXPECT_EQ(call.ThreadId, uiThread);
}

TEST_F(LogUtilsToastTest, AnExplicitActivityGivesItsOwnContext)
{
    auto other = java->CreateObject("android.app.Activity");
    LogUtils::ShowAsToast("", &other);
    EXPECT_THAT(java->Names({JavaCallKind::GetStatic}), testing::IsEmpty()); // the current one is not read
    RunPostedOnUiThread();
    auto calls = java->Calls();
    auto makeText = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Member == "makeText"; });
    ASSERT_NE(makeText, calls.end());
    EXPECT_EQ(makeText->Args.at(0).As<JavaObject>(), otherContext);
    auto text =
        std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Kind == JavaCallKind::NewObject; });
    EXPECT_EQ(text->Args.at(0).As<std::string>(), ""); // an empty text is still a toast
}

TEST_F(LogUtilsToastTest, TheToastKeepsItsOwnCopyOfTheText)
{
    {
        // The text is overwritten and then destroyed before the runnable runs, so only a copy
        // taken during ShowAsToast can still hold the original.
        std::string temporary = "a text long enough to live outside the string object";
        LogUtils::ShowAsToast(temporary, nullptr);
        temporary.assign(temporary.size(), '#'); // the caller's buffer changes before the UI thread runs
    }
    RunPostedOnUiThread();
    auto calls = java->Calls();
    auto text =
        std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Kind == JavaCallKind::NewObject; });
    ASSERT_NE(text, calls.end());
    EXPECT_EQ(text->Args.at(0).As<std::string>(), "a text long enough to live outside the string object");
}

TEST_F(LogUtilsToastTest, AnActivityHoldingANullHandleMeansTheCurrentOne)
{
    // The pointer is not null, but the object behind it holds no handle; this must fall back to
    // the current activity just as a null pointer does.
    const JavaObject nothing;
    LogUtils::ShowAsToast("x", &nothing);
    RunPostedOnUiThread();
    auto calls = java->Calls();
    auto makeText = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.Member == "makeText"; });
    ASSERT_NE(makeText, calls.end());
    EXPECT_EQ(makeText->Args.at(0).As<JavaObject>(), currentContext);
}

TEST_F(LogUtilsToastTest, AFailingJavaCallReachesTheCaller)
{
    // The failure is scripted on the posting step, which runs on the caller's thread, so the error
    // can pass up through ShowAsToast itself.
    java->Fail(JavaCallKind::Call, "android.app.Activity", "runOnUiThread", "activity destroyed");
    EXPECT_THROW(LogUtils::ShowAsToast("x"), JavaError);
    // With a null bridge installed over the fixture's, the call must throw the same error type.
    ScopedJavaBridge none(nullptr);
    EXPECT_THROW(LogUtils::ShowAsToast("x"), JavaError);
}

TEST(LogUtilsToastOnDevice, TheAndroidDeviceShowsTheToastOnItsTerminal)
{
    // The terminal callback captures both by reference, so they are declared before the device in
    // order to be destroyed after the local handle to it.
    std::mutex mutex;
    std::vector<std::string> shown;
    DesktopAndroidDeviceOptions options;
    options.Terminal = [&](std::string_view line)
    {
        std::lock_guard lock(mutex);
        shown.emplace_back(line);
    };
    auto device = DesktopAndroidDevice::Create(options);
    ScopedJavaBridge installed(device);
    LogUtils::ShowAsToast("Download finished");
    // The toast is shown from the device's UI thread; without this wait the list could still be
    // empty when it is compared.
    device->WaitForUiThread();
    std::lock_guard lock(mutex);
    EXPECT_THAT(shown, ElementsAre("[Toast] Download finished"));
}
