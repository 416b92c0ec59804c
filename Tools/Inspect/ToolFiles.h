// Whole-file reads and writes of the subcommands, and a log sink that keeps standard output
// for the command's own result.
#pragma once

#include "appbridge/Platform/Types.h"

#include <string>

namespace Inspect
{
Platform::Bytes ReadWholeFile(const std::string& path);                 // raises IoError
void WriteWholeFile(const std::string& path, Platform::ByteView bytes); // raises IoError

/// Sends every log line of the resident layer to standard error.
void LogToStandardError();
} // namespace Inspect
