/*
 * Wraps CLI11 so that parsing ends either in an empty result, which lets the tool go on, or in
 * text already written and an exit status. Parse turns CLI11's exceptions into that result; for
 * help and usage errors it first walks down to the deepest subcommand reached, so that the text
 * fits that command. Seed options are checked as text and stored in the caller's optionals. They
 * reach Platform::ScramblerSeeds when Apply is called, which therefore belongs after the parse.
 */
#include "ToolCommandLine.h"

#include "appbridge/Platform/Settings/ScramblerSeeds.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace ToolCommandLine
{
namespace
{
constexpr std::size_t kOptionColumn = 30;

void SetUpLayout(CLI::App& app, const std::string& footer)
{
    app.get_formatter()->column_width(kOptionColumn);
    app.get_formatter()->label("REQUIRED", "(required)");
    // A CLI11 subcommand starts with a copy of its parent's footer, so an empty footer here leaves
    // the inherited one in place.
    if (!footer.empty())
        app.footer(footer);
}

// The full name of the command that was being parsed, for example "appbridge-inspect hash",
// and its parser: the deepest subcommand that the parse reached.
const CLI::App* CommandReached(const CLI::App& app, std::string& name)
{
    name = app.get_name();
    const CLI::App* current = &app;
    for (;;)
    {
        // Without a filter CLI11 returns the subcommands that were parsed, not those declared, so
        // the walk stops where the command line stopped.
        const auto chosen = current->get_subcommands();
        if (chosen.empty())
            return current;
        current = chosen.front();
        name += " " + current->get_name();
    }
}
} // namespace

// The names of the subcommands of `command`, "a, b or c".
static std::string CommandNames(const CLI::App& command)
{
    std::string names;
    const auto subcommands = command.get_subcommands([](const CLI::App*) { return true; });
    // One name stands alone, two give "a or b", and no subcommands give an empty string.
    for (std::size_t i = 0; i < subcommands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == subcommands.size() ? " or " : ", ") + subcommands[i]->get_name();
    return names;
}

std::string UsageMessage(const CLI::App& command, const CLI::ParseError& error, int argc,
                         const char* const* argv)
{
    const bool hasCommands = !command.get_subcommands([](const CLI::App*) { return true; }).empty();
    // CLI11 raises RequiredError for a missing required option too, so this branch also demands
    // that commands are declared and that none was parsed.
    if (hasCommands && dynamic_cast<const CLI::RequiredError*>(&error) && command.get_subcommands().empty())
    {
        // The first word that is not an option is where a command was expected.
        for (int i = 1; i < argc; ++i)
            if (argv[i][0] != '-')
                return "unknown command '" + std::string(argv[i]) + "' (the commands are " +
                       CommandNames(command) + ")";
        return "a command is required: " + CommandNames(command);
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error))
    {
        // Only the first leftover is named. If this command holds none itself, CLI11's own text is
        // returned at the end.
        const std::vector<std::string> extras = command.remaining();
        if (!extras.empty())
            return extras.front().starts_with('-') ? "unknown option '" + extras.front() + "'"
                                                   : "unexpected argument '" + extras.front() + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error))
    {
        // "--frames: 1 required N missing"
        const std::string text = error.what();
        // For the text above, the part before the colon is "--frames", which gives "--frames needs
        // a value". Mismatch texts of another shape fail these tests and pass through unchanged.
        const std::size_t colon = text.find(": ");
        if (colon != std::string::npos && text.ends_with(" missing") &&
            text.find(" required ") != std::string::npos)
            return text.substr(0, colon) + " needs a value";
    }
    return error.what();
}

std::string_view ProjectVersion()
{
    return APPBRIDGE_VERSION;
}

std::unique_ptr<CLI::App> MakeApp(const std::string& program, const std::string& description,
                                  const std::string& footer)
{
    auto app = std::make_unique<CLI::App>(description, program);
    SetUpLayout(*app, footer);
    // CLI11 raises CallForVersion with this text as its what(), which is what Parse prints.
    app->set_version_flag("--version", program + " " + std::string(ProjectVersion()),
                          "print the version and exit");
    app->set_help_flag("-h,--help", "print this help and exit");
    return app;
}

