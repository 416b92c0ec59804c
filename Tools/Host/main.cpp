// appbridge-host: runs the resident layer on the desktop engine host.
#include "Common/Counted.h"
#include "DefaultTemporaryCache.h"
#include "HostLog.h"
#include "HostOptions.h"
#include "PackagedAssetRoot.h"
#include "StartReport.h"
#include "UpdateFetcher.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Platform/Java/JavaBridgeInstaller.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/TrustStore.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
extern "C" void OnStopSignal(int)
{
    Platform::Engine::RequestQuit(); // an atomic store: safe in a signal handler
}

std::atomic<bool> g_RegistryDumpAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnRegistryDumpSignal(int)
{
    g_RegistryDumpAsked.store(true, std::memory_order_relaxed); // the frame loop writes it
}

// The loader registry as JSON, to `path` (replaced whole) or, without one, to standard error.
void WriteLoaderRegistry(const std::string& path)
{
    const std::string json = LoaderPrivate::RegistryJson();
    if (path.empty())
    {
        std::cerr << json << std::endl;
        return;
    }
    Platform::AtomicFile::Replace(path, Platform::AsBytes(json));
    HostLog::Info("loader registry written to " + path);
}

std::string ExecutableDirectory(const char* argv0)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::absolute(argv0) : self).parent_path().string();
}

// How many relaunches led to this run of the host (0 for the first launch of a sequence).
std::int64_t RelaunchesSoFar()
{
    const char* count = std::getenv(Platform::DesktopAndroidDevice::kRelaunchCountVariable);
    return count ? std::atoll(count) : 0;
}

// The trust anchor for hot code and for an update's file list, from the command line only (never from
// anything an update can write), before anything is loaded.
void ApplyCodeTrust(const HostOptions& options)
{
    if (!options.TrustedCodeKeyFiles.empty())
    {
        std::vector<Platform::TrustedCodeKeys::PublicKey> keys;
        for (const std::string& file : options.TrustedCodeKeyFiles)
        {
            std::ifstream in(file);
            if (!in)
                throw Platform::FileNotFoundError("the trusted code key file " + file + " cannot be read");
            std::ostringstream pem;
            pem << in.rdbuf();
            keys.push_back(Platform::CodeSigning::PublicKeyFromPem(pem.str()));
            HostLog::Info("trusting hot code signed by key " + Platform::KeyFingerprint(keys.back()) + " (" +
                          file + ")");
        }
        Platform::TrustedCodeKeys::SetKeys(std::move(keys));
    }
    if (!options.TrustRootFile.empty())
    {
        std::ifstream in(options.TrustRootFile, std::ios::binary);
        if (!in)
            throw Platform::FileNotFoundError("the trust root file " + options.TrustRootFile +
                                              " cannot be read");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        TrustStore::SetRoot(Platform::Bytes(text.begin(), text.end()));
        const auto root = TrustStore::BuiltInRoot();
        HostLog::Info("trust root: root document version " + std::to_string(root->Signed.Version) + ", " +
                      std::to_string(root->Signed.Threshold) + " of " +
                      std::to_string(root->Signed.Keys.size()) + " root keys (" + options.TrustRootFile +
                      ")");
    }
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(options.AllowUnsignedCode);
    if (options.AllowUnsignedCode)
        HostLog::Error(
            "UNSIGNED HOT CODE ALLOWED (--allow-unsigned-code): development only; never ship with this "
            "setting");
}

std::string ShownRoot(const Platform::OptionalString& root)
{
    return root ? "\"" + *root + "\"" : std::string("null");
}

// Asks for a restart or an exit once the given number of frames has run, and shows the roots
// the bridge fixed once it has fixed them (at its first-frame start, before any Update).
class HostDriver : public Platform::Behaviour
{
public:
    HostDriver(std::optional<std::int64_t> rebootAfter, std::optional<std::int64_t> killAfter,
               std::string loaderRegistryPath)
        : m_RebootAfter(rebootAfter), m_KillAfter(killAfter),
          m_LoaderRegistryPath(std::move(loaderRegistryPath))
    {
    }

protected:
    void Update() override
    {
        if (!m_RootsShown)
        {
            m_RootsShown = true;
            HostLog::Info("ResourceInAppPath = " + ShownRoot(AppBridge::ResourceInAppPath()));
            HostLog::Info("ResourcePersistentPath = " + ShownRoot(AppBridge::ResourcePersistentPath()));
            HostLog::Info(std::string("IsUsePersistentPath = ") +
                          (AppBridge::IsUsePersistentPath() ? "true" : "false"));
            HostLog::Info("TemporaryPath = " + ShownRoot(AppBridge::TemporaryPath()));
        }
        if (g_RegistryDumpAsked.exchange(false, std::memory_order_relaxed))
            WriteLoaderRegistry(m_LoaderRegistryPath);
        AppBridge* bridge = AppBridge::Instance();
        const std::int64_t frame = Platform::Time::FrameCount();
        if (bridge && m_RebootAfter && frame == *m_RebootAfter)
            bridge->Reboot();
        if (bridge && m_KillAfter && frame == *m_KillAfter)
            bridge->KillSelf();
    }

private:
    std::optional<std::int64_t> m_RebootAfter;
    std::optional<std::int64_t> m_KillAfter;
    std::string m_LoaderRegistryPath;
    bool m_RootsShown = false;
};

