#include "appbridge/Platform/Java/DesktopAndroidDevice.h"

#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/JavaProxy.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <unistd.h>

namespace Platform
{
namespace
{
constexpr const char* kActivityClass = "android.app.Activity";
constexpr const char* kContextClass = "android.content.Context";
constexpr const char* kPackageManagerClass = "android.content.pm.PackageManager";
constexpr const char* kIntentClass = "android.content.Intent";
constexpr const char* kToastClass = "android.widget.Toast";
constexpr const char* kStringClass = "java.lang.String";
constexpr const char* kProcessClass = "android.os.Process";
constexpr const char* kBridgeUtilsClass = "com.appbridge.android.AppBridgeUtils";
constexpr const char* kPermissionInterface = "com.appbridge.android.InterfaceRequestPermission";

// Being noreturn, it can end CallStatic and Call in place of a return value.
[[noreturn]] void NoSuchMethod(std::string_view className, std::string_view method, std::size_t argCount)
{
    throw JavaError(fmt::format("NoSuchMethodError: {}.{} with {} argument(s)", className, method, argCount));
}

// Must run before args is indexed. A wrong count is reported as a missing method, because Java
// picks an overload by its arguments.
void ExpectArgs(std::string_view className, std::string_view method, const JavaArgs& args, std::size_t count)
{
    if (args.size() != count)
        NoSuchMethod(className, method, args.size());
}
} // namespace

// Selects the methods Call offers. Class, Context and String objects have none there, so they
// serve only as arguments or as targets of static calls.
enum class DesktopAndroidDevice::Kind
{
    Class,
    Activity,
    Context,
    PackageManager,
    Intent,
    Toast,
    String,
};

class DesktopAndroidDevice::Object final : public JavaReference
{
public:
    // The bridge comes as a weak pointer: the device itself keeps some of these objects, and an
    // owning pointer back would form a cycle that keeps both alive.
    Object(std::weak_ptr<IJavaBridge> bridge, Kind kind, std::string className, std::string text)
        : JavaReference(std::move(bridge), std::move(className)), ObjectKind(kind), Text(std::move(text))
    {
    }

