// Small helpers shared by the subcommands: option values, whole-file reads and writes, and a
// log sink that keeps standard output for the command's own result.
#pragma once

#include "Commands.h"

#include "Platform/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Inspect
{
/// Splits `args` into "--name value" options (the names in `withValue`) and positional
/// arguments. Returns false (after a usage message) for an unknown option or a missing value.
bool SplitArguments(std::string_view command, Arguments args, const std::vector<std::string>& withValue,
                    std::vector<std::pair<std::string, std::string>>& options, std::vector<std::string>& positional);

/// A 32-bit seed in signed or unsigned decimal.
std::optional<std::int32_t> ParseSeed(const std::string& text);
/// A signed 16-bit version.
std::optional<std::int16_t> ParseVersion(const std::string& text);

Platform::Bytes ReadWholeFile(const std::string& path); // raises IoError
void WriteWholeFile(const std::string& path, Platform::ByteView bytes); // raises IoError

/// Sends every log line of the resident layer to standard error.
void LogToStandardError();
} // namespace Inspect
