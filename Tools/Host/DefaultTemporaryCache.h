// Where appbridge-host keeps its temporary cache when --temp names none: a folder of the user's
// own, which no other user can read, replace or make the host write through. Main thread.
#pragma once

#include <string>

/// In order: "$XDG_RUNTIME_DIR/appbridge-host" when XDG_RUNTIME_DIR is an absolute path of a
/// directory that the user owns and no one else may enter; else "<system temp>/appbridge-host-
/// <uid>", made with mode 0700, or taken when it is already a directory (not a link) of the
/// user's with no rights for others; else a fresh folder "<system temp>/appbridge-host-<uid>-
/// XXXXXX" made by mkdtemp (mode 0700), which `warning` is set to explain. Raises
/// Platform::IoError when none can be made.
std::string DefaultTemporaryCache(std::string& warning);
