// Builds the bytes of an asset bundle: named assets of a type with their bytes, the paths of
// the bundles it depends on and whether it holds scenes. What the packer calls; the result
// is what AssetBundle::LoadFromMemory and BundleReader read back.
// Not thread-safe: one writer per thread (different writers may run in parallel).
#pragma once

#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API BundleWriter
{
public:
    BundleWriter() = default;

    /// A scene bundle holds scenes only; any other bundle holds no scene.
    void SetHoldsScenes(bool holdsScenes) noexcept { m_HoldsScenes = holdsScenes; }
    /// Appends the path of a bundle this one needs (kept in the order added). Raises
    /// ArgumentError for an empty path or one longer than the format allows.
    void AddDependency(std::string path);
    /// Adds an asset under `name`, lower-cased. Raises ArgumentError for an empty or too long
    /// name, one that is not UTF-8, one already added, or bytes larger than the format allows.
    void AddAsset(std::string_view name, BundleFormat::AssetType type, ByteView bytes);

    /// The bundle: each asset compressed with LZ4 (stored as it is where that does not make
    /// it smaller). Raises InvalidOperationError when the scene flag does not match the
    /// assets' types.
    Bytes Build() const;

private:
    struct Entry
    {
        std::string Name;
        BundleFormat::AssetType Type;
        BundleFormat::Codec Codec;
        std::uint64_t Size;
        std::uint32_t Checksum;
        Bytes Stored;
    };
    std::vector<std::string> m_Dependencies;
    std::vector<Entry> m_Entries;
    bool m_HoldsScenes = false;
};
} // namespace Platform
