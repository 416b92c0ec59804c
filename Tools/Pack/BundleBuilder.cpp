/*
 * Turns one resource's source bytes into a finished asset bundle. BuildAssetBundle lets
 * ConvertedAsset check or convert the source by asset type, hands the outcome to a bundle writer
 * together with the dependencies, and returns what the writer builds. A standard exception raised
 * on the way comes out as a ManifestError that names both the source file and the resource. Calls
 * share no state.
 */
#include "BundleBuilder.h"

#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Text/Utf8.h"

#include <optional>

namespace Pack
{
namespace
{
using Platform::BundleFormat::AssetType;

// The view borrows the bytes without copying, so it must not outlive them.
std::string_view AsText(Platform::ByteView bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool IsWellFormedUtf8(Platform::ByteView bytes)
{
    const unsigned char* p = bytes.data();
    const unsigned char* end = p + bytes.size();
    while (p != end)
    {
        // Each step moves past one whole sequence, so a two-byte character advances p by 2. Empty
        // text never enters the loop and passes.
        const auto sequence = Platform::Text::ScanUtf8(p, end);
        if (!sequence.Valid)
            return false;
        p += sequence.Length;
    }
    return true;
}

// The asset's bytes when they differ from the source's: templates and scenes in their binary
// form, textures as RGBA8. Nothing for text and binary assets, which are the source itself.
std::optional<Platform::Bytes> ConvertedAsset(AssetType type, Platform::ByteView source)
{
    switch (type)
    {
    case AssetType::ObjectTemplate:
        return Platform::TemplateBinary::EncodeTemplate(
            Platform::TemplateJson::ParseTemplate(AsText(source)).Root);
    case AssetType::Scene:
        return Platform::TemplateBinary::EncodeScene(
            Platform::TemplateJson::ParseScene(AsText(source)).Scene);
    case AssetType::Texture:
    {
        const Platform::DecodedImage image = Platform::PngDecoder::DecodeRgba(source);
        return Platform::AssetEncoding::EncodeTexture(image.Width, image.Height, image.Rgba);
    }
    case AssetType::Text:
        // The message is a clause beginning with "it" because BuildAssetBundle appends it to
        // "cannot be packed: ".
        if (!IsWellFormedUtf8(source))
            throw ManifestError("it is not UTF-8 text (give \"AssetType\": \"binary\" for other bytes)");
        return std::nullopt;
    case AssetType::Binary:
        break;
    }
    return std::nullopt;
}
} // namespace

Platform::Bytes BuildAssetBundle(const Resource& resource, Platform::Bytes source)
{
    // The caller must have set AssetType: the optional is read without a check.
    const AssetType type = *resource.AssetType;
    try
    {
        Platform::BundleWriter writer;
        writer.SetHoldsScenes(type == AssetType::Scene);
        for (const auto& dependency : resource.Dependencies)
            writer.AddDependency(dependency);
        std::optional<Platform::Bytes> converted = ConvertedAsset(type, source);
        // Once converted, the source is no longer needed and goes before the writer takes the
        // asset. Without a conversion the source is itself the asset and has to stay until
        // AddAsset returns.
        if (converted)
            source = Platform::Bytes();
        writer.AddAsset(BundleAssetName(resource), type, converted ? *converted : source);
        converted.reset(); // the writer holds the asset's stored form now
        source = Platform::Bytes();
        return writer.Build();
    }
    catch (const std::exception& error)
    {
        throw ManifestError("the source file " + resource.Source.string() + " of \"" + resource.Path +
                            "\" cannot be packed: " + error.what());
    }
}
} // namespace Pack
