#include "appbridge/Platform/App/Application.h"

#include <mutex>

namespace Platform
{
namespace
{
std::mutex g_InfoMutex; // guards g_Info
ApplicationInfo g_Info;
} // namespace

const char* ToString(RuntimePlatform platform) noexcept
{
    switch (platform)
    {
    case RuntimePlatform::Android:
        return "Android";
    case RuntimePlatform::IPhonePlayer:
        return "IPhonePlayer";
    case RuntimePlatform::WindowsEditor:
        return "WindowsEditor";
    case RuntimePlatform::OSXEditor:
        return "OSXEditor";
    case RuntimePlatform::LinuxEditor:
        return "LinuxEditor";
    case RuntimePlatform::WindowsPlayer:
        return "WindowsPlayer";
    case RuntimePlatform::OSXPlayer:
        return "OSXPlayer";
    case RuntimePlatform::LinuxPlayer:
        return "LinuxPlayer";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Unknown";
}

ApplicationInfo Application::Info()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info;
}

void Application::SetInfo(ApplicationInfo info)
{
    std::lock_guard lock(g_InfoMutex);
    g_Info = std::move(info);
}

RuntimePlatform Application::Platform()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info.Platform;
}

std::string Application::StreamingAssetsPath()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info.StreamingAssetsPath;
}

std::string Application::PersistentDataPath()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info.PersistentDataPath;
}

std::string Application::TemporaryCachePath()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info.TemporaryCachePath;
}

std::string Application::Identifier()
{
    std::lock_guard lock(g_InfoMutex);
    return g_Info.Identifier;
}

bool Application::IsEditor()
{
    // Platform() takes the lock itself, so this method must not hold it during the call:
    // std::mutex is not recursive.
    const RuntimePlatform platform = Platform();
    return platform == RuntimePlatform::WindowsEditor || platform == RuntimePlatform::OSXEditor ||
           platform == RuntimePlatform::LinuxEditor;
}
} // namespace Platform
