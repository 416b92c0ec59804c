#include "appbridge/Platform/Java/JavaObject.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/JavaBridge.h"
#include "appbridge/Platform/Java/JavaProxy.h"

#include <fmt/format.h>

namespace Platform
{
JavaReference::JavaReference(std::weak_ptr<IJavaBridge> bridge, std::string className)
    : m_Bridge(std::move(bridge)), m_ClassName(std::move(className))
{
}

JavaReference::~JavaReference() = default;

std::shared_ptr<IJavaBridge> JavaReference::Bridge() const
{
    // The strong pointer returned keeps the runtime alive until the caller's call has finished,
    // even if another thread uninstalls it meanwhile.
    auto bridge = m_Bridge.lock();
    if (!bridge)
        throw JavaError("the Java runtime of this " + m_ClassName + " handle is gone");
    return bridge;
}

bool JavaReference::BelongsTo(const std::shared_ptr<IJavaBridge>& bridge) const noexcept
{
    // The first test matters: an expired runtime locks to null, which would otherwise equal a null
    // argument and count as a match.
    return bridge && m_Bridge.lock() == bridge;
}

const std::string& JavaObject::ClassName() const noexcept
{
    // Returned by reference, so the empty name must outlive the call.
    static const std::string kNone;
    return m_Reference ? m_Reference->ClassName() : kNone;
}

JavaValue JavaObject::Call(std::string_view method, const JavaArgs& args) const
{
    if (!m_Reference)
        throw NullReferenceError(fmt::format("call of {} on a null Java object", method));
    return m_Reference->Bridge()->Call(*this, method, args);
}

void JavaObject::CallVoid(std::string_view method, const JavaArgs& args) const
{
    (void)Call(method, args);
}

JavaObject JavaObject::New(std::string_view className, const JavaArgs& args)
{
    return JavaBridge::Current()->NewObject(className, args);
}

JavaValue::JavaValue(JavaObject value)
{
    // A null handle stays the empty state; stored as a JavaObject it would make IsNull answer
    // false and TypeName say Object.
    if (!value.IsNull())
        m_Value = std::move(value);
}

JavaValue::JavaValue(std::shared_ptr<JavaProxy> value)
{
    // Keeps null proxies out of the variant, since ToString dereferences the proxy it finds there.
    if (value)
        m_Value = std::move(value);
}

bool JavaValue::IsNull() const noexcept
{
    return std::holds_alternative<std::monostate>(m_Value);
}

const char* JavaValue::TypeName() const noexcept
{
    struct Namer
    {
        const char* operator()(std::monostate) const { return "null"; }
        const char* operator()(bool) const { return "boolean"; }
        const char* operator()(std::int32_t) const { return "int"; }
        const char* operator()(std::int64_t) const { return "long"; }
        const char* operator()(float) const { return "float"; }
        const char* operator()(double) const { return "double"; }
        const char* operator()(const std::string&) const { return "String"; }
        const char* operator()(const std::vector<std::string>&) const { return "String[]"; }
        const char* operator()(const JavaObject&) const { return "Object"; }
        const char* operator()(const std::shared_ptr<JavaProxy>&) const { return "Proxy"; }
        const char* operator()(const JavaRunnable&) const { return "Runnable"; }
    };
    return std::visit(Namer{}, m_Value);
}

std::string JavaValue::ToString() const
{
    // Suffixes and quotes keep types apart: int 42 gives 42, long 42 gives 42L, and the string 42
    // gets quotes. Array elements stay bare, so one element "a, b" and two elements "a" and "b"
    // both give [a, b].
    struct Renderer
    {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool value) const { return value ? "true" : "false"; }
        std::string operator()(std::int32_t value) const { return std::to_string(value); }
        std::string operator()(std::int64_t value) const { return std::to_string(value) + "L"; }
        std::string operator()(float value) const { return fmt::format("{}f", value); }
        std::string operator()(double value) const { return fmt::format("{}", value); }
        std::string operator()(const std::string& value) const { return "\"" + value + "\""; }
        std::string operator()(const std::vector<std::string>& value) const
        {
            return fmt::format("[{}]", fmt::join(value, ", "));
        }
        std::string operator()(const JavaObject& value) const { return value.ClassName() + "@object"; }
        std::string operator()(const std::shared_ptr<JavaProxy>& value) const
        {
            return value->InterfaceName() + "@proxy";
        }
        std::string operator()(const JavaRunnable&) const { return "Runnable"; }
    };
    return std::visit(Renderer{}, m_Value);
}

namespace
{
[[noreturn]] void ThrowMismatch(const JavaValue& value, const char* wanted)
{
    throw JavaError(fmt::format("a Java {} was expected, the call gave {}", wanted, value.TypeName()));
}

template <class T> T Exactly(const JavaValue& value, const char* wanted)
{
    // No conversion happens here: asking for bool when the value holds int 1 raises "a Java
    // boolean was expected, the call gave int". Null raises too, so a String result that may be
    // null needs an IsNull check first.
    if (const T* held = std::get_if<T>(&value.Value()))
        return *held;
    ThrowMismatch(value, wanted);
}
} // namespace

template <> bool JavaValue::As<bool>() const
{
    return Exactly<bool>(*this, "boolean");
}

template <> std::int32_t JavaValue::As<std::int32_t>() const
{
    return Exactly<std::int32_t>(*this, "int");
}

template <> std::int64_t JavaValue::As<std::int64_t>() const
{
    // Int widens without loss; the reverse is refused, so a long 5 read as int raises even though
    // it would fit.
    if (const auto* narrow = std::get_if<std::int32_t>(&m_Value))
        return *narrow;
    return Exactly<std::int64_t>(*this, "long");
}

template <> float JavaValue::As<float>() const
{
    return Exactly<float>(*this, "float");
}

template <> double JavaValue::As<double>() const
{
    // Only float widens; an int raises. The float's rounding is kept, so 0.1f reads as about
    // 0.10000000149.
    if (const auto* narrow = std::get_if<float>(&m_Value))
        return *narrow;
    return Exactly<double>(*this, "double");
}

template <> std::string JavaValue::As<std::string>() const
{
    return Exactly<std::string>(*this, "String");
}

template <> std::vector<std::string> JavaValue::As<std::vector<std::string>>() const
{
    return Exactly<std::vector<std::string>>(*this, "String[]");
}

template <> JavaObject JavaValue::As<JavaObject>() const
{
    // Exactly would reject the empty state, so a null reference must be answered before it.
    if (IsNull())
        return {};
    return Exactly<JavaObject>(*this, "Object");
}

template <> std::shared_ptr<JavaProxy> JavaValue::As<std::shared_ptr<JavaProxy>>() const
{
    if (IsNull())
        return {};
    return Exactly<std::shared_ptr<JavaProxy>>(*this, "interface proxy");
}

template <> JavaRunnable JavaValue::As<JavaRunnable>() const
{
    return Exactly<JavaRunnable>(*this, "Runnable");
}
} // namespace Platform
