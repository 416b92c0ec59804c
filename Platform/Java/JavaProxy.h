// An object that implements a Java interface on the native side: Java calls its methods by
// name and the proxy answers them. Derive and override Invoke.
// Thread-safe as the derived class makes it: Java may call Invoke on any of its threads.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/JavaObject.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API JavaProxy
{
public:
    /// `interfaceName` is the Java interface the proxy implements
    /// ("com.appbridge.android.InterfaceRequestPermission").
    explicit JavaProxy(std::string interfaceName) : m_InterfaceName(std::move(interfaceName)) {}
    virtual ~JavaProxy();
    JavaProxy(const JavaProxy&) = delete;
    JavaProxy& operator=(const JavaProxy&) = delete;

    const std::string& InterfaceName() const noexcept { return m_InterfaceName; }

    /// A call of the interface method `method` from Java. The default raises JavaError
    /// (the interface has no such method on this proxy).
    virtual JavaValue Invoke(std::string_view method, const JavaArgs& args);

private:
    std::string m_InterfaceName;
};
} // namespace Platform
