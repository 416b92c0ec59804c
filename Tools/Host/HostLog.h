// How much appbridge-host writes: the engine log and the host's own lines, filtered by one
// level chosen on the command line. Info goes to standard output; warnings and errors go to
// standard error. A status line (a progress bar) is redrawn in place on a terminal, below the
// lines written meanwhile. Thread-safe: any thread may log once SetLevel has run on the main
// thread.
#pragma once

#include "appbridge/Platform/Log/EngineLog.h"

#include <string>
#include <string_view>

namespace HostLog
{
/// Shows only lines at `lowest` or above, from the engine log and from the host itself.
void SetLevel(Platform::LogLevel lowest);

/// Begins every line (the engine log's and the host's own) with the frame it was written in,
/// "[frame N] ", so that two runs on the virtual clock compare line by line.
void SetFrameStamps(bool on);

/// The host's own lines, "appbridge-host: text" ("appbridge-host: warning: text").
void Info(std::string_view text);
void Warning(std::string_view text);
void Error(std::string_view text);

/// The first error-level line of the engine log in this run, whether shown or not (empty
/// while there is none): what a start that stopped short names as its cause.
std::string FirstEngineError();

/// Whether standard output is a terminal, where a status line is redrawn in place.
bool StatusRedrawnInPlace();
/// An info-level status line, "appbridge-host: text": on a terminal it replaces the status
/// line shown (other lines written meanwhile appear above it); elsewhere it is an ordinary line.
void Status(std::string_view text);
/// Leaves the status line shown on a terminal as an ordinary line (a no-op elsewhere).
void EndStatus();
} // namespace HostLog
