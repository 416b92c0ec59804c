#include "appbridge/Utils/AndroidUtils.h"

#include "appbridge/Platform/App/Application.h"

namespace
{
// Android's FLAG_ACTIVITY_NEW_TASK | FLAG_ACTIVITY_CLEAR_TASK: the launch activity starts a
// fresh task in place of the current one.
constexpr std::int32_t kNewClearedTaskFlags = 0x10008000;

// The kill runs no destructors or further lifecycle callbacks, so state must be saved before.
void KillOwnProcess()
{
    Platform::JavaClass process("android.os.Process");
    const auto pid = process.CallStatic<std::int32_t>("myPid");
    process.CallStaticVoid("killProcess", {pid});
}
} // namespace

void AndroidUtils::AndroidReboot()
{
    Platform::JavaObject activity = GetActivity();
    Platform::JavaObject packageManager = activity.Call<Platform::JavaObject>("getPackageManager");
    Platform::JavaObject intent = packageManager.Call<Platform::JavaObject>(
        "getLaunchIntentForPackage", {Platform::Application::Identifier()});
    (void)intent.Call<Platform::JavaObject>("setFlags", {kNewClearedTaskFlags});
    // The start request must reach the system before the kill, since no code here runs afterwards.
    activity.CallVoid("startActivity", {intent});
    activity.CallVoid("finish");
    KillOwnProcess();
}

void AndroidUtils::AndroidKillSelf()
{
    KillOwnProcess();
}
