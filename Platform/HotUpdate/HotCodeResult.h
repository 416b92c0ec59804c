// The hot-update runtime's result codes and the fault it raises. The metadata operation
// answers with a code; the module operation raises a HotCodeError that carries the code of
// the refusal. doc/HotCode.md lists which outcome maps to which code.
// Thread-safe: plain values.
#pragma once

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Export.h"

#include <string>

namespace Platform
{
/// The values are part of the runtime's interface and never renumbered.
enum class HotCodeResult : int
{
    OK = 0,
    BAD_IMAGE = 1,
    NOT_IMPLEMENT = 2,
    AOT_ASSEMBLY_NOT_FIND = 3,
    HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY = 4,
    HOMOLOGOUS_ASSEMBLY_HAS_LOADED = 5,
    INVALID_HOMOLOGOUS_MODE = 6,
    PDB_BAD_FILE = 7,
};

/// The code's name as the log renders it ("BAD_IMAGE"); "UNKNOWN" for a value not listed.
APPBRIDGE_PLATFORM_API const char* ToString(HotCodeResult code) noexcept;

/// How a supplementary metadata image must relate to the resident module it describes.
/// Both require the image's interface digest to equal the resident module's: a digest cannot
/// tell a superset from a different interface.
enum class MetadataMode : int
{
    Consistent = 0,
    SuperSet = 1,
};

/// A code or metadata image the runtime refuses to load. The message names the module.
class APPBRIDGE_PLATFORM_API HotCodeError : public Error
{
public:
    HotCodeError(HotCodeResult code, const std::string& message) : Error(message), m_Code(code) {}
    HotCodeResult Code() const noexcept { return m_Code; }
    const char* TypeName() const noexcept override { return "HotCodeError"; }

private:
    HotCodeResult m_Code;
};

/// An image refused by the signature check: unsigned (while unsigned code is not allowed),
/// signed by a key that is not trusted, or changed after signing. Its code is BAD_IMAGE.
class APPBRIDGE_PLATFORM_API CodeSignatureError : public HotCodeError
{
public:
    explicit CodeSignatureError(const std::string& message) : HotCodeError(HotCodeResult::BAD_IMAGE, message)
    {
    }
    const char* TypeName() const noexcept override { return "CodeSignatureError"; }
};
} // namespace Platform
