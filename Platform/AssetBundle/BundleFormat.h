// The constants of the asset-bundle file format (doc/AssetBundle.md describes the layout).
// Values written into files never change meaning and are never renumbered: a new type, codec
// or flag gets a new number, and a change of layout gets a new format version.
// Plain constants; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Platform::BundleFormat
{
/// The first eight bytes of every bundle: a byte with the high bit set (so that a text
/// transfer that strips it is noticed), "ABDL", CR LF (line-ending conversion) and Ctrl-Z.
inline constexpr std::array<std::uint8_t, 8> kMagic = {0x89, 'A', 'B', 'D', 'L', 0x0D, 0x0A, 0x1A};
/// The one layout this reader knows.
inline constexpr std::uint16_t kFormatVersion = 1;

inline constexpr std::size_t kHeaderSize = 40;
inline constexpr std::size_t kHeaderChecksumOffset = 36;

/// Header flags. Bits not listed here must be zero.
enum Flags : std::uint16_t
{
    kFlagHoldsScenes = 0x0001,
};
inline constexpr std::uint16_t kKnownFlags = kFlagHoldsScenes;

/// The kind of an asset, as stored in its table entry.
enum class AssetType : std::uint16_t
{
    ObjectTemplate = 1,
    Texture = 2,
    Text = 3,
    Binary = 4,
    Scene = 5,
};
inline constexpr bool IsKnownAssetType(std::uint16_t code) noexcept
{
    return code >= 1 && code <= 5;
}

/// How an asset's bytes are stored.
enum class Codec : std::uint8_t
{
    Stored = 0, ///< the bytes as they are
    Lz4 = 1,    ///< one LZ4 block (no frame), decoded size from the table
};
inline constexpr bool IsKnownCodec(std::uint8_t code) noexcept
{
    return code <= 1;
}

// Limits. A reader refuses a bundle that claims more; they bound what a reader allocates for
// a bundle and for each asset it loads (doc/AssetBundle.md says by how much).
inline constexpr std::uint32_t kMaxAssets = 1u << 20;
inline constexpr std::uint32_t kMaxDependencies = 1u << 16;
inline constexpr std::size_t kMaxNameBytes = 1024;
/// Decoded size of one asset (LZ4 takes sizes that fit an int).
inline constexpr std::uint64_t kMaxAssetSize = 1ull << 30;
/// An LZ4 block never decodes to more than 255 bytes per stored byte (plus a few); a claim
/// above this ratio is not a real block.
inline constexpr std::uint64_t kMaxLz4Ratio = 255;

/// Size of one asset entry of the table without its name.
inline constexpr std::size_t kAssetEntryFixedSize = 2 + 2 + 1 + 1 + 8 + 8 + 8 + 4;
} // namespace Platform::BundleFormat
