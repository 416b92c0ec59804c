// The supplementary metadata image of a resident module: the module's name and the digest of
// its binary interface, as the build that produced the hot code saw it. Carried as the payload
// of a signed envelope of kind Metadata (doc/HotCode.md).
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/HotUpdate/ResidentInterface.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform
{
struct APPBRIDGE_PLATFORM_API MetadataImage
{
    std::string ModuleName;
    InterfaceDigest Digest{};

    /// Raises HotCodeError(BAD_IMAGE) for a payload that is not a metadata image.
    static MetadataImage Decode(ByteView payload);
    /// Raises ArgumentError for an invalid module name.
    Bytes Encode() const;
};
} // namespace Platform
