// The module record: what a hot code module says about itself in an ELF note of its file
// (owner "AppBridge"), written by its build — its name, the entry point version it exports,
// and the interface digest of every resident module it was built against. The runtime reads
// it from the verified bytes before the module is loaded (doc/HotCode.md has the layout).
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/HotUpdate/ResidentInterface.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <vector>

namespace Platform
{
struct ResidentDependency
{
    std::string Name;
    InterfaceDigest Digest{};
};

struct ModuleRecord
{
    std::string Name;
    std::uint16_t EntryPointVersion = 0;
    std::vector<ResidentDependency> Dependencies;
};

/// The record of the ELF shared object in `elf`. Raises HotCodeError(BAD_IMAGE) for bytes
/// that are not a shared object for this machine or that carry no well-formed record.
APPBRIDGE_PLATFORM_API ModuleRecord ReadModuleRecord(ByteView elf);
} // namespace Platform
