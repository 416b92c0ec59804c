#include "HostOptions.h"

#include "Platform/Errors.h"

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <tuple>
#include <utility>

namespace
{
std::int64_t ParseCount(const std::string& option, const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0)
        throw Platform::ArgumentError(option + " needs a whole number of zero or more, not '" + text + "'");
    return value;
}
std::int32_t ParseSeed(const std::string& option, const std::string& text)
{
    // Signed or unsigned 32-bit spellings, as the packer takes them.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        throw Platform::ArgumentError(option + " needs a 32-bit whole number, not '" + text + "'");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// "WIDTHxHEIGHT", both at least 1.
std::pair<std::int32_t, std::int32_t> ParseScreenSize(const std::string& option, const std::string& text)
{
    const auto refuse = [&]
    { return Platform::ArgumentError(option + " needs WIDTHxHEIGHT in pixels, not '" + text + "'"); };
    const std::size_t cross = text.find('x');
    if (cross == std::string::npos)
        throw refuse();
    std::int32_t width = 0, height = 0;
    const char* middle = text.data() + cross;
    const char* last = text.data() + text.size();
    const auto widthRead = std::from_chars(text.data(), middle, width);
    const auto heightRead = std::from_chars(middle + 1, last, height);
    if (widthRead.ec != std::errc{} || widthRead.ptr != middle || heightRead.ec != std::errc{} ||
        heightRead.ptr != last || width < 1 || height < 1)
        throw refuse();
    return {width, height};
}
} // namespace

std::string HostUsage()
{
    return R"(Usage: appbridge-host [options]

Runs the resident layer on the desktop engine host: the bridge wakes, fixes the resource
roots and runs its frame loop on the packaged store.

Options:
  --packaged DIR            packaged-assets directory (default: the bundled sample store)
  --archive APK             read the packaged assets from this app package archive (zip,
                            assets under "assets/") through the packaged-asset library
  --data DIR                writable data directory for downloaded updates
                            (default: sample/PersistentData beside the sample store)
  --temp DIR                temporary cache directory (default: <system temp>/appbridge-host)
  --platform android|desktop
                            pose as an Android device (default) or run as a Linux desktop
                            player, where the persistent root is the packaged root
  --package-id ID           package identifier (default: com.appbridge.sample)
  --app-template PATH       resource path of the app's root object template
  --frames N                run N frames, then exit (default: 300; 0 = until stopped)
  --fps N                   target frame rate in real time (default: 60)
  --virtual-clock           step frames of 1/60 s as fast as possible instead of real time
  --reboot-after-frames N   ask the app to restart itself after N frames
  --kill-after-frames N     ask the app to end itself after N frames
  --default-seed N          seed of the default scrambler (the file list)
  --bundle-seed N           seed of the asset-bundle scrambler
  --hot-code-seed N         seed of the hot-code scrambler
                            (each defaults to the compiled-in value; a store reads back only
                            with the seeds it was packed with, see doc/ResourceStore.md)
  --screen-size WxH         screen size the Android device reports (default: 1080x2340)
  --deny-permission NAME    the Android device refuses this permission when asked
                            (may be given more than once; others are granted)
  --help                    show this text

Ctrl-C (SIGINT) or SIGTERM stops the host after the current frame.
)";
}

HostOptions ParseHostOptions(const std::vector<std::string>& arguments, const std::string& executableDirectory)
{
    HostOptions options;
    const std::filesystem::path sample = std::filesystem::path(executableDirectory) / ".." / "sample";
    options.PackagedAssets = (sample / "StreamingAssets").lexically_normal().string();
    options.DataDirectory = (sample / "PersistentData").lexically_normal().string();
    options.TemporaryDirectory = (std::filesystem::temp_directory_path() / "appbridge-host").string();

    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& option = arguments[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw Platform::ArgumentError(option + " needs a value");
            return arguments[++i];
        };
        if (option == "--help" || option == "-h")
            options.ShowHelp = true;
        else if (option == "--packaged")
            options.PackagedAssets = value();
        else if (option == "--archive")
            options.PackageArchive = value();
        else if (option == "--data")
            options.DataDirectory = value();
        else if (option == "--temp")
            options.TemporaryDirectory = value();
        else if (option == "--package-id")
            options.PackageIdentifier = value();
        else if (option == "--app-template")
            options.AppTemplate = value();
        else if (option == "--platform")
        {
            const std::string& name = value();
            if (name == "android")
                options.Platform = Platform::RuntimePlatform::Android;
            else if (name == "desktop")
                options.Platform = Platform::RuntimePlatform::LinuxPlayer;
            else
                throw Platform::ArgumentError("--platform is android or desktop, not '" + name + "'");
        }
        else if (option == "--frames")
            options.Frames = ParseCount(option, value());
        else if (option == "--fps")
        {
            const std::int64_t fps = ParseCount(option, value());
            if (fps == 0)
                throw Platform::ArgumentError("--fps must be at least 1");
            options.FramesPerSecond = static_cast<double>(fps);
        }
        else if (option == "--virtual-clock")
            options.VirtualClock = true;
        else if (option == "--reboot-after-frames")
            options.RebootAfterFrames = ParseCount(option, value());
        else if (option == "--kill-after-frames")
            options.KillAfterFrames = ParseCount(option, value());
        else if (option == "--default-seed")
            options.DefaultFileSeed = ParseSeed(option, value());
        else if (option == "--bundle-seed")
            options.AssetBundleSeed = ParseSeed(option, value());
        else if (option == "--hot-code-seed")
            options.HotCodeSeed = ParseSeed(option, value());
        else if (option == "--screen-size")
            std::tie(options.AndroidDevice.ScreenWidth, options.AndroidDevice.ScreenHeight) =
                ParseScreenSize(option, value());
        else if (option == "--deny-permission")
            options.AndroidDevice.DeniedPermissions.push_back(value());
        else
            throw Platform::ArgumentError("unknown option '" + option + "' (see --help)");
    }
    return options;
}
