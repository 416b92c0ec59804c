// Asset bundles as the inspector meets them: scrambled with the bundle scrambler, as a store
// holds them, or as built; opened with the engine's reader and each asset decoded as the
// engine would load it. Shared by the bundle and verify commands.
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/AssetBundle/BundleReader.h"
#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Inspect
{
struct OpenedBundle
{
    std::optional<Platform::BundleReader> Reader; ///< nothing when refused
    Platform::BundleRefusal Refusal = Platform::BundleRefusal::None;
    bool Scrambled = false; ///< whether the bytes had to be unscrambled
};

/// Whether the first bytes of a stored file, unscrambled with `scrambler`, begin as every
/// bundle does.
bool IsScrambledBundle(Platform::ByteView head, const EncryptionUtils::XOR& scrambler);

/// Opens `bytes`: as they are when they begin as a bundle and `acceptPlain` is set, else
/// unscrambled with `scrambler`.
OpenedBundle OpenBundle(Platform::Bytes bytes, const EncryptionUtils::XOR& scrambler, bool acceptPlain);

/// "template", "texture", "text", "binary" or "scene".
const char* AssetTypeName(Platform::BundleFormat::AssetType type);

/// The asset of `entry` as the engine makes it, or null with `fault` saying why: bytes that
/// do not decode to their size, or that are no asset of their type.
std::shared_ptr<Platform::Asset> LoadAsset(const Platform::BundleReader& reader,
                                           const Platform::BundleEntry& entry, std::string& fault);

/// One line per asset of the bundle that the engine could not load: bytes that do not decode
/// to their size, or that are no asset of their type. Empty when every asset loads.
std::vector<std::string> AssetFaults(const Platform::BundleReader& reader);
} // namespace Inspect
