// The Java bridge: the process-wide Java runtime (IJavaBridge) and JavaClass, a handle to a
// Java class by name with its static calls and fields. Without an installed runtime every
// call raises JavaError "no Java runtime", as on a desktop platform.
// Thread-safe: Current and Install may be called from any thread; runtimes accept calls
// from any thread that may call into Java.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/JavaObject.h"

#include <memory>
#include <string>
#include <string_view>

namespace Platform
{
/// A Java runtime. Implementations: NoJavaRuntime (desktop), DesktopAndroidDevice (the host's
/// Android stand-in) and ScriptedJavaBridge (tests). Failures raise JavaError.
class APPBRIDGE_PLATFORM_API IJavaBridge : public std::enable_shared_from_this<IJavaBridge>
{
public:
    virtual ~IJavaBridge();

    /// A handle to the named class ("android.os.Process").
    virtual JavaObject FindClass(std::string_view className) = 0;
    virtual JavaObject NewObject(std::string_view className, const JavaArgs& args) = 0;
    virtual JavaValue CallStatic(const JavaObject& javaClass, std::string_view method,
                                 const JavaArgs& args) = 0;
    virtual JavaValue GetStatic(const JavaObject& javaClass, std::string_view field) = 0;
    virtual JavaValue Call(const JavaObject& object, std::string_view method, const JavaArgs& args) = 0;
};

class APPBRIDGE_PLATFORM_API JavaBridge
{
public:
    JavaBridge() = delete;

    /// The process-wide runtime; the no-runtime one until something is installed.
    static std::shared_ptr<IJavaBridge> Current();
    /// Installs `bridge` (null puts the no-runtime one back) and returns the previous one.
    /// Handles made by the previous runtime keep calling it while it lives.
    static std::shared_ptr<IJavaBridge> Install(std::shared_ptr<IJavaBridge> bridge);
};

/// Installs a runtime for the lifetime of this object, then puts the previous one back.
class APPBRIDGE_PLATFORM_API ScopedJavaBridge
{
public:
    explicit ScopedJavaBridge(std::shared_ptr<IJavaBridge> bridge);
    ~ScopedJavaBridge();
    ScopedJavaBridge(const ScopedJavaBridge&) = delete;
    ScopedJavaBridge& operator=(const ScopedJavaBridge&) = delete;

private:
    std::shared_ptr<IJavaBridge> m_Previous;
};

/// The engine's Android player class and its static field that publishes the current activity.
struct EnginePlayerClass
{
    static constexpr const char* kName = "com.appbridge.engine.EnginePlayer";
    static constexpr const char* kCurrentActivityField = "currentActivity";
};

/// A handle to a Java class, looked up by name in the process-wide runtime.
class APPBRIDGE_PLATFORM_API JavaClass
{
public:
    /// Raises JavaError when the runtime has no such class (or there is no runtime).
    explicit JavaClass(std::string_view className);

    const std::string& Name() const noexcept { return m_Handle.ClassName(); }
    const JavaObject& Handle() const noexcept { return m_Handle; }

    JavaValue CallStatic(std::string_view method, const JavaArgs& args = {}) const;
    template <class R> R CallStatic(std::string_view method, const JavaArgs& args = {}) const
    {
        return CallStatic(method, args).template As<R>();
    }
    void CallStaticVoid(std::string_view method, const JavaArgs& args = {}) const
    {
        (void)CallStatic(method, args);
    }

    JavaValue GetStatic(std::string_view field) const;
    template <class R> R GetStatic(std::string_view field) const { return GetStatic(field).template As<R>(); }

private:
    JavaObject m_Handle;
};
} // namespace Platform
