// The stored form of each asset type inside a bundle, both ways: what the packer writes for
// a texture, a text, binary data, a template or a scene, and the asset the engine makes back
// from those bytes.
// Thread-safe: plain functions (decoding may run on worker threads).
#pragma once

#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <memory>

namespace Platform
{
class TypeInfo;

class APPBRIDGE_PLATFORM_API AssetEncoding
{
public:
    AssetEncoding() = delete;

    /// Width, height, pixel format (RGBA8) and the pixel rows. Raises ArgumentError for sizes
    /// that do not match the pixels.
    static Bytes EncodeTexture(int width, int height, ByteView rgba);

    /// The asset that `bytes` (the decoded bytes of a bundle entry of `type`) stand for,
    /// named `name`. Raises FormatError for bytes that are not an asset of that type.
    static std::shared_ptr<Asset> Decode(BundleFormat::AssetType type, Bytes bytes, std::string name);

    /// The engine type of assets stored with `type`.
    static const TypeInfo& TypeOf(BundleFormat::AssetType type);
};
} // namespace Platform
