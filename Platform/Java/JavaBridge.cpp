#include "appbridge/Platform/Java/JavaBridge.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/NoJavaRuntime.h"

#include <fmt/format.h>
#include <mutex>

namespace Platform
{
namespace
{
std::mutex g_CurrentMutex; // guards g_Current
std::shared_ptr<IJavaBridge> g_Current;

std::shared_ptr<IJavaBridge> NoRuntime()
{
    static const std::shared_ptr<IJavaBridge> kNoRuntime = std::make_shared<NoJavaRuntime>();
    return kNoRuntime;
}
} // namespace

IJavaBridge::~IJavaBridge() = default;

std::shared_ptr<IJavaBridge> JavaBridge::Current()
{
    {
        std::lock_guard lock(g_CurrentMutex);
        if (g_Current)
            return g_Current;
    }
    return NoRuntime();
}

std::shared_ptr<IJavaBridge> JavaBridge::Install(std::shared_ptr<IJavaBridge> bridge)
{
    std::lock_guard lock(g_CurrentMutex);
    // The caller receives the old runtime, so if it drops the result, any destructor runs after
    // the lock is released and may itself call Current.
    auto previous = std::move(g_Current);
    g_Current = std::move(bridge);
    return previous;
}

ScopedJavaBridge::ScopedJavaBridge(std::shared_ptr<IJavaBridge> bridge)
    : m_Previous(JavaBridge::Install(std::move(bridge)))
{
}

ScopedJavaBridge::~ScopedJavaBridge()
{
    // Restores unconditionally, so nested scopes must end in reverse order of creation.
    JavaBridge::Install(std::move(m_Previous));
}

JavaClass::JavaClass(std::string_view className) : m_Handle(JavaBridge::Current()->FindClass(className))
{
    if (m_Handle.IsNull())
        throw JavaError(fmt::format("ClassNotFoundException: {}", className));
}

JavaValue JavaClass::CallStatic(std::string_view method, const JavaArgs& args) const
{
    return m_Handle.Reference()->Bridge()->CallStatic(m_Handle, method, args);
}

JavaValue JavaClass::GetStatic(std::string_view field) const
{
    return m_Handle.Reference()->Bridge()->GetStatic(m_Handle, field);
}
} // namespace Platform
