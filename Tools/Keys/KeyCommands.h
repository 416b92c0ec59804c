// The subcommands of appbridge-keys. Each adds itself to the program's parser; the function it
// returns runs it once the command line has been parsed, writes what it did to standard output
// and complaints to standard error, and returns the exit status (ToolCommandLine's
// ExitSuccess, ExitFailure for a refusal).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace Keys
{
struct Command
{
    CLI::App* Parser;
    std::function<int()> Run;
};

Command AddNewKeyCommand(CLI::App& app);
Command AddRootCommand(CLI::App& app);
Command AddKeysCommand(CLI::App& app);
Command AddSignCommand(CLI::App& app);
Command AddMergeCommand(CLI::App& app);
} // namespace Keys
