#include "appbridge/Platform/Java/DesktopAndroidDevice.h"

#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/JavaBridgeInstaller.h"
#include "appbridge/Platform/Java/JavaProxy.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>

using namespace Platform;
using ::testing::ElementsAre;

namespace
{
// Captures what the device shows and how it ends the process, instead of ending it.
class DesktopAndroidDeviceTest : public ::testing::Test
{
protected:
    // Overwrites the Terminal and EndProcess callbacks of the given options with recording ones
    // and leaves the other options alone. A test may call it repeatedly: emplace first destroys
    // the earlier scoped installation, then installs the new device. The callbacks capture the
    // fixture, so it must outlive their use.
    std::shared_ptr<DesktopAndroidDevice> MakeDevice(DesktopAndroidDeviceOptions options = {})
    {
        options.Terminal = [this](std::string_view line)
        {
            // Toast lines are delivered on the device's UI thread while the test thread may be
            // reading, so both lists change under one lock and keep matching indexes.
            std::lock_guard lock(m_Mutex);
            m_Lines.emplace_back(line);
            m_LineThreads.push_back(ManagedThread::CurrentId());
        };
        options.EndProcess = [this](bool relaunch) { m_Ends.push_back(relaunch); };
        auto device = DesktopAndroidDevice::Create(std::move(options));
        m_Installed.emplace(device);
        return device;
    }
    // Returns a copy made under the lock, so the caller can inspect it while further lines arrive.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_Mutex);
        return m_Lines;
    }

    // One entry per requested process end: true when a relaunch was asked for, false for a plain
    // end.
    std::vector<bool> m_Ends;
    std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
    std::vector<std::int32_t> m_LineThreads;
    // Declared last so that it is destroyed first: the bridge installation ends while the mutex
    // and lists used by the callbacks still exist.
    std::optional<ScopedJavaBridge> m_Installed;
};

JavaObject CurrentActivity()
{
    return JavaClass(EnginePlayerClass::kName)
        .GetStatic<JavaObject>(EnginePlayerClass::kCurrentActivityField);
}

// Asks the device for its own pid first, because killProcess raises JavaError for a foreign one
// such as 1.
void KillSelf()
{
    JavaClass process("android.os.Process");
    process.CallStaticVoid("killProcess", {process.CallStatic<std::int32_t>("myPid")});
}

// Turns the permission callback into a future, carrying the answer and the id of the thread that
// delivered it. A promise takes one value, so each request needs a new instance; a second Callback
// would throw.
class PermissionAnswer final : public JavaProxy
{
public:
    PermissionAnswer() : JavaProxy("com.appbridge.android.InterfaceRequestPermission") {}
    JavaValue Invoke(std::string_view method, const JavaArgs& args) override
    {
        // Other method names go to the base class, which raises JavaError for them.
        if (method != "Callback")
            return JavaProxy::Invoke(method, args);
        Answer.set_value({args.at(0).As<bool>(), ManagedThread::CurrentId()});
        return {};
    }
    std::promise<std::pair<bool, std::int32_t>> Answer;
};
} // namespace

TEST_F(DesktopAndroidDeviceTest, LaunchIntentAsNewClearedTaskThenKillRelaunches)
{
    auto device = MakeDevice();
    auto activity = CurrentActivity();
    auto intent = activity.Call<JavaObject>("getPackageManager")
                      .Call<JavaObject>("getLaunchIntentForPackage", {Application::Identifier()});
    ASSERT_FALSE(intent.IsNull());
    // 0x10008000 combines 0x10000000 (new task) and 0x00008000 (clear task). The call returns the
    // same intent, as a chained Java setter does.
    EXPECT_EQ(intent.Call<JavaObject>("setFlags", {0x10008000}), intent);
    activity.CallVoid("startActivity", {intent});
    activity.CallVoid("finish");
    // Starting the activity only marks the relaunch as pending; it is the kill that reports it
    // through EndProcess.
    EXPECT_TRUE(device->RelaunchPending());
    KillSelf();
    EXPECT_THAT(m_Ends, ElementsAre(true));
}

TEST_F(DesktopAndroidDeviceTest, KillWithoutRelaunchOnlyEndsTheProcess)
{
    struct Case
    {
        const char* Name;
        std::int32_t Flags;
        bool StartActivity;
    };
    // Each case lacks one condition for a relaunch: the started activity, the clear-task flag or
    // the new-task flag. The kill must then report false.
    for (auto c : {Case{"no activity started", 0x10008000, false}, Case{"new task only", 0x10000000, true},
                   Case{"clear task only", 0x00008000, true}})
    {
        m_Ends.clear();
        // A new device per case keeps a relaunch remembered by one from affecting the next.
        auto device = MakeDevice();
        auto activity = CurrentActivity();
        auto intent = activity.Call<JavaObject>("getPackageManager")
                          .Call<JavaObject>("getLaunchIntentForPackage", {Application::Identifier()});
        intent.Call<JavaObject>("setFlags", {c.Flags});
        if (c.StartActivity)
            activity.CallVoid("startActivity", {intent});
        KillSelf();
        EXPECT_THAT(m_Ends, ElementsAre(false)) << c.Name;
    }
}

