// Command-line options of appbridge-host.
#pragma once

#include "Common/ToolCommandLine.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Java/DesktopAndroidDevice.h"
#include "appbridge/Platform/Log/EngineLog.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct HostOptions
{
    std::string PackagedAssets;
    /// An app package archive to read the packaged assets from instead of the directory.
    std::string PackageArchive;
    std::string DataDirectory;
    bool DataDirectoryGiven = false;
    /// Empty when --temp names none: the host then takes DefaultTemporaryCache().
    std::string TemporaryDirectory;
    Platform::RuntimePlatform Platform = Platform::RuntimePlatform::Android;
    std::string PackageIdentifier = "com.appbridge.sample";
    std::string AppTemplate = "App/AppRoot.prefab";
    std::int64_t Frames = 300; // 0 = until asked to stop
    double FramesPerSecond = 60;
    bool VirtualClock = false;
    std::optional<std::int64_t> RebootAfterFrames;
    /// How many restarts one launch sequence asks for in all (the first launch and the
    /// relaunches it leads to).
    std::int64_t RebootCount = 1;
    std::optional<std::int64_t> KillAfterFrames;
    /// PEM files of the Ed25519 public keys whose signatures on hot code and on an update's file
    /// list are trusted (empty: the keys compiled into the build).
    std::vector<std::string> TrustedCodeKeyFiles;
    /// The root document of the update trust model (empty: none, the code keys sign updates).
    std::string TrustRootFile;
    /// Development only: load hot code that carries no signature.
    bool AllowUnsignedCode = false;
    /// The scrambler seeds given on the command line (the others keep the settings' values).
    ToolCommandLine::ScramblerSeedOptions Seeds;
    /// What the Android device stand-in answers: screen size and refused permissions.
    Platform::DesktopAndroidDeviceOptions AndroidDevice;
    Platform::LogLevel LogLevel = Platform::LogLevel::Info;
    /// Every line begins with the frame it was written in.
    bool LogFrames = false;
    /// Where the loader registry is written as JSON at exit and on SIGUSR1 (empty: at SIGUSR1
    /// only, to standard error).
    std::string LoaderRegistryPath;
    /// Where a timeline trace of the run (Trace Event Format JSON) is written at exit (empty:
    /// no trace).
    std::string TracePath;
    /// Failed starts in a row after which a downloaded update is discarded (0: no launch guard).
    std::int64_t LaunchGuardStarts = 3;
    /// The update folder checked once the run-app event is raised (empty: none).
    std::string UpdateUrl;
};

/// What a command line asks for: a run with `Options`, or, when `ExitStatus` is set, to exit
/// at once with it (0 after --help or --version, 2 after a usage error); the text has then
/// been written to `out` or `err`.
struct HostCommandLine
{
    HostOptions Options;
    std::optional<int> ExitStatus;
};

/// Parses argv. `executableDirectory` locates the default sample store beside the program.
HostCommandLine ParseHostCommandLine(int argc, const char* const* argv,
                                     const std::string& executableDirectory, std::ostream& out,
                                     std::ostream& err);
