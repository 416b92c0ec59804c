#include "appbridge/Platform/Java/JavaBridge.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Java/JavaProxy.h"
#include "appbridge/Platform/Java/NoJavaRuntime.h"
#include "appbridge/Platform/Java/ScriptedJavaBridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using namespace Platform;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Runs the action and returns the message of the JavaError it raises. Other exception types pass
// through and fail the test. Without a JavaError the result is a marker text, so a comparison
// fails with a readable message.
template <class F> std::string ErrorOf(F&& action)
{
    try
    {
        action();
    }
    catch (const JavaError& error)
    {
        return error.what();
    }
    return "<no JavaError>";
}
} // namespace

TEST(NoJavaRuntime, EveryEntryRaisesNoJavaRuntime)
{
    // Installing a null bridge stands for having no runtime, and lasts for this scope.
    ScopedJavaBridge none(nullptr);
    EXPECT_EQ(ErrorOf([] { JavaClass("android.os.Process"); }), "no Java runtime");
    EXPECT_EQ(ErrorOf([] { JavaObject::New("java.lang.String", {"x"}); }), "no Java runtime");
    // Class lookup already fails here, so no real handle can be obtained. The remaining entries
    // are called directly on the runtime with default-constructed handles.
    NoJavaRuntime runtime;
    EXPECT_EQ(ErrorOf([&] { runtime.CallStatic({}, "myPid", {}); }), "no Java runtime");
    EXPECT_EQ(ErrorOf([&] { runtime.GetStatic({}, "LENGTH_SHORT"); }), "no Java runtime");
    EXPECT_EQ(ErrorOf([&] { runtime.Call({}, "finish", {}); }), "no Java runtime");
}

TEST(JavaValue, ReadsBackWhatItHoldsAndRefusesOtherTypes)
{
    EXPECT_EQ(JavaValue(0x10008000).As<std::int32_t>(), 0x10008000);
    EXPECT_EQ(JavaValue(7).As<std::int64_t>(), 7); // an int widens to a long
    EXPECT_TRUE(JavaValue(true).As<bool>());
    EXPECT_EQ(JavaValue("text").As<std::string>(), "text");
    EXPECT_EQ(JavaValue(std::vector<std::string>{"a", "b"}).As<std::vector<std::string>>(),
              (std::vector<std::string>{"a", "b"}));
    // An empty value reads as a null object, but reading it as an int raises, as checked below.
    EXPECT_TRUE(JavaValue().As<JavaObject>().IsNull());
    EXPECT_TRUE(JavaValue(JavaObject()).IsNull());
    EXPECT_EQ(JavaValue(std::vector<std::string>{"a", "b"}).ToString(), "[a, b]");

    EXPECT_THAT(ErrorOf([] { JavaValue("1").As<std::int32_t>(); }),
                HasSubstr("int was expected, the call gave String"));
    EXPECT_THAT(ErrorOf([] { JavaValue().As<std::int32_t>(); }), HasSubstr("gave null"));
    // Widening is accepted but narrowing is not: a long is refused as an int even though its value
    // 1 would fit.
    EXPECT_THAT(ErrorOf([] { JavaValue(std::int64_t{1}).As<std::int32_t>(); }), HasSubstr("gave long"));
}

TEST(JavaObject, NullHandleAndGoneRuntimeFailClearly)
{
    // Calling through a null handle is a NullReferenceError, not a JavaError, so ErrorOf would not
    // catch it.
    EXPECT_THROW(JavaObject().Call("finish"), NullReferenceError);

    // The object outlives its bridge, which goes at the end of the inner block. The handle does
    // not keep the bridge alive; using it afterwards raises a JavaError.
    JavaObject orphan;
    {
        auto bridge = ScriptedJavaBridge::Create();
        orphan = bridge->CreateObject("android.app.Activity");
    }
    EXPECT_THAT(ErrorOf([&] { orphan.Call("finish"); }), HasSubstr("is gone"));
}

