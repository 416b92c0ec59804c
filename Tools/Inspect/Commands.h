// The subcommands of appbridge-inspect. Each takes its own arguments (after the subcommand
// name), writes its result to standard output and its complaints to standard error, and
// returns the process exit status: 0 done, 1 refused or found faults, 2 wrong usage.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace Inspect
{
using Arguments = std::span<const std::string>;

struct Command
{
    std::string_view Name;
    std::string_view Summary;
    std::string_view Help; // the full --help text
    int (*Run)(Arguments args);
};

std::span<const Command> AllCommands();

int RunHash(Arguments args);
int RunEncode(Arguments args);
int RunDecode(Arguments args);
int RunFileList(Arguments args);
int RunVerify(Arguments args);

/// True when the arguments ask for help ("--help" or "-h" anywhere).
bool WantsHelp(Arguments args);
/// Prints "appbridge-inspect <name>: <message>" and the usage line to standard error; returns 2.
int UsageError(std::string_view command, std::string_view message);
} // namespace Inspect
