// The Android device the desktop host pretends to be: a Java runtime that knows exactly the
// classes and methods the resident layer calls. The current activity (getApplicationContext,
// getPackageManager, startActivity, finish, runOnUiThread), the package manager's
// getLaunchIntentForPackage, the intent's setFlags, android.os.Process myPid/killProcess,
// android.widget.Toast makeText/show/LENGTH_SHORT, java.lang.String and the app's own
// com.appbridge.android.AppBridgeUtils (permissions, settings panel, screen size).
// Starting the launch intent with the new-task and clear-task flags and then killing the
// process relaunches the program with its original arguments; killing without it ends it.
// Thread-safe: any thread may call; runnables run on the device's own UI thread and
// permission answers arrive, in request order, on one background thread.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/JavaBridge.h"
#include "appbridge/Platform/Java/SerialWorker.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Platform
{
struct DesktopAndroidDeviceOptions
{
    /// What GetAndroidWidth / GetAndroidHeight answer, in pixels.
    std::int32_t ScreenWidth = 1080;
    std::int32_t ScreenHeight = 2340;
    /// A permission request that names one of these is answered false; others true.
    std::vector<std::string> DeniedPermissions;
    /// The program's command line (argv[0] first), used to relaunch it.
    std::vector<std::string> CommandLine;
    /// Where toasts and device notices are shown; the terminal (standard output) when empty.
    std::function<void(std::string_view)> Terminal;
    /// How the process ends; `relaunch` says whether the launch activity was started first.
    /// Empty: re-exec the program with CommandLine, or end the process with status 0.
    std::function<void(bool relaunch)> EndProcess;
};

class APPBRIDGE_PLATFORM_API DesktopAndroidDevice final : public IJavaBridge
{
public:
    static constexpr std::int32_t kFlagActivityNewTask = 0x10000000;
    static constexpr std::int32_t kFlagActivityClearTask = 0x00008000;
    static constexpr std::int32_t kToastLengthShort = 0;
    /// Set in the environment of a relaunched program: how many relaunches led to it.
    static constexpr const char* kRelaunchCountVariable = "APPBRIDGE_RELAUNCH_COUNT";

    static std::shared_ptr<DesktopAndroidDevice> Create(DesktopAndroidDeviceOptions options = {});
    ~DesktopAndroidDevice() override;

    /// Times the settings panel was opened.
    int SettingsPanelOpenCount() const;
    /// Whether the launch activity has been started as a new, cleared task.
    bool RelaunchPending() const;
    /// Blocks until the UI thread has run everything posted so far.
    void WaitForUiThread();

    JavaObject FindClass(std::string_view className) override;
    JavaObject NewObject(std::string_view className, const JavaArgs& args) override;
    JavaValue CallStatic(const JavaObject& javaClass, std::string_view method, const JavaArgs& args) override;
    JavaValue GetStatic(const JavaObject& javaClass, std::string_view field) override;
    JavaValue Call(const JavaObject& object, std::string_view method, const JavaArgs& args) override;

private:
    explicit DesktopAndroidDevice(DesktopAndroidDeviceOptions options);
    class Object;

    enum class Kind;
    JavaObject Make(Kind kind, std::string className, std::string text = {}) const;
    void Show(std::string_view line) const;
    void PostToUiThread(std::function<void()> work);
    void AnswerPermissions(std::vector<std::string> permissions, std::shared_ptr<JavaProxy> proxy);
    void KillProcess();

    DesktopAndroidDeviceOptions m_Options;
    JavaObject m_Activity;
    JavaObject m_Context;
    JavaObject m_PackageManager;

    mutable std::mutex m_Mutex; // guards the state below
    bool m_RelaunchPending = false;
    int m_SettingsPanelOpenCount = 0;

    // Last, so that they are joined before anything their work items use is destroyed.
    SerialWorker m_UiThread;
    SerialWorker m_PermissionThread;
};
} // namespace Platform
