// The subcommands of appbridge-inspect. Each adds itself to the program's parser; the function
// it returns runs it once the command line has been parsed, writes the result to standard
// output and complaints to standard error, and returns the exit status (ToolCommandLine's
// ExitSuccess, ExitFailure for a refusal or faults found, ExitUsage).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace Inspect
{
struct Command
{
    CLI::App* Parser;
    std::function<int()> Run;
};

Command AddHashCommand(CLI::App& app);
Command AddEncodeCommand(CLI::App& app);
Command AddDecodeCommand(CLI::App& app);
Command AddFileListCommand(CLI::App& app);
Command AddVerifyCommand(CLI::App& app);
Command AddBundleCommand(CLI::App& app);
Command AddCodeCommand(CLI::App& app);
Command AddTraceCommand(CLI::App& app);
Command AddUpdateCommand(CLI::App& app);
Command AddTrustCommand(CLI::App& app);

/// --trusted-code-key FILE (repeatable), shared by the commands that check code signatures.
void AddTrustedCodeKeyOption(CLI::App& parser, std::vector<std::string>& files);
} // namespace Inspect
