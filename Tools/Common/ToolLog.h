// Where the resident layer's log goes in the pack and inspect tools: standard error, so that
// standard output keeps the command's own result. Its info lines (what a file list holds, what
// was loaded) are shown only with --verbose; warnings and errors always. Call Use from main()
// once the command line is parsed; after that any thread may log.
#pragma once

#include <CLI/CLI.hpp>

namespace ToolLog
{
/// Adds --verbose to `app` and to each of its subcommands, setting `verbose`.
void AddVerboseFlag(CLI::App& app, bool& verbose);

/// Sends the engine log to standard error, info lines only when `verbose`.
void Use(bool verbose);
} // namespace ToolLog
