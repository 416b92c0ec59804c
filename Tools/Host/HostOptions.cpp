/*
 * Turns the host's command line into a HostCommandLine: either filled options, or an exit status
 * once help, the version or a usage error has been written to the given streams. Path defaults are
 * set first, then each option is bound to a field of the result or to a function that checks its
 * text and raises Platform::ArgumentError. After the parse come the leftover words, the default
 * code key and the rules that tie two options together. Both CLI11's errors and the host's own end
 * in ReportUsageError, so the user sees one form of report.
 */
#include "HostOptions.h"

#include "appbridge/Platform/Errors.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <tuple>
#include <utility>

namespace
{
// Accepts decimal digits that fill the whole text: "12x" stops at the "x" and is refused, as are
// "", "+5" and a number too large for 64 bits. "-1" parses but fails the sign test. `option`
// serves only to name the culprit in the message.
std::int64_t ParseCount(const std::string& option, const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0)
        throw Platform::ArgumentError(option + " needs a whole number of zero or more, not '" + text + "'");
    return value;
}
// "WIDTHxHEIGHT", both at least 1.
std::pair<std::int32_t, std::int32_t> ParseScreenSize(const std::string& option, const std::string& text)
{
    // Builds the exception without throwing it, so both refusals below share one message.
    const auto refuse = [&]
    { return Platform::ArgumentError(option + " needs WIDTHxHEIGHT in pixels, not '" + text + "'"); };
    // The first lower-case "x" splits the text; "1080X2340" has none and is refused.
    const std::size_t cross = text.find('x');
    if (cross == std::string::npos)
        throw refuse();
    std::int32_t width = 0, height = 0;
    const char* middle = text.data() + cross;
    const char* last = text.data() + text.size();
    // Each number must end exactly at its boundary. In "1080x2340" the cross is at 4 and the end
    // at 9, and both reads stop there. In "1080x2340x2" the height stops at 9 while the end is 11,
    // so it is refused. "1080x" leaves an empty range for the height, which from_chars reports as
    // an error.
    const auto widthRead = std::from_chars(text.data(), middle, width);
    const auto heightRead = std::from_chars(middle + 1, last, height);
    if (widthRead.ec != std::errc{} || widthRead.ptr != middle || heightRead.ec != std::errc{} ||
        heightRead.ptr != last || width < 1 || height < 1)
        throw refuse();
    return {width, height};
}

// An option with one value, handed to `apply` as text (which raises Platform::ArgumentError
// with a message for the user on a bad value).
template <class Apply>
CLI::Option* AddValueOption(CLI::App& app, const std::string& name, Apply apply, const std::string& help)
{
    // Each appearance of the option takes one value, so a further word stays a leftover and is
    // refused after the parse.
    return app.add_option_function<std::string>(name, std::move(apply), help)->allow_extra_args(false);
}

} // namespace

