/*
 * Plays a Java runtime from scripted tables and keeps a log of what was asked of it. Each bridge
 * operation fills a JavaCallRecord and hands it to Record, which logs it and then either throws a
 * scripted failure or returns the matching handler for the caller to run. Handles are Reference
 * objects that point weakly back to the bridge, so the end of a class handle also lands in the
 * log. One mutex covers the log and the tables, and it is not held while a handler runs.
 */
#include "appbridge/Platform/Java/ScriptedJavaBridge.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <fmt/format.h>

namespace Platform
{
const char* ToString(JavaCallKind kind) noexcept
{
    switch (kind)
    {
    case JavaCallKind::FindClass:
        return "FindClass";
    case JavaCallKind::NewObject:
        return "NewObject";
    case JavaCallKind::CallStatic:
        return "CallStatic";
    case JavaCallKind::GetStatic:
        return "GetStatic";
    case JavaCallKind::Call:
        return "Call";
    case JavaCallKind::ReleaseClass:
        return "ReleaseClass";
    }
    return "?";
}

std::string JavaCallRecord::Name() const
{
    return Member.empty() ? ClassName : ClassName + "." + Member;
}

std::string JavaCallRecord::Describe() const
{
    std::vector<std::string> args;
    for (const auto& arg : Args)
        args.push_back(arg.ToString());
    return fmt::format("{} {}({})", ToString(Kind), Name(), fmt::join(args, ", "));
}

// A handle of this runtime; a class handle tells the runtime when its last copy goes.
class ScriptedJavaBridge::Reference final : public JavaReference
{
public:
    // The base is initialised first and gets a copy of the pointer. Moving it there would leave
    // m_Owner empty, and no release would ever be recorded.
    Reference(std::weak_ptr<IJavaBridge> bridge, std::string className, bool isClass)
        : JavaReference(bridge, std::move(className)), m_IsClass(isClass), m_Owner(std::move(bridge))
    {
    }
    ~Reference() override
    {
        if (!m_IsClass)
            return;
        // A handle does not keep the bridge alive. Once the bridge is gone, or is being destroyed
        // along with handles in its own log, the lock yields null and nothing is recorded.
        if (auto bridge = std::static_pointer_cast<ScriptedJavaBridge>(m_Owner.lock()))
            bridge->RecordRelease(ClassName());
    }

private:
    bool m_IsClass;
    std::weak_ptr<IJavaBridge> m_Owner;
};

std::shared_ptr<ScriptedJavaBridge> ScriptedJavaBridge::Create()
{
    // The constructor is private, which rules out make_shared. The bridge has to be owned by a
    // shared_ptr because its handles are built from weak_from_this.
    return std::shared_ptr<ScriptedJavaBridge>(new ScriptedJavaBridge());
}

void ScriptedJavaBridge::OnStatic(std::string className, std::string method, Handler handler)
{
    std::lock_guard lock(m_Mutex);
    // The kind is part of the key, so a static and an instance method of the same name keep
    // separate handlers. Scripting the same key again replaces the earlier handler.
    m_Handlers[{JavaCallKind::CallStatic, std::move(className), std::move(method)}] = std::move(handler);
}

void ScriptedJavaBridge::OnCall(std::string className, std::string method, Handler handler)
{
    std::lock_guard lock(m_Mutex);
    m_Handlers[{JavaCallKind::Call, std::move(className), std::move(method)}] = std::move(handler);
}

void ScriptedJavaBridge::SetStatic(std::string className, std::string field, JavaValue value)
{
    std::lock_guard lock(m_Mutex);
    m_Statics[{std::move(className), std::move(field)}] = std::move(value);
}

void ScriptedJavaBridge::Fail(JavaCallKind kind, std::string className, std::string member,
                              std::string message)
{
    std::lock_guard lock(m_Mutex);
    // A failure stays in force for every later matching call and wins over a handler for the same
    // key. RecordRelease does not consult this table.
    m_Failures[{kind, std::move(className), std::move(member)}] = std::move(message);
}

JavaObject ScriptedJavaBridge::CreateObject(std::string className)
{
    // Passing false marks a plain object, so neither its creation here nor its end is logged.
    return JavaObject(std::make_shared<Reference>(weak_from_this(), std::move(className), false));
}

std::vector<JavaCallRecord> ScriptedJavaBridge::Calls() const
{
    std::lock_guard lock(m_Mutex);
    return m_Calls;
}

std::vector<std::string> ScriptedJavaBridge::Names(std::initializer_list<JavaCallKind> kinds) const
{
    std::vector<std::string> names;
    std::lock_guard lock(m_Mutex);
    for (const auto& call : m_Calls)
    {
        for (auto kind : kinds)
        {
            if (call.Kind == kind)
            {
                names.push_back(call.Name());
                // Stops at the first match, so a kind listed twice, as in {Call, Call}, still
                // gives one name per record.
                break;
            }
        }
    }
    return names;
}

void ScriptedJavaBridge::ClearCalls()
{
    // Declared outside the locked block so the old records die after the mutex is released.
    // Clearing m_Calls in place could run a class handle's destructor, which locks the same
    // non-recursive mutex. Releases recorded this way go into the new log, so it may not be empty
    // on return.
    std::vector<JavaCallRecord> dropped;
    {
        std::lock_guard lock(m_Mutex);
        dropped.swap(m_Calls);
    }
    // The records may hold the last copy of a class handle, whose release records again.
}

// Logs the call before looking for a failure, so a call that throws still shows up. The handler is
// returned as a copy for the caller to run after the lock is gone; an empty one means the call is
// unscripted. The thread id is set on the caller's record too, so the handler sees it.
ScriptedJavaBridge::Handler ScriptedJavaBridge::Record(JavaCallRecord& record)
{
    record.ThreadId = ManagedThread::CurrentId();
    Key key{record.Kind, record.ClassName, record.Member};
    std::lock_guard lock(m_Mutex);
    m_Calls.push_back(record);
    if (auto failure = m_Failures.find(key); failure != m_Failures.end())
        throw JavaError(failure->second);
    if (auto handler = m_Handlers.find(key); handler != m_Handlers.end())
        return handler->second;
    return {};
}

// Reached from a Reference destructor, so the logged thread is whichever one dropped the last
// copy.
void ScriptedJavaBridge::RecordRelease(const std::string& className)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::ReleaseClass;
    record.ClassName = className;
    record.ThreadId = ManagedThread::CurrentId();
    std::lock_guard lock(m_Mutex);
    m_Calls.push_back(std::move(record));
}