    // Fixed at construction, like Text, so both are read without the device's mutex.
    const Kind ObjectKind;
    /// The string's value, the toast's text or the intent's package.
    const std::string Text;
    /// The intent's flags; guarded by the device's mutex.
    std::int32_t Flags = 0;
};

std::shared_ptr<DesktopAndroidDevice> DesktopAndroidDevice::Create(DesktopAndroidDeviceOptions options)
{
    std::shared_ptr<DesktopAndroidDevice> device(new DesktopAndroidDevice(std::move(options)));
    // These three are made here and not in the constructor, because Make calls shared_from_this,
    // which needs a shared_ptr that already owns the device. Later calls hand out these same
    // objects.
    device->m_Activity = device->Make(Kind::Activity, kActivityClass);
    device->m_Context = device->Make(Kind::Context, kContextClass);
    device->m_PackageManager = device->Make(Kind::PackageManager, kPackageManagerClass);
    return device;
}

DesktopAndroidDevice::DesktopAndroidDevice(DesktopAndroidDeviceOptions options)
    : m_Options(std::move(options)), m_UiThread("Android UI thread"),
      m_PermissionThread("Android permission callback")
{
}

// The members' destructors join the two threads after running what is still queued.
DesktopAndroidDevice::~DesktopAndroidDevice() = default;

int DesktopAndroidDevice::SettingsPanelOpenCount() const
{
    std::lock_guard lock(m_Mutex);
    return m_SettingsPanelOpenCount;
}

// Becomes true when startActivity receives an intent with both the new-task and the clear-task
// flag; KillProcess reads it to choose between ending and relaunching.
bool DesktopAndroidDevice::RelaunchPending() const
{
    std::lock_guard lock(m_Mutex);
    return m_RelaunchPending;
}

JavaObject DesktopAndroidDevice::Make(Kind kind, std::string className, std::string text) const
{
    // In a const method shared_from_this yields a pointer to const, while the object needs a
    // bridge it can call without that limit, hence the cast.
    return JavaObject(std::make_shared<Object>(std::const_pointer_cast<IJavaBridge>(shared_from_this()), kind,
                                               std::move(className), std::move(text)));
}

void DesktopAndroidDevice::Show(std::string_view line) const
{
    // The callback gets the line without a newline and is called without a lock, so it has to cope
    // with calls from several threads.
    if (m_Options.Terminal)
    {
        m_Options.Terminal(line);
        return;
    }
    // Static, so it is shared by all devices in the process and keeps one line and its newline
    // together when several threads print.
    static std::mutex terminalMutex;
    std::lock_guard lock(terminalMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// ---- UI thread -------------------------------------------------------------------------------

void DesktopAndroidDevice::PostToUiThread(std::function<void()> work)
{
    m_UiThread.Post(std::move(work));
}

void DesktopAndroidDevice::WaitForUiThread()
{
    m_UiThread.WaitUntilIdle();
}

// ---- Permissions and process ----------------------------------------------------------------

void DesktopAndroidDevice::AnswerPermissions(std::vector<std::string> permissions,
                                             std::shared_ptr<JavaProxy> proxy)
{
    // One denied permission denies the whole request: asking for A and B with B on the denied list
    // answers false for both. An empty request counts as granted.
    bool granted = std::none_of(permissions.begin(), permissions.end(),
                                [this](const std::string& permission)
                                {
                                    return std::find(m_Options.DeniedPermissions.begin(),
                                                     m_Options.DeniedPermissions.end(),
                                                     permission) != m_Options.DeniedPermissions.end();
                                });
    Show(fmt::format("[Android] permissions {} {}", fmt::join(permissions, ", "),
                     granted ? "granted" : "denied"));
    // Answered later and from another thread, as the Java side does; one thread serves every
    // request, so a request costs no thread of its own.
    m_PermissionThread.Post([proxy = std::move(proxy), granted]
                            { proxy->Invoke("Callback", {JavaValue(granted)}); });
}

void DesktopAndroidDevice::KillProcess()
{
    bool relaunch = RelaunchPending();
    if (m_Options.EndProcess)
    {
        m_Options.EndProcess(relaunch);
        return;
    }
    Tracer::ProcessEnding(); // the process ends here without unwinding
    std::fflush(nullptr);
    if (!relaunch)
        std::_Exit(0);
    if (m_Options.CommandLine.empty())
        throw JavaError("cannot relaunch: the program's command line is unknown");

    const char* previous = std::getenv(kRelaunchCountVariable);
    int count = previous ? std::atoi(previous) : 0;
    ::setenv(kRelaunchCountVariable, std::to_string(count + 1).c_str(), 1);
    std::vector<char*> argv;
    for (auto& arg : m_Options.CommandLine)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Show(fmt::format("[Android] relaunching {}", fmt::join(m_Options.CommandLine, " ")));
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv.data());
    throw JavaError(
        fmt::format("cannot relaunch {}: {}", m_Options.CommandLine.front(), std::strerror(errno)));
}

// ---- Java calls ----------------------------------------------------------------------------

JavaObject DesktopAndroidDevice::FindClass(std::string_view className)
{
    // Activity, Context, PackageManager and Intent are left out: their objects are reached through
    // the current activity, not by class lookup.
    static const char* const kClasses[] = {EnginePlayerClass::kName, kProcessClass, kToastClass, kStringClass,
                                           kBridgeUtilsClass};
    for (const char* known : kClasses)
    {
        if (className == known)
            return Make(Kind::Class, known);
    }
    throw JavaError(fmt::format("ClassNotFoundException: {}", className));
}

JavaObject DesktopAndroidDevice::NewObject(std::string_view className, const JavaArgs& args)
{
    if (className == kStringClass)
    {
        if (args.empty())
            return Make(Kind::String, kStringClass);
        // The type is tested before As, so an argument of another type ends as a missing
        // constructor. "<init>" is the JVM's own name for constructors.
        if (args.size() == 1 && std::holds_alternative<std::string>(args[0].Value()))
            return Make(Kind::String, kStringClass, args[0].As<std::string>());
        NoSuchMethod(className, "<init>", args.size());
    }
    throw JavaError(fmt::format("InstantiationException: {} cannot be constructed here", className));
}

JavaValue DesktopAndroidDevice::GetStatic(const JavaObject& javaClass, std::string_view field)
{
    const std::string& name = javaClass.ClassName();
    if (name == EnginePlayerClass::kName && field == EnginePlayerClass::kCurrentActivityField)
        return m_Activity;
    if (name == kToastClass && field == "LENGTH_SHORT")
        return kToastLengthShort;
    throw JavaError(fmt::format("NoSuchFieldError: {}.{}", name, field));
}

JavaValue DesktopAndroidDevice::CallStatic(const JavaObject& javaClass, std::string_view method,
                                           const JavaArgs& args)
{
    // Dispatch goes by class name alone, so handles from separate FindClass calls are
    // interchangeable. A method that matches no branch falls through to NoSuchMethod at the end.
    const std::string& name = javaClass.ClassName();
    if (name == kProcessClass)
    {
        if (method == "myPid")
        {
            ExpectArgs(name, method, args, 0);
            return static_cast<std::int32_t>(::getpid());
        }
        if (method == "killProcess")
        {
            ExpectArgs(name, method, args, 1);
            if (args[0].As<std::int32_t>() != static_cast<std::int32_t>(::getpid()))
                throw JavaError("SecurityException: only the app's own process may be killed");
            KillProcess();
            // Reached only when the EndProcess callback is set and has returned; otherwise
            // KillProcess exits, relaunches or throws.
            return {};
        }
    }
    else if (name == kToastClass && method == "makeText")
    {
        ExpectArgs(name, method, args, 3);
        auto context = args[0].As<JavaObject>();
        if (context.IsNull())
            throw JavaError("NullPointerException: makeText without a context");
        std::string text;
        if (auto string = args[1].As<JavaObject>(); auto object = string.ReferenceAs<Object>())
            text = object->Text;
        else
            throw JavaError("IllegalArgumentException: makeText expects a java.lang.String");
        (void)args[2].As<std::int32_t>();
        // The toast keeps only its text; the duration read above does not change what show prints.
        return Make(Kind::Toast, kToastClass, std::move(text));
    }
    else if (name == kBridgeUtilsClass)
    {
        if (method == "RequestsBasePermissions")
        {
            ExpectArgs(name, method, args, 2);
            auto permissions = args[0].As<std::vector<std::string>>();
            auto proxy = args[1].As<std::shared_ptr<JavaProxy>>();
            // Checked before the request is queued, because the proxy is invoked later on another
            // thread, where an error could no longer reach this caller.
            if (!proxy || proxy->InterfaceName() != kPermissionInterface)
                throw JavaError(fmt::format("IllegalArgumentException: the second argument must implement {}",
                                            kPermissionInterface));
            AnswerPermissions(std::move(permissions), std::move(proxy));
            return {};
        }
        if (method == "OpenSystemSetPanel")
        {
            ExpectArgs(name, method, args, 0);
            {
                // The inner block releases the lock before Show, so a Terminal callback may itself
                // ask for SettingsPanelOpenCount.
                std::lock_guard lock(m_Mutex);
                ++m_SettingsPanelOpenCount;
            }
            Show("[Android] system settings panel opened");
            return {};
        }
        if (method == "GetAndroidWidth")
        {
            ExpectArgs(name, method, args, 0);
            return m_Options.ScreenWidth;
        }
        if (method == "GetAndroidHeight")
        {
            ExpectArgs(name, method, args, 0);
            return m_Options.ScreenHeight;
        }
    }
    NoSuchMethod(name, method, args.size());
}

JavaValue DesktopAndroidDevice::Call(const JavaObject& target, std::string_view method, const JavaArgs& args)
{
    auto object = target.ReferenceAs<Object>();
    // Refuses null targets and objects of another device, whose flags are guarded by a different
    // mutex.
    if (!object || object->Bridge().get() != this)
        throw JavaError("the object does not belong to this Java runtime");
    const std::string& name = object->ClassName();
    switch (object->ObjectKind)
    {
    case Kind::Activity:
        if (method == "getApplicationContext" && args.empty())
            return m_Context;
        if (method == "getPackageManager" && args.empty())
            return m_PackageManager;
        if (method == "startActivity" && args.size() == 1)
        {
            auto intent = args[0].As<JavaObject>().ReferenceAs<Object>();
            // A null intent, as getLaunchIntentForPackage returns for a foreign package, ends
            // here.
            if (!intent || intent->ObjectKind != Kind::Intent)
                throw JavaError("NullPointerException: startActivity without an intent");
            constexpr std::int32_t kNewClearedTask = kFlagActivityNewTask | kFlagActivityClearTask;
            std::lock_guard lock(m_Mutex);
            // Both flags must be set; with just one of them the call succeeds but no relaunch is
            // recorded.
            if ((intent->Flags & kNewClearedTask) == kNewClearedTask)
                m_RelaunchPending = true;
            return {};
        }
        // Accepted without effect: finishing the activity does not end the process, which is left
        // to killProcess.
        if (method == "finish" && args.empty())
            return {};
        if (method == "runOnUiThread" && args.size() == 1)
        {
            auto runnable = args[0].As<JavaRunnable>();
            if (!runnable.Run)
                throw JavaError("NullPointerException: runOnUiThread without a runnable");
            PostToUiThread(std::move(runnable.Run));
            return {};
        }
        break;
    case Kind::PackageManager:
        if (method == "getLaunchIntentForPackage" && args.size() == 1)
        {
            // Like Android: no launch intent (null) for a package other than this app.
            auto package = args[0].As<std::string>();
            if (package != Application::Identifier())
                return JavaObject();
            return Make(Kind::Intent, kIntentClass, std::move(package));
        }
        break;
    case Kind::Intent:
        if (method == "setFlags" && args.size() == 1)
        {
            std::lock_guard lock(m_Mutex);
            // Replaces the earlier flags and does not merge with them, so both relaunch flags must
            // come in one call. The same intent is returned, which allows chained calls.
            object->Flags = args[0].As<std::int32_t>();
            return target;
        }
        break;
    case Kind::Toast:
        if (method == "show" && args.empty())
        {
            Show("[Toast] " + object->Text);
            return {};
        }
        break;
    default:
        break;
    }
    // Each break above leads here, so a known method with the wrong number of arguments gives the
    // same error as an unknown name.
    NoSuchMethod(name, method, args.size());
}
} // namespace Platform
