// Command-line options of appbridge-host.
#pragma once

#include "Platform/App/Application.h"
#include "Platform/Java/DesktopAndroidDevice.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostOptions
{
    std::string PackagedAssets;
    /// An app package archive to read the packaged assets from instead of the directory.
    std::string PackageArchive;
    std::string DataDirectory;
    std::string TemporaryDirectory;
    Platform::RuntimePlatform Platform = Platform::RuntimePlatform::Android;
    std::string PackageIdentifier = "com.appbridge.sample";
    std::string AppTemplate = "App/AppRoot.prefab";
    std::int64_t Frames = 300; // 0 = until asked to stop
    double FramesPerSecond = 60;
    bool VirtualClock = false;
    std::optional<std::int64_t> RebootAfterFrames;
    std::optional<std::int64_t> KillAfterFrames;
    std::optional<std::int32_t> DefaultFileSeed;
    std::optional<std::int32_t> AssetBundleSeed;
    std::optional<std::int32_t> HotCodeSeed;
    /// What the Android device stand-in answers: screen size and refused permissions.
    Platform::DesktopAndroidDeviceOptions AndroidDevice;
    bool ShowHelp = false;
};

/// Parses argv; raises Platform::ArgumentError with a message for the user on bad input.
HostOptions ParseHostOptions(const std::vector<std::string>& arguments, const std::string& executableDirectory);

/// The --help text.
std::string HostUsage();