TEST(ScriptedJavaBridge, RecordsCallsInOrderWithArgumentsAndScriptedResults)
{
    auto bridge = ScriptedJavaBridge::Create();
    ScopedJavaBridge installed(bridge);
    bridge->SetStatic("android.widget.Toast", "LENGTH_SHORT", 0);
    auto activity = bridge->CreateObject("android.app.Activity");
    bridge->OnCall("android.app.Activity", "getPackageManager",
                   [&](const JavaCallRecord&) -> JavaValue
                   { return bridge->CreateObject("PackageManager"); });
    bridge->OnStatic("android.os.Process", "myPid", [](const JavaCallRecord&) -> JavaValue { return 42; });

    {
        // The block fixes when the class handles are released. The temporary Toast handle goes at
        // the end of its own statement and process at the closing brace, both before the activity
        // calls.
        JavaClass process("android.os.Process");
        EXPECT_EQ(process.CallStatic<std::int32_t>("myPid"), 42);
        process.CallStaticVoid("killProcess", {42});
        EXPECT_EQ(JavaClass("android.widget.Toast").GetStatic<std::int32_t>("LENGTH_SHORT"), 0);
    }
    auto packageManager = activity.Call<JavaObject>("getPackageManager");
    EXPECT_EQ(packageManager.ClassName(), "PackageManager");
    activity.CallVoid("startActivity", {packageManager});

    // Names keeps the records of the listed kinds in call order. Finding and releasing a class
    // both appear as the bare class name, so Toast and Process are each listed twice that way,
    // around their member calls.
    EXPECT_THAT(bridge->Names({JavaCallKind::FindClass, JavaCallKind::CallStatic, JavaCallKind::GetStatic,
                               JavaCallKind::Call, JavaCallKind::ReleaseClass}),
                ElementsAre("android.os.Process", "android.os.Process.myPid",
                            "android.os.Process.killProcess", "android.widget.Toast",
                            "android.widget.Toast.LENGTH_SHORT", "android.widget.Toast", "android.os.Process",
                            "android.app.Activity.getPackageManager", "android.app.Activity.startActivity"));
    auto calls = bridge->Calls();
    // Index 2 follows the lookup of Process and its myPid call, which shows that scripting results
    // and creating the activity left no earlier records.
    EXPECT_EQ(calls[2].Describe(), "CallStatic android.os.Process.killProcess(42)");
    EXPECT_EQ(calls.back().Target, activity);
    EXPECT_EQ(calls.back().Args.at(0).As<JavaObject>(), packageManager);
}

TEST(ScriptedJavaBridge, AFailingCallIsRecordedThenRaises)
{
    auto bridge = ScriptedJavaBridge::Create();
    ScopedJavaBridge installed(bridge);
    bridge->Fail(JavaCallKind::CallStatic, "Utils", "GetAndroidHeight", "height unavailable");
    bridge->Fail(JavaCallKind::FindClass, "Missing", "", "ClassNotFoundException: Missing");
    bridge->OnStatic("Utils", "GetAndroidWidth", [](const JavaCallRecord&) -> JavaValue { return 720; });

    JavaClass utils("Utils");
    EXPECT_EQ(utils.CallStatic<std::int32_t>("GetAndroidWidth"), 720);
    EXPECT_EQ(ErrorOf([&] { utils.CallStatic("GetAndroidHeight"); }), "height unavailable");
    EXPECT_EQ(ErrorOf([] { JavaClass("Missing"); }), "ClassNotFoundException: Missing");
    // Both failing entries are in the list: a call is recorded before its scripted error is
    // raised.
    EXPECT_THAT(bridge->Names({JavaCallKind::FindClass, JavaCallKind::CallStatic}),
                ElementsAre("Utils", "Utils.GetAndroidWidth", "Utils.GetAndroidHeight", "Missing"));
}

// Four threads make 100 calls each on one shared object, giving 400 records. No bridge is
// installed, because the object reaches its own bridge, and ping needs no scripted result.
TEST(ScriptedJavaBridgeConcurrent, CallsFromSeveralThreadsAreAllRecordedWithTheirThread)
{
    auto bridge = ScriptedJavaBridge::Create();
    auto object = bridge->CreateObject("Worker");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 100; ++i)
                    object.CallVoid("ping", {i});
            });
    // All threads must have finished before the records are read, or the count could fall short;
    // joining also keeps the captured object alive while they use it.
    for (auto& thread : threads)
        thread.join();
    auto calls = bridge->Calls();
    ASSERT_EQ(calls.size(), 400u);
    std::set<std::int32_t> threadIds;
    for (const auto& call : calls)
        threadIds.insert(call.ThreadId);
    EXPECT_EQ(threadIds.size(), 4u);
}

// The base proxy implements no interface methods, so Invoke raises an error naming the interface
// and the method. No bridge is needed for this.
TEST(JavaProxy, UnknownMethodsRaiseJavaError)
{
    JavaProxy proxy("com.example.Listener");
    EXPECT_THAT(ErrorOf([&] { proxy.Invoke("onEvent", {1}); }),
                HasSubstr("com.example.Listener has no method onEvent"));
}