TEST_F(DesktopAndroidDeviceTest, RefusesWhatAnAndroidDeviceRefuses)
{
    MakeDevice();
    auto packageManager = CurrentActivity().Call<JavaObject>("getPackageManager");
    // An unknown package gives a null intent rather than an error, unlike the refusals below.
    EXPECT_TRUE(packageManager.Call<JavaObject>("getLaunchIntentForPackage", {"com.other.app"}).IsNull());
    EXPECT_THROW(JavaClass("android.os.Processes"), JavaError);
    EXPECT_THROW(JavaClass("android.os.Process").CallStaticVoid("killProcess", {1}), JavaError);
    EXPECT_THROW(CurrentActivity().CallVoid("recreate"), JavaError);
    EXPECT_THROW(JavaClass("android.widget.Toast").GetStatic("LENGTH_LONG"), JavaError);
    // The refused killProcess must not have reached the EndProcess callback.
    EXPECT_TRUE(m_Ends.empty());
}

TEST_F(DesktopAndroidDeviceTest, ToastIsShownOnTheUiThread)
{
    auto device = MakeDevice();
    auto activity = CurrentActivity();
    auto context = activity.Call<JavaObject>("getApplicationContext");
    JavaClass toast("android.widget.Toast");
    activity.CallVoid(
        "runOnUiThread",
        {JavaRunnable{[&]
                      {
                          auto text = JavaObject::New("java.lang.String", {"Saved"});
                          auto length = toast.GetStatic<std::int32_t>("LENGTH_SHORT");
                          toast.CallStatic<JavaObject>("makeText", {context, text, length}).CallVoid("show");
                      }}});
    // The runnable captures locals by reference and runs on another thread. Waiting here keeps
    // them alive until it is done and makes the toast line available to the checks.
    device->WaitForUiThread();
    ASSERT_THAT(Lines(), ElementsAre("[Toast] Saved"));
    EXPECT_NE(m_LineThreads.at(0), ManagedThread::CurrentId());
}

TEST_F(DesktopAndroidDeviceTest, AppBridgeUtilsAnswersFromTheOptions)
{
    DesktopAndroidDeviceOptions options;
    options.ScreenWidth = 800;
    options.ScreenHeight = 600;
    options.DeniedPermissions = {"android.permission.CAMERA"};
    auto device = MakeDevice(options);
    JavaClass utils("com.appbridge.android.AppBridgeUtils");
    EXPECT_EQ(utils.CallStatic<std::int32_t>("GetAndroidWidth"), 800);
    EXPECT_EQ(utils.CallStatic<std::int32_t>("GetAndroidHeight"), 600);
    utils.CallStaticVoid("OpenSystemSetPanel");
    EXPECT_EQ(device->SettingsPanelOpenCount(), 1);

    // One denied permission turns the whole answer false: INTERNET alone is granted, INTERNET
    // together with CAMERA is not.
    for (auto [permissions, expected] :
         {std::pair{std::vector<std::string>{"android.permission.INTERNET"}, true},
          std::pair{std::vector<std::string>{"android.permission.INTERNET", "android.permission.CAMERA"},
                    false}})
    {
        auto proxy = std::make_shared<PermissionAnswer>();
        auto answer = proxy->Answer.get_future();
        utils.CallStaticVoid("RequestsBasePermissions", {permissions, proxy});
        // The bounded wait turns a callback that does not come into a failure instead of a hang.
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto [granted, thread] = answer.get();
        EXPECT_EQ(granted, expected);
        EXPECT_NE(thread, ManagedThread::CurrentId());
    }
    // A proxy for another interface is refused in the call itself, on the calling thread, not
    // through a later callback.
    EXPECT_THROW(
        utils.CallStaticVoid("RequestsBasePermissions",
                             {std::vector<std::string>{}, std::make_shared<JavaProxy>("other.Interface")}),
        JavaError);
}

TEST_F(DesktopAndroidDeviceTest, ManyPermissionRequestsShareOneAnsweringThread)
{
    auto device = MakeDevice();
    JavaClass utils("com.appbridge.android.AppBridgeUtils");
    constexpr int kRequests = 50;
    std::vector<std::future<std::pair<bool, std::int32_t>>> answers;
    for (int i = 0; i < kRequests; ++i)
    {
        auto proxy = std::make_shared<PermissionAnswer>();
        // The future is taken before the request and outlives the local proxy pointer. If the
        // proxy were destroyed unanswered, get() would throw a broken-promise error.
        answers.push_back(proxy->Answer.get_future());
        utils.CallStaticVoid("RequestsBasePermissions",
                             {std::vector<std::string>{"android.permission.INTERNET"}, proxy});
    }
    std::set<std::int32_t> threads;
    for (auto& answer : answers)
    {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        threads.insert(answer.get().second);
    }
    // A thread per request, kept until the device ends, would hold 50 stacks here.
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(ManagedThread::CurrentId()), 0u);
}

TEST(JavaBridgeInstaller, InstallsTheAndroidDeviceWithTheCommandLine)
{
    char program[] = "appbridge-host";
    char option[] = "--frames=3";
    char* argv[] = {program, option, nullptr};
    auto device = JavaBridgeInstaller::InstallAndroidDevice(2, argv);
    EXPECT_EQ(JavaBridge::Current(), device);
    EXPECT_EQ(JavaClass("android.os.Process").CallStatic<std::int32_t>("myPid"),
              static_cast<std::int32_t>(getpid()));
    // Replaces the process-wide bridge again, so the device does not stay installed for later
    // tests; class lookup must now fail.
    JavaBridgeInstaller::InstallNoJavaRuntime();
    EXPECT_THROW(JavaClass("android.os.Process"), JavaError);
}
