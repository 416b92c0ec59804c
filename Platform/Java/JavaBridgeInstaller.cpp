#include "appbridge/Platform/Java/JavaBridgeInstaller.h"

namespace Platform
{
std::shared_ptr<DesktopAndroidDevice>
JavaBridgeInstaller::InstallAndroidDevice(int argc, char** argv, DesktopAndroidDeviceOptions options)
{
    // Overwrites any CommandLine the caller set.
    options.CommandLine.assign(argv, argv + argc);
    auto device = DesktopAndroidDevice::Create(std::move(options));
    JavaBridge::Install(device);
    return device;
}

void JavaBridgeInstaller::InstallNoJavaRuntime()
{
    JavaBridge::Install(nullptr);
}
} // namespace Platform
