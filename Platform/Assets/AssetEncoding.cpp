/*
 * Turns decoded bundle bytes into live assets, and packs raw pixels into the stored texture form.
 * A texture is a 12-byte header followed by its pixels; text and binary assets are their bytes as
 * they stand, while templates and scenes are left to TemplateBinary. Both switches work on the
 * asset type, so a new type needs a case in each, and the one that finds engine types relies on
 * them being registered.
 */
#include "appbridge/Platform/Assets/AssetEncoding.h"

#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <cstring>

namespace Platform
{
namespace
{
constexpr std::uint32_t kPixelFormatRgba8 = 1;
constexpr std::size_t kTextureHeaderSize = 12;
// Textures are at most 16384 pixels on a side, as on the devices the game ships for.
constexpr std::uint32_t kMaxTextureSide = 16384;
} // namespace

Bytes AssetEncoding::EncodeTexture(int width, int height, ByteView rgba)
{
    // The signs are tested first, so the casts to unsigned types cannot turn a negative size into
    // a huge one. A 2 x 3 image needs exactly 24 bytes.
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxTextureSide ||
        static_cast<std::uint32_t>(height) > kMaxTextureSide ||
        rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw ArgumentError("A texture needs sizes of 1 to 16384 and 4 bytes per pixel.");
    Bytes out;
    out.reserve(kTextureHeaderSize + rgba.size());
    LittleEndian::Append<std::uint32_t>(out, static_cast<std::uint32_t>(width));
    LittleEndian::Append<std::uint32_t>(out, static_cast<std::uint32_t>(height));
    LittleEndian::Append<std::uint32_t>(out, kPixelFormatRgba8);
    out.insert(out.end(), rgba.begin(), rgba.end());
    return out;
}

std::shared_ptr<Asset> AssetEncoding::Decode(BundleFormat::AssetType type, Bytes bytes, std::string name)
{
    std::shared_ptr<Asset> asset;
    switch (type)
    {
    case BundleFormat::AssetType::Texture:
    {
        if (bytes.size() < kTextureHeaderSize)
            throw FormatError("A texture asset is shorter than its header.");
        const auto width = LittleEndian::Read<std::uint32_t>(bytes.data());
        const auto height = LittleEndian::Read<std::uint32_t>(bytes.data() + 4);
        const auto format = LittleEndian::Read<std::uint32_t>(bytes.data() + 8);
        // The length test above keeps the subtraction from wrapping, and the side limits are
        // tested before the product, which therefore stays within 2^30. A 2 x 2 texture must have
        // 28 bytes: 12 of header and 16 of pixels.
        if (format != kPixelFormatRgba8 || width == 0 || height == 0 || width > kMaxTextureSide ||
            height > kMaxTextureSide || bytes.size() - kTextureHeaderSize != std::size_t{width} * height * 4)
            throw FormatError("A texture asset's header does not match its pixels.");
        // The pixels move down over the header: one pass over memory already in cache.
        std::memmove(bytes.data(), bytes.data() + kTextureHeaderSize, bytes.size() - kTextureHeaderSize);
        // Cuts the tail that the move left duplicated, so that the buffer holds pixels only; 28
        // bytes become 16.
        bytes.resize(bytes.size() - kTextureHeaderSize);
        asset =
            std::make_shared<Texture>(static_cast<int>(width), static_cast<int>(height), std::move(bytes));
        break;
    }
    case BundleFormat::AssetType::Text:
        // Built from the byte range, so zero bytes inside the text are kept and no terminator is
        // needed.
        asset = std::make_shared<TextAsset>(std::string(bytes.begin(), bytes.end()));
        break;
    case BundleFormat::AssetType::Binary:
        asset = std::make_shared<BinaryAsset>(std::move(bytes));
        break;
    case BundleFormat::AssetType::ObjectTemplate:
        asset = std::make_shared<ObjectTemplate>(TemplateBinary::DecodeTemplate(bytes));
        break;
    case BundleFormat::AssetType::Scene:
        asset = std::make_shared<SceneAsset>(TemplateBinary::DecodeScene(bytes));
        break;
    // The type may be a number cast from stored data, so values outside the enumeration are
    // possible and are refused before the asset pointer is used.
    default:
        throw FormatError("Unknown asset type.");
    }
    // Assets are known by their bundle name (a template's root may be named otherwise).
    asset->SetName(std::move(name));
    return asset;
}

const TypeInfo& AssetEncoding::TypeOf(BundleFormat::AssetType type)
{
    const TypeInfo* info = nullptr;
    switch (type)
    {
    case BundleFormat::AssetType::ObjectTemplate:
        info = TypeRegistry::Of<ObjectTemplate>();
        break;
    case BundleFormat::AssetType::Texture:
        info = TypeRegistry::Of<Texture>();
        break;
    case BundleFormat::AssetType::Text:
        info = TypeRegistry::Of<TextAsset>();
        break;
    case BundleFormat::AssetType::Binary:
        info = TypeRegistry::Of<BinaryAsset>();
        break;
    case BundleFormat::AssetType::Scene:
        info = TypeRegistry::Of<SceneAsset>();
        break;
    }
    // Reached with null in two cases: the registry does not know the class, or the type matched no
    // case above. Both raise the same error.
    if (!info)
        throw InvalidOperationError("The asset types are not registered.");
    return *info;
}
} // namespace Platform