// Where this run's trace goes: the path given, or for a relaunched host the path with
// ".relaunch-N" added, so that each run of a launch sequence keeps its own.
std::string TracePathOfThisRun(const std::string& path)
{
    const std::int64_t relaunches = RelaunchesSoFar();
    return relaunches > 0 ? path + ".relaunch-" + std::to_string(relaunches) : path;
}

// Ends the trace begun at the start of the run, writes it and prints the frame statistics.
void WriteTrace(const std::string& path)
{
    Platform::Tracer::WriteAtProcessEnd({});
    Platform::Tracer::Stop();
    for (const std::string& line : Platform::Tracer::Statistics().Lines())
        HostLog::Info(line);
    Platform::Tracer::WriteJsonFile(path);
    HostLog::Info("trace written to " + path);
}

std::string WhereTheStartGot(const StartReport::Progress& progress)
{
    return progress.LastStageEnded
               ? fmt::format("after stage '{}'", StartReport::StageName(*progress.LastStageEnded))
               : std::string("before its first stage ended");
}

// A start that stopped short of the run-app event is a failure, whose cause (the first error
// the engine logged) is the last line; a run that its frame limit or a stop ended while the
// start was still under way has not failed, and its last line says how far the start got.
int ExitStatusOfTheStart(const StartReport::Progress& progress, bool startUnderWay)
{
    if (progress.RunAppRaised)
        return 0;
    if (startUnderWay)
    {
        HostLog::Info("the run ended with the start still under way, " + WhereTheStartGot(progress) +
                      ": no run-app event yet");
        return 0;
    }
    const std::string cause = HostLog::FirstEngineError();
    HostLog::Error("start failed: it stopped " + WhereTheStartGot(progress) +
                   " without raising the run-app event: " + (cause.empty() ? "no error was logged" : cause));
    return 1;
}

