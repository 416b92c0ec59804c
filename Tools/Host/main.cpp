// appbridge-host: runs the resident layer on the desktop engine host.
#include "HostOptions.h"
#include "PackagedAssetRoot.h"

#include "AppBridge/AppBridge.h"
#include "Platform/App/Application.h"
#include "Platform/Engine/Engine.h"
#include "Platform/Engine/SceneObject.h"
#include "Platform/Engine/Time.h"
#include "Platform/Errors.h"
#include "Platform/Java/JavaBridgeInstaller.h"
#include "Platform/Settings/ScramblerSeeds.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace
{
extern "C" void OnStopSignal(int)
{
    Platform::Engine::RequestQuit(); // an atomic store: safe in a signal handler
}

std::string ExecutableDirectory(const char* argv0)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::absolute(argv0) : self).parent_path().string();
}

// Asks for a restart or an exit once the given number of frames has run.
class FrameTrigger : public Platform::Behaviour
{
public:
    FrameTrigger(std::optional<std::int64_t> rebootAfter, std::optional<std::int64_t> killAfter)
        : m_RebootAfter(rebootAfter), m_KillAfter(killAfter)
    {
    }

protected:
    void Update() override
    {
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
};
} // namespace

int main(int argc, char** argv)
{
    const std::string executableDirectory = ExecutableDirectory(argv[0]);
    HostOptions options;
    try
    {
        options = ParseHostOptions(std::vector<std::string>(argv + 1, argv + argc), executableDirectory);
    }
    catch (const Platform::Error& error)
    {
        std::cerr << "appbridge-host: " << error.what() << "\n";
        return 2;
    }
    if (options.ShowHelp)
    {
        std::cout << HostUsage();
        return 0;
    }

    try
    {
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
            options.PackagedAssets = std::filesystem::absolute(options.PackagedAssets).lexically_normal().string();
        SetPackagedAssetRoot(executableDirectory + "/../lib", options.PackagedAssets);
        std::filesystem::create_directories(options.DataDirectory);
        std::filesystem::create_directories(options.TemporaryDirectory);

        Platform::ApplicationInfo info;
        info.StreamingAssetsPath = options.PackagedAssets;
        info.PersistentDataPath = std::filesystem::absolute(options.DataDirectory).lexically_normal().string();
        info.TemporaryCachePath = std::filesystem::absolute(options.TemporaryDirectory).lexically_normal().string();
        info.Platform = options.Platform;
        info.Identifier = options.PackageIdentifier;
        Platform::Application::SetInfo(info);

        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);

        std::cout << "appbridge-host: " << Platform::ToString(info.Platform) << ", packaged assets "
                  << info.StreamingAssetsPath << ", data " << info.PersistentDataPath << std::endl;

        // The seeds are settings of the start: the start-up hooks build the scramblers from them.
        if (options.DefaultFileSeed)
            Platform::ScramblerSeeds::SetDefaultFileSeed(*options.DefaultFileSeed);
        if (options.AssetBundleSeed)
            Platform::ScramblerSeeds::SetAssetBundleSeed(*options.AssetBundleSeed);
        if (options.HotCodeSeed)
            Platform::ScramblerSeeds::SetHotCodeSeed(*options.HotCodeSeed);
        // An Android device stands in for the Java side (relaunch re-executes this program with
        // the same arguments); a desktop platform has no Java runtime.
        if (options.Platform == Platform::RuntimePlatform::Android)
            Platform::JavaBridgeInstaller::InstallAndroidDevice(argc, argv, options.AndroidDevice);
        else
            Platform::JavaBridgeInstaller::InstallNoJavaRuntime();
        Platform::Engine::RunStartupHooks();
        auto bridgeObject = Platform::SceneObject::Create("AppBridge");
        bridgeObject->AddComponent<AppBridge>(options.AppTemplate);
        if (options.RebootAfterFrames || options.KillAfterFrames)
            bridgeObject->AddComponent<FrameTrigger>(options.RebootAfterFrames, options.KillAfterFrames);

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
        std::cout << "appbridge-host: ran " << frames << " frames, "
                  << Platform::Time::GameTime() << " s of game time; exiting" << std::endl;
        Platform::Engine::Reset();
        return 0;
    }
    catch (const std::exception& error)
    {
        std::cerr << "appbridge-host: " << Platform::FullText(error) << "\n";
        return 1;
    }
}
