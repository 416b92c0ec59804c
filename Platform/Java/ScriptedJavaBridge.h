// A Java runtime for tests: every class exists, every call is recorded in order (with the
// calling thread), and a test scripts what a call returns or tells a call to fail. Unscripted
// calls return null (void); NewObject makes a fresh object of the class.
// Thread-safe: calls, scripting and reading the record may come from any thread; handlers
// run outside the lock, so they may call back into the runtime.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/JavaBridge.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace Platform
{
enum class JavaCallKind
{
    FindClass,
    NewObject,
    CallStatic,
    GetStatic,
    Call,
    /// The last handle to a class went away.
    ReleaseClass,
};

APPBRIDGE_PLATFORM_API const char* ToString(JavaCallKind kind) noexcept;

struct APPBRIDGE_PLATFORM_API JavaCallRecord
{
    JavaCallKind Kind = JavaCallKind::Call;
    /// The class looked up, constructed or called statically, or the class of the target.
    std::string ClassName;
    /// The method or field; empty for FindClass, NewObject and ReleaseClass.
    std::string Member;
    JavaArgs Args;
    /// The object an instance call went to; null otherwise.
    JavaObject Target;
    std::int32_t ThreadId = 0;

    /// "Class.member" (or the class alone when there is no member).
    std::string Name() const;
    /// "Call android.app.Activity.setFlags(268468224)".
    std::string Describe() const;
};

class APPBRIDGE_PLATFORM_API ScriptedJavaBridge final : public IJavaBridge
{
public:
    using Handler = std::function<JavaValue(const JavaCallRecord&)>;

    static std::shared_ptr<ScriptedJavaBridge> Create();

    /// What a static call of `className.method` returns.
    void OnStatic(std::string className, std::string method, Handler handler);
    /// What an instance call of `method` on any object of `className` returns.
    void OnCall(std::string className, std::string method, Handler handler);
    void SetStatic(std::string className, std::string field, JavaValue value);
    /// Makes every matching call raise JavaError(message) after it has been recorded. For
    /// FindClass and NewObject the member is empty.
    void Fail(JavaCallKind kind, std::string className, std::string member, std::string message);
    /// A fresh object of the class, for handlers to return.
    JavaObject CreateObject(std::string className);

    std::vector<JavaCallRecord> Calls() const;
    /// Name() of each recorded call of the given kinds, in order.
    std::vector<std::string> Names(std::initializer_list<JavaCallKind> kinds = {JavaCallKind::CallStatic,
                                                                                JavaCallKind::Call}) const;
    void ClearCalls();

    JavaObject FindClass(std::string_view className) override;
    JavaObject NewObject(std::string_view className, const JavaArgs& args) override;
    JavaValue CallStatic(const JavaObject& javaClass, std::string_view method, const JavaArgs& args) override;
    JavaValue GetStatic(const JavaObject& javaClass, std::string_view field) override;
    JavaValue Call(const JavaObject& object, std::string_view method, const JavaArgs& args) override;

private:
    ScriptedJavaBridge() = default;
    class Reference;
    using Key = std::tuple<JavaCallKind, std::string, std::string>;

    /// Records the call, then raises its scripted failure if any; returns its handler.
    Handler Record(JavaCallRecord& record);
    void RecordRelease(const std::string& className);

    mutable std::mutex m_Mutex; // guards everything below
    std::vector<JavaCallRecord> m_Calls;
    std::map<Key, Handler> m_Handlers;
    std::map<std::pair<std::string, std::string>, JavaValue> m_Statics;
    std::map<Key, std::string> m_Failures;
};
} // namespace Platform
