// Selects the process-wide Java runtime at program start: the desktop Android device that the
// host runs on by default, or none (every Java call fails with "no Java runtime").
// Main thread, at start, before anything calls into Java.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/DesktopAndroidDevice.h"

#include <memory>

namespace Platform
{
class APPBRIDGE_PLATFORM_API JavaBridgeInstaller
{
public:
    JavaBridgeInstaller() = delete;

    /// Installs a DesktopAndroidDevice that relaunches the program with `argc`/`argv` (the
    /// original command line, as main received it) and returns it.
    static std::shared_ptr<DesktopAndroidDevice>
    InstallAndroidDevice(int argc, char** argv, DesktopAndroidDeviceOptions options = {});
    /// Puts the desktop's no-runtime back.
    static void InstallNoJavaRuntime();
};
} // namespace Platform