CLI::App* AddSubcommand(CLI::App& parent, const std::string& name, const std::string& description,
                        const std::string& footer)
{
    // The parent owns the subcommand, so the returned pointer is valid only while the parent
    // lives.
    CLI::App* sub = parent.add_subcommand(name, description);
    SetUpLayout(*sub, footer);
    sub->set_help_flag("-h,--help", "print this help and exit");
    return sub;
}

std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv)
{
    try
    {
        // CallForHelp and CallForVersion derive from ParseError, so their handlers must stay ahead
        // of the general one; otherwise a request for help would be reported as a mistake with
        // ExitUsage.
        app.parse(argc, argv);
        return std::nullopt;
    }
    catch (const CLI::CallForHelp&)
    {
        std::string name;
        const CLI::App* command = CommandReached(app, name);
        // help() names the command after the names of its parents given here.
        const std::size_t lastSpace = name.rfind(' ');
        // For "appbridge-inspect hash" the last space is at 17, so "appbridge-inspect" is passed
        // and help() appends "hash". A name without a space passes "", and help() uses the
        // program's name alone.
        std::fputs(command->help(lastSpace == std::string::npos ? "" : name.substr(0, lastSpace)).c_str(),
                   stdout);
        return ExitSuccess;
    }
    catch (const CLI::CallForVersion& version)
    {
        std::printf("%s\n", version.what());
        return ExitSuccess;
    }
    catch (const CLI::ParseError& error)
    {
        std::string name;
        const CLI::App* command = CommandReached(app, name);
        // Buffered standard output goes out first, so that it comes before the error text when
        // both streams share a destination.
        std::fflush(stdout);
        return ReportUsageError(*command, name, UsageMessage(*command, error, argc, argv), std::cerr);
    }
}

int ReportUsageError(const CLI::App& command, const std::string& name, const std::string& message,
                     std::ostream& err)
{
    err << name << ": " << message << "\n";
    // make_usage belongs to CLI::Formatter, not to its base class. With another kind of formatter
    // the usage line is left out and the other two lines remain.
    if (const auto* formatter = dynamic_cast<const CLI::Formatter*>(command.get_formatter().get()))
        err << formatter->make_usage(&command, name);
    err << "Run '" << name << " --help' for more.\n";
    err.flush();
    return ExitUsage;
}

std::optional<std::int32_t> ParseSeed(std::string_view text)
{
    // 64 bits hold both the signed and the unsigned 32-bit range, so one parse covers both
    // spellings.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12x", "+5", " 5" and "" are refused. The accepted range is
    // -2147483648 to 4294967295.
    if (error != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

CLI::Option* AddSeedOption(CLI::App& app, const std::string& name, std::optional<std::int32_t>& seed,
                           const std::string& description)
{
    // An empty string means accepted; other text becomes CLI11's validation error. The validator's
    // empty description adds nothing to the "N" shown in the help.
    const CLI::Validator isSeed(
        [](std::string& text)
        {
            return ParseSeed(text) ? std::string()
                                   : "'" + text + "' is not a 32-bit integer (signed or unsigned decimal)";
        },
        "", "SEED");
    // The callback runs after the check, so ParseSeed succeeds in it. It holds a reference to
    // `seed`, which must outlive the parse.
    return app
        .add_option_function<std::string>(
            name, [&seed](const std::string& text) { seed = ParseSeed(text); }, description)
        ->check(isSeed)
        ->type_name("N");
}

void ScramblerSeedOptions::Apply() const
{
    if (DefaultFiles)
        Platform::ScramblerSeeds::SetDefaultFileSeed(*DefaultFiles);
    if (AssetBundles)
        Platform::ScramblerSeeds::SetAssetBundleSeed(*AssetBundles);
    if (HotCode)
        Platform::ScramblerSeeds::SetHotCodeSeed(*HotCode);
}

void AddScramblerSeedOptions(CLI::App& app, ScramblerSeedOptions& seeds)
{
    AddSeedOption(app, "--default-seed", seeds.DefaultFiles,
                  "seed of the default scrambler (the file list); default: the seed settings");
    AddSeedOption(app, "--bundle-seed", seeds.AssetBundles,
                  "seed of the asset-bundle scrambler; default: the seed settings");
    AddSeedOption(app, "--hot-code-seed", seeds.HotCode,
                  "seed of the hot-code scrambler; default: the seed settings");
}
} // namespace ToolCommandLine
