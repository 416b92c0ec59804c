// How much appbridge-host writes: the engine log and the host's own lines, filtered by one
// level chosen on the command line. Info goes to standard output; warnings and errors go to
// standard error. Thread-safe: any thread may log once SetLevel has run on the main thread.
#pragma once

#include "Platform/Log/EngineLog.h"

#include <string_view>

namespace HostLog
{
/// Shows only lines at `lowest` or above, from the engine log and from the host itself.
void SetLevel(Platform::LogLevel lowest);

/// The host's own lines, "appbridge-host: text" ("appbridge-host: warning: text").
void Info(std::string_view text);
void Warning(std::string_view text);
void Error(std::string_view text);
} // namespace HostLog