int Run(HostOptions& options, int argc, char** argv)
{
    // A restart or an exit that the app asks for ends the process without returning here: the
    // trace is written then too.
    const std::string tracePath =
        options.TracePath.empty() ? std::string() : TracePathOfThisRun(options.TracePath);
    if (!tracePath.empty())
    {
        Platform::Tracer::Start();
        Platform::Tracer::WriteAtProcessEnd(tracePath);
    }
    if (!options.PackageArchive.empty())
    {
        if (options.Platform != Platform::RuntimePlatform::Android)
            throw Platform::ArgumentError("--archive needs --platform android");
        if (!std::filesystem::is_regular_file(options.PackageArchive))
            throw Platform::FileNotFoundError("the app package archive " + options.PackageArchive +
                                              " does not exist");
        // The form in which Android reports the packaged-assets directory of an app package.
        options.PackagedAssets =
            "jar:file://" + std::filesystem::absolute(options.PackageArchive).lexically_normal().string() +
            "!/assets";
    }
    else if (!std::filesystem::is_directory(options.PackagedAssets))
        throw Platform::FileNotFoundError("the packaged-assets directory " + options.PackagedAssets +
                                          " does not exist (build the sample store or pass --packaged)");
    else
        options.PackagedAssets =
            std::filesystem::absolute(options.PackagedAssets).lexically_normal().string();
    SetPackagedAssetRoot(options.PackagedAssets);
    if (options.TemporaryDirectory.empty())
    {
        std::string warning;
        options.TemporaryDirectory = DefaultTemporaryCache(warning);
        if (!warning.empty())
            HostLog::Warning(warning);
    }
    std::filesystem::create_directories(options.DataDirectory);
    std::filesystem::create_directories(options.TemporaryDirectory);

    Platform::ApplicationInfo info;
    info.StreamingAssetsPath = options.PackagedAssets;
    info.PersistentDataPath = std::filesystem::absolute(options.DataDirectory).lexically_normal().string();
    info.TemporaryCachePath =
        std::filesystem::absolute(options.TemporaryDirectory).lexically_normal().string();
    info.Platform = options.Platform;
    info.Identifier = options.PackageIdentifier;
    Platform::Application::SetInfo(info);

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGUSR1, OnRegistryDumpSignal);

    HostLog::Info(fmt::format("platform {}, packaged assets {}, writable data {}, temporary cache {}",
                              Platform::ToString(info.Platform), info.StreamingAssetsPath,
                              info.PersistentDataPath, info.TemporaryCachePath));
    const bool android = options.Platform == Platform::RuntimePlatform::Android;
    if (!android && options.DataDirectoryGiven)
        HostLog::Warning("--data is not the persistent root on a desktop platform: updates are read from the "
                         "packaged root there");

    // The restarts a launch sequence asks for are counted across relaunches: a relaunched host
    // asks again only while fewer than --reboot-count restarts happened.
    const std::int64_t relaunches = RelaunchesSoFar();
    if (relaunches > 0)
        HostLog::Info(fmt::format("relaunch {} of this launch sequence", relaunches));
    std::optional<std::int64_t> rebootAfter = options.RebootAfterFrames;
    if (rebootAfter && relaunches >= options.RebootCount)
        rebootAfter.reset();

    // The seeds are settings of the start: the start-up hooks build the scramblers from them.
    options.Seeds.Apply();
    ApplyCodeTrust(options);
    // An Android device stands in for the Java side (relaunch re-executes this program with
    // the same arguments); a desktop platform has no Java runtime.
    if (android)
        Platform::JavaBridgeInstaller::InstallAndroidDevice(argc, argv, options.AndroidDevice);
    else
        Platform::JavaBridgeInstaller::InstallNoJavaRuntime();
    // The launch guard keeps a downloaded update that cannot start from bricking the app.
    LaunchGuard::SetEnabled(options.LaunchGuardStarts > 0);
    if (options.LaunchGuardStarts > 0)
        LaunchGuard::SetMaxFailedStarts(
            static_cast<int>(std::min<std::int64_t>(options.LaunchGuardStarts, 1000)));
    // A virtual-clock run is the same every time: its frames wait for the background work.
    if (options.VirtualClock)
        Platform::Engine::SetDeterministicFrames(true);
    Platform::Engine::RunStartupHooks();
    auto bridgeObject = Platform::SceneObject::Create("AppBridge");
    AppBridge& bridge = *bridgeObject->AddComponent<AppBridge>(options.AppTemplate);
    StartReport::Attach(bridge);
    if (!options.UpdateUrl.empty())
    {
        std::shared_ptr<UpdateFetcher> fetcher = bridgeObject->AddComponent<UpdateFetcher>(options.UpdateUrl);
        bridge.OnRunApp = [report = std::move(bridge.OnRunApp), fetcher = fetcher.get()]
        {
            report();
            fetcher->RunAppRaised();
        };
    }
    bridgeObject->AddComponent<HostDriver>(rebootAfter, options.KillAfterFrames, options.LoaderRegistryPath);

    std::int64_t frames = 0;
    if (options.VirtualClock)
    {
        while (!Platform::Engine::QuitRequested() && (options.Frames == 0 || frames < options.Frames))
        {
            Platform::Engine::RunFrame();
            ++frames;
        }
    }
    else
    {
        frames = Platform::Engine::RunRealTime(options.FramesPerSecond, options.Frames);
    }
    const bool startUnderWay = frames > 0 && bridge.StartSequenceRunning();
    HostLog::Info(fmt::format("ran {}, {:.2f} s of game time; exiting",
                              ToolText::Counted(frames, "frame", "frames"), Platform::Time::GameTime()));
    if (!options.LoaderRegistryPath.empty())
        WriteLoaderRegistry(options.LoaderRegistryPath);
    Platform::Engine::Reset();
    // The trace is written first, so that the last line says how the start ended.
    if (!tracePath.empty())
        WriteTrace(tracePath);
    return ExitStatusOfTheStart(StartReport::CurrentProgress(), startUnderWay || frames == 0);
}
} // namespace

int main(int argc, char** argv)
{
    HostCommandLine commandLine =
        ParseHostCommandLine(argc, argv, ExecutableDirectory(argv[0]), std::cout, std::cerr);
    if (commandLine.ExitStatus)
        return *commandLine.ExitStatus;
    HostLog::SetLevel(commandLine.Options.LogLevel);
    HostLog::SetFrameStamps(commandLine.Options.LogFrames);
    try
    {
        return Run(commandLine.Options, argc, argv);
    }
    catch (const std::exception& error)
    {
        HostLog::Error(Platform::FullText(error));
        return 1;
    }
}