HostCommandLine ParseHostCommandLine(int argc, const char* const* argv,
                                     const std::string& executableDirectory, std::ostream& out,
                                     std::ostream& err)
{
    HostCommandLine result;
    // The options below write through this reference into the object that is returned. The parser
    // that holds these bindings ends with this function.
    HostOptions& options = result.Options;
    // lexically_normal, applied below, removes the ".." by text alone, without asking the file
    // system: "/opt/app/bin" leads to "/opt/app/sample/StreamingAssets". `sample` itself keeps the
    // ".." and is used again for the key file.
    const std::filesystem::path sample = std::filesystem::path(executableDirectory) / ".." / "sample";
    options.PackagedAssets = (sample / "StreamingAssets").lexically_normal().string();
    options.DataDirectory = (sample / "PersistentData").lexically_normal().string();

    const auto parser = ToolCommandLine::MakeApp(
        "appbridge-host",
        "Runs the resident layer on the desktop engine host: the bridge wakes, fixes the resource\n"
        "roots and runs its frame loop on the packaged store.",
        "Ctrl-C (SIGINT) or SIGTERM stops the host after the current frame.");
    CLI::App& app = *parser;
    // Leftovers are sorted into unknown options and positional arguments below.
    app.allow_extras();
    // An option given twice takes its last value, so a script can override what it was given.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // CLI11 copies the option defaults into an option when it is added, so the policy set above
    // must come before this first option.
    app.add_option("--packaged", options.PackagedAssets,
                   "packaged-assets directory (default: the bundled sample store)")
        ->type_name("DIR");
    app.add_option("--archive", options.PackageArchive,
                   "read the packaged assets from this app package archive (zip, assets\n"
                   "under \"assets/\") through the packaged-asset library")
        ->type_name("APK");
    app.add_option_function<std::string>(
           "--data",
           [&](const std::string& v)
           {
               // DataDirectory already holds a default, so its value cannot show whether the user
               // chose it; the flag records that, even when the same path is given.
               options.DataDirectory = v;
               options.DataDirectoryGiven = true;
           },
           "writable data directory for downloaded updates\n(default: sample/PersistentData beside the "
           "sample store)")
        ->type_name("DIR");
    app.add_option("--temp", options.TemporaryDirectory,
                   "temporary cache directory (default: a private folder of the user's,\n"
                   "$XDG_RUNTIME_DIR/appbridge-host or <system temp>/appbridge-host-UID)")
        ->type_name("DIR");
    AddValueOption(
        app, "--platform",
        [&](const std::string& name)
        {
            // The match is exact, so "Android" is refused. The choice is looked at again after the
            // parse, where --update-url depends on it.
            if (name == "android")
                options.Platform = Platform::RuntimePlatform::Android;
            else if (name == "desktop")
                options.Platform = Platform::RuntimePlatform::LinuxPlayer;
            else
                throw Platform::ArgumentError("--platform is android or desktop, not '" + name + "'");
        },
        "pose as an Android device (default) or run as a Linux desktop player,\n"
        "where the persistent root is the packaged root")
        ->type_name("android|desktop");
    app.add_option("--package-id", options.PackageIdentifier,
                   "package identifier (default: com.appbridge.sample)")
        ->type_name("ID");
    app.add_option("--app-template", options.AppTemplate,
                   "resource path of the app's root object template (default: App/AppRoot.prefab;\n"
                   "empty: spawn none)")
        ->type_name("PATH")
        ->expected(0, 1); // "--app-template=" names none
    // TakeAll overrides the parser's take-last default, which would keep just the final key file.
    // One value per appearance keeps a stray word after the file from being taken as another key.
    // Giving a file here also keeps the sample's key out, as that is added only to an empty list.
    app.add_option("--trusted-code-key", options.TrustedCodeKeyFiles,
                   "trust hot code and update lists signed by the Ed25519 public key in this\nPEM file (may "
                   "be given more than once; default: the sample's key,\nsample/keys/trusted.pub.pem beside "
                   "the sample store, when the build made one;\nelse the keys compiled into the build)")
        ->type_name("FILE")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--trust-root", options.TrustRootFile,
                   "the root of trust of updates: a root document (appbridge-keys root) whose keys\n"
                   "sign the keys document that names the keys trusted to sign update code and lists\n"
                   "(default: none; the code keys sign updates)")
        ->type_name("FILE");
    app.add_flag("--allow-unsigned-code", options.AllowUnsignedCode,
                 "DEVELOPMENT ONLY: also load hot code that carries no signature");
    // The option's name is written twice, once to register it and once for ParseCount's message,
    // so a rename must change both. The default in the help text is not set in this function:
    // without the option, Frames keeps the value it was constructed with.
    AddValueOption(
        app, "--frames", [&](const std::string& v) { options.Frames = ParseCount("--frames", v); },
        "run N frames, then exit (default: 300; 0 = until stopped)")
        ->type_name("N");
    AddValueOption(
        app, "--fps",
        [&](const std::string& v)
        {
            // ParseCount lets zero through, but no frame length follows from a rate of zero, so
            // that case is refused separately.
            const std::int64_t fps = ParseCount("--fps", v);
            if (fps == 0)
                throw Platform::ArgumentError("--fps must be at least 1");
            options.FramesPerSecond = static_cast<double>(fps);
        },
        "target frame rate in real time (default: 60)")
        ->type_name("N");
    app.add_flag("--virtual-clock", options.VirtualClock,
                 "step frames of 1/60 s as fast as possible instead of real time, each once\n"
                 "the background work the frames wait on has ended: the same frames every run");
    AddValueOption(
        app, "--reboot-after-frames",
        [&](const std::string& v) { options.RebootAfterFrames = ParseCount("--reboot-after-frames", v); },
        "ask the app to restart itself after N frames, once per launch sequence")
        ->type_name("N");
    AddValueOption(
        app, "--reboot-count",
        [&](const std::string& v)
        {
            // Zero is refused after it has been stored, but the exception then leads to a result
            // with ExitUsage. That --reboot-after-frames is present can be checked only after the
            // parse, since the two options may come in either order.
            options.RebootCount = ParseCount("--reboot-count", v);
            if (options.RebootCount == 0)
                throw Platform::ArgumentError("--reboot-count must be at least 1");
        },
        "restarts one launch sequence asks for in all (default: 1): a relaunched\n"
        "host asks again until K restarts happened; needs --reboot-after-frames")
        ->type_name("K");
    AddValueOption(
        app, "--kill-after-frames",
        [&](const std::string& v) { options.KillAfterFrames = ParseCount("--kill-after-frames", v); },
        "ask the app to end itself after N frames")
        ->type_name("N");
    // Zero is a choice of its own here, so ParseCount's range is enough, unlike for --fps and
    // --reboot-count.
    AddValueOption(
        app, "--launch-guard-starts",
        [&](const std::string& v) { options.LaunchGuardStarts = ParseCount("--launch-guard-starts", v); },
        "discard a downloaded update after N starts in a row that did not reach\n"
        "the run-app event, and start on the package (default: 3; 0: no guard)")
        ->type_name("N");
    AddValueOption(
        app, "--update-url",
        [&](const std::string& url)
        {
            // The scheme must be in lower case, and the rest of the URL is not looked at here. An
            // empty text is refused too, so the option cannot leave UpdateUrl empty, which the
            // check after the parse takes as no update asked for.
            if (!url.starts_with("http://") && !url.starts_with("https://"))
                throw Platform::ArgumentError("--update-url needs an http:// or https:// URL, not '" + url +
                                              "'");
            options.UpdateUrl = url;
        },
        "after the run-app event, fetch the update folder at URL, verify its list\n"
        "against the trusted code keys, switch to it and restart")
        ->type_name("URL");
    // The seeds are just stored in options.Seeds; nothing in this function calls Apply.
    ToolCommandLine::AddScramblerSeedOptions(app, options.Seeds);
    AddValueOption(
        app, "--screen-size",
        [&](const std::string& v)
        {
            // ParseScreenSize raises before the assignment, so a refused text leaves both fields
            // as they were; "720x1280" sets 720 and 1280.
            std::tie(options.AndroidDevice.ScreenWidth, options.AndroidDevice.ScreenHeight) =
                ParseScreenSize("--screen-size", v);
        },
        "screen size the Android device reports (default: 1080x2340)")
        ->type_name("WxH");
    // As with the key files, each appearance adds one name and all are kept: giving the option
    // with A and again with B denies both.
    app.add_option("--deny-permission", options.AndroidDevice.DeniedPermissions,
                   "the Android device refuses this permission when asked\n(may be given more than once; "
                   "others are granted)")
        ->type_name("NAME")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--loader-registry", options.LoaderRegistryPath,
                   "write the loader registry as JSON to FILE at exit and whenever SIGUSR1\n"
                   "arrives (without this option SIGUSR1 writes it to standard error)")
        ->type_name("FILE");
    AddValueOption(
        app, "--log-level",
        [&](const std::string& v)
        {
            // The level is only recorded in the options; the log's own filter is not changed here.
            if (v == "info")
                options.LogLevel = Platform::LogLevel::Info;
            else if (v == "warning")
                options.LogLevel = Platform::LogLevel::Warning;
            else if (v == "error")
                options.LogLevel = Platform::LogLevel::Error;
            else
                throw Platform::ArgumentError("--log-level is info, warning or error, not '" + v + "'");
        },
        "show log lines at this level and above (default: info);\nwarnings and errors go to standard error")
        ->type_name("info|warning|error");
    app.add_option("--trace", options.TracePath,
                   "record a timeline of the run and write it to FILE at exit (Trace Event\n"
                   "Format JSON: opens in ui.perfetto.dev); prints the frame statistics")
        ->type_name("FILE");
    app.add_flag("--log-frames", options.LogFrames,
                 "begin every line with the frame it was written in, \"[frame N] \"");

    // ToolCommandLine::Parse would not serve here: it writes to the process's own streams instead
    // of `out` and `err`, and it does not catch the Platform::ArgumentError that the option
    // functions raise from inside the parse.
    try
    {
        app.parse(argc, argv);
        // Because extras are allowed, CLI11 does not object to them, and without this loop a
        // mistyped option would be ignored. The first leftover decides the message: "--foo bar"
        // reports the unknown option "--foo".
        for (const std::string& extra : app.remaining())
        {
            if (extra.starts_with("-"))
                throw Platform::ArgumentError("unknown option '" + extra + "'");
            throw Platform::ArgumentError("appbridge-host takes no positional arguments, not '" + extra +
                                          "'");
        }
        // The build signs the sample store with a key pair of its own tree; its public half sits
        // beside the packaged store, outside the writable data directory an update can write.
        if (options.TrustedCodeKeyFiles.empty() &&
            std::filesystem::is_regular_file(sample / "keys/trusted.pub.pem"))
            options.TrustedCodeKeyFiles.push_back(
                (sample / "keys/trusted.pub.pem").lexically_normal().string());
        // The count of appearances is tested because RebootCount has a default, so its value does
        // not show whether the option was given.
        if (app.count("--reboot-count") > 0 && !options.RebootAfterFrames)
            throw Platform::ArgumentError("--reboot-count needs --reboot-after-frames");
        // Checked after the parse because --platform may follow --update-url on the command line.
        if (!options.UpdateUrl.empty() && options.Platform != Platform::RuntimePlatform::Android)
            throw Platform::ArgumentError("--update-url needs --platform android: a desktop player reads its "
                                          "updates from the package's own folder");
    }
    catch (const CLI::CallForHelp&)
    {
        // This handler and the next must precede the one for CLI::ParseError, their base class, or
        // help and version would end as usage errors.
        out << app.help();
        result.ExitStatus = ToolCommandLine::ExitSuccess;
        return result;
    }
    catch (const CLI::CallForVersion& version)
    {
        out << version.what() << "\n";
        result.ExitStatus = ToolCommandLine::ExitSuccess;
        return result;
    }
    catch (const CLI::ParseError& error)
    {
        // This parser has no subcommands, so UsageMessage skips its command branch; "--frames"
        // without a value is reported as "--frames needs a value".
        result.ExitStatus = ToolCommandLine::ReportUsageError(
            app, "appbridge-host", ToolCommandLine::UsageMessage(app, error, argc, argv), err);
        return result;
    }
    catch (const Platform::ArgumentError& error)
    {
        // These messages already name the option, so they are passed on as they are: "--fps 0"
        // gives "appbridge-host: --fps must be at least 1" and ExitUsage.
        result.ExitStatus = ToolCommandLine::ReportUsageError(app, "appbridge-host", error.what(), err);
        return result;
    }
    // Reached only when no handler ran, so ExitStatus still has the value it was constructed with.
    return result;
}
