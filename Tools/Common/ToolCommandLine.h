// The command-line layer shared by the appbridge tools: one parser (CLI11) set up the same way
// for every program, so that all of them take "--name value" and "--name=value", list
// -h/--help in their help, answer --version with the project version, report positional
// arguments by name and refuse options they do not know.
//
// A tool builds its CLI::App with MakeApp, adds its options (the scrambler seeds with the
// helpers below), and calls Parse:
//
//     auto app = ToolCommandLine::MakeApp("appbridge-x", "What it does.\n", "See doc/X.md.");
//     ToolCommandLine::ScramblerSeedOptions seeds;
//     ToolCommandLine::AddScramblerSeedOptions(*app, seeds);
//     app->add_option("--frames", frames, "frames to run")->type_name("N");
//     app->add_option("STORE", store, "the store")->required()->type_name("");
//     if (const auto status = ToolCommandLine::Parse(*app, argc, argv))
//         return *status; // help or version shown (0), or a usage error reported (2)
//     seeds.Apply();      // the settings now hold the chosen seeds
//
// Exit statuses are the same for every tool: ExitSuccess, ExitFailure, ExitUsage.
// Not thread-safe; call it from main() before anything else runs.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace ToolCommandLine
{
inline constexpr int ExitSuccess = 0; ///< the work was done
inline constexpr int ExitFailure = 1; ///< refused, or faults found; a message says why
inline constexpr int ExitUsage = 2;   ///< the command line was wrong

/// The project version ("0.1.0"), printed by --version.
std::string_view ProjectVersion();

/// A parser named `program` with the common help layout, -h/--help and --version. `footer`
/// (for example "See doc/X.md.") closes the help text.
std::unique_ptr<CLI::App> MakeApp(const std::string& program, const std::string& description,
                                  const std::string& footer = {});

/// A subcommand of `parent` with the same help layout as MakeApp's parser.
CLI::App* AddSubcommand(CLI::App& parent, const std::string& name, const std::string& description,
                        const std::string& footer = {});

/// Parses the command line. Returns nothing when the tool should go on; otherwise the status
/// to exit with: ExitSuccess after printing help or the version to standard output,
/// ExitUsage after reporting the mistake and the usage line on standard error.
std::optional<int> Parse(CLI::App& app, int argc, const char* const* argv);

/// A parse error of `command` in the tools' own words where CLI11's would be vague: an argument
/// that is not taken is named as an unknown option or an unexpected argument, an option
/// without its value says so, and a missing or unknown subcommand names the commands there are.
std::string UsageMessage(const CLI::App& command, const CLI::ParseError& error, int argc,
                         const char* const* argv);

/// Reports a usage error of `command` (named `name`, for example "appbridge-inspect hash") the
/// way every tool does, on three lines: "<name>: <message>", its usage line, and
/// "Run '<name> --help' for more.". Returns ExitUsage.
int ReportUsageError(const CLI::App& command, const std::string& name, const std::string& message,
                     std::ostream& err);

/// A 32-bit scrambler seed written in signed or unsigned decimal (unsigned spellings wrap, so
/// 4294967295 is -1).
std::optional<std::int32_t> ParseSeed(std::string_view text);

/// Adds a seed option `name` (for example "--seed") whose value is checked with ParseSeed.
CLI::Option* AddSeedOption(CLI::App& app, const std::string& name, std::optional<std::int32_t>& seed,
                           const std::string& description);

/// The three scrambler seeds as options; each is unset unless given on the command line.
struct ScramblerSeedOptions
{
    std::optional<std::int32_t> DefaultFiles; ///< --default-seed
    std::optional<std::int32_t> AssetBundles; ///< --bundle-seed
    std::optional<std::int32_t> HotCode;      ///< --hot-code-seed

    /// Stores the seeds that were given in Platform::ScramblerSeeds; the others keep the
    /// settings' values.
    void Apply() const;
};

/// Adds --default-seed, --bundle-seed and --hot-code-seed.
void AddScramblerSeedOptions(CLI::App& app, ScramblerSeedOptions& seeds);
} // namespace ToolCommandLine
