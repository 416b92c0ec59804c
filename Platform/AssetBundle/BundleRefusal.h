// Why a reader refused bytes as an asset bundle. Every check of the format has its reason;
// doc/AssetBundle.md lists them.
// Plain values; any thread.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>

namespace Platform
{
enum class BundleRefusal : std::uint8_t
{
    None,
    Truncated,         ///< shorter than its header, table or data say
    BadMagic,          ///< not an asset bundle
    UnknownVersion,    ///< a format version this reader does not know
    UnknownFlags,      ///< header flags this reader does not know
    BadHeaderChecksum, ///< the header's CRC-32 does not match
    BadTableChecksum,  ///< the table's CRC-32 does not match
    MalformedTable,    ///< the table does not parse into its entries, or has bytes left over
    BadName,           ///< an empty, too long, not UTF-8 or not lower-case asset name or path
    DuplicateName,     ///< two assets of the same name
    UnknownType,       ///< an asset type this reader does not know
    UnknownCodec,      ///< a compression this reader does not know
    OutsideData,       ///< an asset's bytes are not where the layout puts them
    SizeBeyondLimit,   ///< a count or size above the format's limits
    BadAssetChecksum,  ///< an asset's stored bytes do not match their CRC-32
    SceneFlagMismatch, ///< scenes in a bundle not flagged as holding scenes, or the reverse
    TrailingBytes,     ///< bytes after the data
};

/// A short English description, for log lines and tools.
APPBRIDGE_PLATFORM_API const char* Describe(BundleRefusal refusal) noexcept;
} // namespace Platform
