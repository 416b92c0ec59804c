// Application information the engine publishes: the packaged-assets, writable data and
// temporary cache directories, the platform identity and the package identifier. The host
// sets it before start (tests pose as Android through it).
// Thread-safe: set on the main thread before start, read from any thread.
#pragma once

#include "appbridge/Platform/Export.h"

#include <string>

namespace Platform
{
enum class RuntimePlatform
{
    Android,
    IPhonePlayer,
    WindowsEditor,
    OSXEditor,
    LinuxEditor,
    WindowsPlayer,
    OSXPlayer,
    LinuxPlayer,
};

APPBRIDGE_PLATFORM_API const char* ToString(RuntimePlatform platform) noexcept;

struct ApplicationInfo
{
    /// The packaged-assets directory (inside the app package on Android).
    std::string StreamingAssetsPath;
    /// The writable data directory that may hold a downloaded update.
    std::string PersistentDataPath;
    /// The temporary cache directory.
    std::string TemporaryCachePath;
    RuntimePlatform Platform = RuntimePlatform::LinuxPlayer;
    /// The package identifier (for example "com.appbridge.sample").
    std::string Identifier = "com.appbridge.sample";
};

class APPBRIDGE_PLATFORM_API Application
{
public:
    Application() = delete;

    static ApplicationInfo Info();
    static void SetInfo(ApplicationInfo info);

    static RuntimePlatform Platform();
    static std::string StreamingAssetsPath();
    static std::string PersistentDataPath();
    static std::string TemporaryCachePath();
    static std::string Identifier();
    /// True for the editor platforms (Windows, macOS, Linux editor).
    static bool IsEditor();
};
} // namespace Platform