JavaObject ScriptedJavaBridge::FindClass(std::string_view className)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::FindClass;
    record.ClassName = std::string(className);
    Record(record);
    // Each lookup makes its own Reference: finding one class twice and dropping both results logs
    // two ReleaseClass records.
    return JavaObject(std::make_shared<Reference>(weak_from_this(), std::string(className), true));
}

JavaObject ScriptedJavaBridge::NewObject(std::string_view className, const JavaArgs& args)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::NewObject;
    record.ClassName = std::string(className);
    record.Args = args;
    Record(record);
    return CreateObject(std::string(className));
}

JavaValue ScriptedJavaBridge::CallStatic(const JavaObject& javaClass, std::string_view method,
                                         const JavaArgs& args)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::CallStatic;
    record.ClassName = javaClass.ClassName();
    record.Member = std::string(method);
    record.Args = args;
    // The handler gets this local record rather than the entry in m_Calls, which could move if the
    // handler calls back and the vector grows.
    if (auto handler = Record(record))
        return handler(record);
    return {};
}

JavaValue ScriptedJavaBridge::GetStatic(const JavaObject& javaClass, std::string_view field)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::GetStatic;
    record.ClassName = javaClass.ClassName();
    record.Member = std::string(field);
    Record(record);
    // Record has already released the mutex, so it can be taken again here. A field without a
    // scripted value falls through to the empty result.
    std::lock_guard lock(m_Mutex);
    if (auto value = m_Statics.find({javaClass.ClassName(), std::string(field)}); value != m_Statics.end())
        return value->second;
    return {};
}

JavaValue ScriptedJavaBridge::Call(const JavaObject& object, std::string_view method, const JavaArgs& args)
{
    JavaCallRecord record;
    record.Kind = JavaCallKind::Call;
    record.ClassName = object.ClassName();
    record.Member = std::string(method);
    record.Args = args;
    // Handlers are keyed by class, so the target is what lets one tell two objects of that class
    // apart.
    record.Target = object;
    if (auto handler = Record(record))
        return handler(record);
    return {};
}
} // namespace Platform
