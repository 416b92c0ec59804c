#include "appbridge/Platform/HotUpdate/MetadataImage.h"

#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"

#include <cstring>

namespace Platform
{
using namespace CodeImageFormat;

MetadataImage MetadataImage::Decode(ByteView payload)
{
    // Magic, version and name length, 7 bytes in all. The size check must come first, as the reads
    // up to payload[6] rely on it.
    constexpr std::size_t kFixed = 4 + 2 + 1;
    if (payload.size() < kFixed ||
        std::memcmp(payload.data(), kMetadataMagic.data(), kMetadataMagic.size()) != 0)
        throw HotCodeError(HotCodeResult::BAD_IMAGE, "Metadata image refused: it is not a metadata image.");
    if (const unsigned version = payload[4] | payload[5] << 8; version != kMetadataVersion)
        throw HotCodeError(HotCodeResult::BAD_IMAGE, "Metadata image refused: version " +
                                                         std::to_string(version) + " is not supported.");
    const std::size_t nameLength = payload[6];
    // An exact match, so both missing and trailing bytes are refused. With the 9-byte name
    // "appbridge" the digest starts at offset 16 and must end the payload.
    if (payload.size() != kFixed + nameLength + kInterfaceDigestSize)
        throw HotCodeError(HotCodeResult::BAD_IMAGE, "Metadata image refused: it has a wrong length.");
    MetadataImage image;
    image.ModuleName.assign(reinterpret_cast<const char*>(payload.data() + kFixed), nameLength);
    if (!IsValidModuleName(image.ModuleName))
        throw HotCodeError(HotCodeResult::BAD_IMAGE, "Metadata image refused: its module name is not valid.");
    std::memcpy(image.Digest.data(), payload.data() + kFixed + nameLength, image.Digest.size());
    return image;
}

Bytes MetadataImage::Encode() const
{
    if (!IsValidModuleName(ModuleName))
        throw ArgumentError("'" + ModuleName + "' is not a valid module name.");
    Bytes out(kMetadataMagic.begin(), kMetadataMagic.end());
    // Low byte first, the order in which Decode joins the two.
    out.push_back(static_cast<std::uint8_t>(kMetadataVersion));
    out.push_back(static_cast<std::uint8_t>(kMetadataVersion >> 8));
    out.push_back(static_cast<std::uint8_t>(ModuleName.size()));
    out.insert(out.end(), ModuleName.begin(), ModuleName.end());
    out.insert(out.end(), Digest.begin(), Digest.end());
    return out;
}
} // namespace Platform
