// The binary interface of a resident module (a shared library built into the app ahead of
// time): its digest, and finding the resident libraries loaded in this process by module name.
//
// The interface digest is the SHA-256 of a listing of the library's defined dynamic symbols,
// one line per symbol, "<name> <size>\n" for data symbols (objects, thread-locals, commons:
// their size is part of the interface, a vtable grows with a virtual function) and
// "<name> -\n" for the others, the lines sorted bytewise. The build computes the same listing
// from `readelf --dyn-syms` (cmake/ResidentInterfaceDigest.cmake); hot code modules record it.
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/Platform/Export.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Platform
{
using InterfaceDigest = std::array<std::uint8_t, 32>;

class APPBRIDGE_PLATFORM_API ResidentInterface
{
public:
    ResidentInterface() = delete;

    /// The listing described above, of the ELF shared library at `libraryPath`. Raises IoError
    /// when the file cannot be read and FormatError when it is no 64-bit little-endian ELF file
    /// with a dynamic symbol table.
    static std::string Listing(const std::string& libraryPath);
    /// SHA-256 of Listing(libraryPath).
    static InterfaceDigest Digest(const std::string& libraryPath);

    /// The file of the library loaded in this process whose module name (file name without
    /// directory, "lib" prefix and everything from ".so" on) is `moduleName`, if any.
    static std::optional<std::string> FindLoadedLibrary(std::string_view moduleName);

    static std::string ToHex(const InterfaceDigest& digest);
    /// Raises ArgumentError unless `hex` is 64 hexadecimal digits.
    static InterfaceDigest ParseHex(std::string_view hex);
};
} // namespace Platform
