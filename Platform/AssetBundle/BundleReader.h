// Reads asset-bundle bytes: checks the header, the table and every asset's checksum once,
// then decodes single assets on demand (one asset's bytes at a time; never the whole bundle).
// Refused input yields no reader and a reason; nothing here raises for bad input. Opening
// allocates in proportion to the table; reading an asset allocates its decoded size (up to 255
// times its stored bytes), and only once the stored block is seen to decode to that size.
// Thread-safe once opened: every member is const and may be called from any thread.
#pragma once

#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/AssetBundle/BundleRefusal.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
struct BundleEntry
{
    std::string Name; ///< lower-case
    BundleFormat::AssetType Type;
    BundleFormat::Codec Codec;
    std::uint64_t Offset;     ///< from the start of the data section
    std::uint64_t StoredSize; ///< bytes in the file
    std::uint64_t Size;       ///< bytes once decoded
    std::uint32_t Checksum;   ///< CRC-32 of the stored bytes
};

class APPBRIDGE_PLATFORM_API BundleReader
{
public:
    /// The reader of `data`, or nothing with `refusal` set to why. `data` is kept, not copied.
    static std::optional<BundleReader> Open(SharedBytes data, BundleRefusal& refusal);

    bool HoldsScenes() const noexcept { return m_HoldsScenes; }
    const std::vector<std::string>& Dependencies() const noexcept { return m_Dependencies; }
    /// Every asset, in table order.
    const std::vector<BundleEntry>& Entries() const noexcept { return m_Entries; }
    /// The entry named `lowerCaseName`, or null.
    const BundleEntry* Find(std::string_view lowerCaseName) const;

    /// The decoded bytes of one asset; nothing when they do not decode to the size the table
    /// gives (a damaged block that still matches its checksum: a faulty writer), in which case
    /// that size was never allocated unless the block's sequences add up to it.
    std::optional<Bytes> ReadAsset(const BundleEntry& entry) const;

    /// The bytes the reader was opened on.
    const SharedBytes& Data() const noexcept { return m_Data; }

private:
    SharedBytes m_Data;
    std::size_t m_DataStart = 0;
    bool m_HoldsScenes = false;
    std::vector<std::string> m_Dependencies;
    std::vector<BundleEntry> m_Entries;
    std::vector<std::uint32_t> m_ByName; // entry indices sorted by name
};
} // namespace Platform
