// Values that cross the Java bridge: JavaObject, a handle to one Java object (or class) owned
// by the runtime that made it, and JavaValue, an argument or result of a Java call.
// Thread-safe: handles may be copied and used from any thread that may call into Java; the
// runtime behind them serialises what needs it.
#pragma once

#include "appbridge/Platform/Export.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Platform
{
class IJavaBridge;
class JavaProxy;
class JavaValue;

/// The state a Java runtime keeps behind one handle. Each runtime derives its own; the last
/// JavaObject copy that goes away releases it (the runtime's reference to the Java object).
class APPBRIDGE_PLATFORM_API JavaReference
{
public:
    JavaReference(std::weak_ptr<IJavaBridge> bridge, std::string className);
    virtual ~JavaReference();
    JavaReference(const JavaReference&) = delete;
    JavaReference& operator=(const JavaReference&) = delete;

    /// The Java class name of the object ("android.app.Activity"), or of the class itself
    /// for a class handle.
    const std::string& ClassName() const noexcept { return m_ClassName; }
    /// The runtime that made this handle; raises JavaError once that runtime is gone.
    std::shared_ptr<IJavaBridge> Bridge() const;
    /// Whether `bridge` made this handle (and is still alive).
    bool BelongsTo(const std::shared_ptr<IJavaBridge>& bridge) const noexcept;

private:
    std::weak_ptr<IJavaBridge> m_Bridge;
    std::string m_ClassName;
};

/// Arguments of a Java call, in parameter order.
using JavaArgs = std::vector<JavaValue>;

/// A handle to a Java object, or null. Calls go to the runtime that made the handle.
class APPBRIDGE_PLATFORM_API JavaObject
{
public:
    JavaObject() = default;
    explicit JavaObject(std::shared_ptr<JavaReference> reference) : m_Reference(std::move(reference)) {}

    bool IsNull() const noexcept { return m_Reference == nullptr; }
    explicit operator bool() const noexcept { return m_Reference != nullptr; }
    /// The Java class name; empty for null.
    const std::string& ClassName() const noexcept;
    const std::shared_ptr<JavaReference>& Reference() const noexcept { return m_Reference; }
    template <class T> std::shared_ptr<T> ReferenceAs() const
    {
        return std::dynamic_pointer_cast<T>(m_Reference);
    }
    /// The same Java object (the same handle).
    bool operator==(const JavaObject& other) const noexcept { return m_Reference == other.m_Reference; }

    /// Calls an instance method. A null handle raises NullReferenceError; failures of the
    /// call itself raise JavaError.
    /// (The forms without arguments are overloads rather than default arguments because
    /// JavaValue is not complete here.)
    JavaValue Call(std::string_view method, const JavaArgs& args) const;
    JavaValue Call(std::string_view method) const;
    template <class R> R Call(std::string_view method, const JavaArgs& args) const;
    template <class R> R Call(std::string_view method) const;
    void CallVoid(std::string_view method, const JavaArgs& args) const;
    void CallVoid(std::string_view method) const;

    /// Constructs a Java object of the named class in the process-wide runtime.
    static JavaObject New(std::string_view className, const JavaArgs& args);
    static JavaObject New(std::string_view className);

private:
    std::shared_ptr<JavaReference> m_Reference;
};

/// A runnable handed to Java (for example to runOnUiThread); Java runs it later on a thread
/// of its choice.
struct JavaRunnable
{
    std::function<void()> Run;
};

/// One argument or result of a Java call: nothing (void or a null reference), a primitive,
/// a string, a string array, an object, an interface proxy or a runnable.
class APPBRIDGE_PLATFORM_API JavaValue
{
public:
    using Storage =
        std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double, std::string,
                     std::vector<std::string>, JavaObject, std::shared_ptr<JavaProxy>, JavaRunnable>;

    JavaValue() = default;
    JavaValue(bool value) : m_Value(value) {}
    JavaValue(std::int32_t value) : m_Value(value) {}
    JavaValue(std::int64_t value) : m_Value(value) {}
    JavaValue(float value) : m_Value(value) {}
    JavaValue(double value) : m_Value(value) {}
    JavaValue(std::string value) : m_Value(std::move(value)) {}
    JavaValue(std::string_view value) : m_Value(std::string(value)) {}
    JavaValue(const char* value) : m_Value(std::string(value)) {}
    JavaValue(std::vector<std::string> value) : m_Value(std::move(value)) {}
    JavaValue(JavaObject value);
    JavaValue(std::shared_ptr<JavaProxy> value);
    template <class P>
    requires std::derived_from<P, JavaProxy> &&
        (!std::same_as<P, JavaProxy>)JavaValue(std::shared_ptr<P> value)
        : JavaValue(std::shared_ptr<JavaProxy>(std::move(value)))
    {
    }
    JavaValue(JavaRunnable value) : m_Value(std::move(value)) {}

    /// Void, or a null object or proxy.
    bool IsNull() const noexcept;
    const Storage& Value() const noexcept { return m_Value; }
    /// The Java-side name of the held type ("int", "String", "Object", "null", ...).
    const char* TypeName() const noexcept;
    /// A short rendering for call records and messages: 42, true, "text", [a, b], Class@object.
    std::string ToString() const;

    /// The held value as T; raises JavaError when the value has another type. A null value
    /// reads as a null JavaObject or proxy; an int reads as a long.
    template <class T> T As() const;

private:
    Storage m_Value;
};

template <> APPBRIDGE_PLATFORM_API bool JavaValue::As<bool>() const;
template <> APPBRIDGE_PLATFORM_API std::int32_t JavaValue::As<std::int32_t>() const;
template <> APPBRIDGE_PLATFORM_API std::int64_t JavaValue::As<std::int64_t>() const;
template <> APPBRIDGE_PLATFORM_API float JavaValue::As<float>() const;
template <> APPBRIDGE_PLATFORM_API double JavaValue::As<double>() const;
template <> APPBRIDGE_PLATFORM_API std::string JavaValue::As<std::string>() const;
template <> APPBRIDGE_PLATFORM_API std::vector<std::string> JavaValue::As<std::vector<std::string>>() const;
template <> APPBRIDGE_PLATFORM_API JavaObject JavaValue::As<JavaObject>() const;
template <>
APPBRIDGE_PLATFORM_API std::shared_ptr<JavaProxy> JavaValue::As<std::shared_ptr<JavaProxy>>() const;
template <> APPBRIDGE_PLATFORM_API JavaRunnable JavaValue::As<JavaRunnable>() const;

template <class R> R JavaObject::Call(std::string_view method, const JavaArgs& args) const
{
    return Call(method, args).template As<R>();
}

template <class R> R JavaObject::Call(std::string_view method) const
{
    return Call(method, JavaArgs{}).template As<R>();
}

inline JavaValue JavaObject::Call(std::string_view method) const
{
    return Call(method, JavaArgs{});
}

inline void JavaObject::CallVoid(std::string_view method) const
{
    CallVoid(method, JavaArgs{});
}

inline JavaObject JavaObject::New(std::string_view className)
{
    return New(className, JavaArgs{});
}
} // namespace Platform
