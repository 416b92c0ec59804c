// Whole-file reads and writes of the subcommands.
#pragma once

#include "appbridge/Platform/Types.h"

#include <string>

namespace Inspect
{
Platform::Bytes ReadWholeFile(const std::string& path);                 // raises IoError
void WriteWholeFile(const std::string& path, Platform::ByteView bytes); // raises IoError
} // namespace Inspect
