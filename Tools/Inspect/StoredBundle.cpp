#include "StoredBundle.h"

#include "appbridge/Platform/Assets/AssetEncoding.h"

#include <algorithm>
#include <memory>

namespace Inspect
{
namespace
{
using Platform::BundleFormat::kMagic;

bool BeginsWithMagic(Platform::ByteView bytes)
{
    return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}
} // namespace

bool IsScrambledBundle(Platform::ByteView head, const EncryptionUtils::XOR& scrambler)
{
    // Only the magic's length is unscrambled, however long the head is; the minimum keeps first()
    // within a shorter one.
    return BeginsWithMagic(scrambler.C(head.first(std::min(head.size(), kMagic.size()))));
}

OpenedBundle OpenBundle(Platform::Bytes bytes, const EncryptionUtils::XOR& scrambler, bool acceptPlain)
{
    OpenedBundle opened;
    // Without acceptPlain even bytes that begin with the magic are unscrambled. Bytes that match
    // nothing are also marked as scrambled, and the reader then decides whether to refuse them.
    opened.Scrambled = !(acceptPlain && BeginsWithMagic(bytes));
    if (opened.Scrambled)
        scrambler.D(bytes);
    // The bytes move into a shared buffer without being copied, so unscrambling in place has to
    // come first.
    opened.Reader = Platform::BundleReader::Open(std::make_shared<const Platform::Bytes>(std::move(bytes)),
                                                 opened.Refusal);
    return opened;
}

const char* AssetTypeName(Platform::BundleFormat::AssetType type)
{
    using Platform::BundleFormat::AssetType;
    switch (type)
    {
    case AssetType::ObjectTemplate:
        return "template";
    case AssetType::Texture:
        return "texture";
    case AssetType::Text:
        return "text";
    case AssetType::Binary:
        return "binary";
    case AssetType::Scene:
        return "scene";
    }
    return "unknown";
}

std::shared_ptr<Platform::Asset> LoadAsset(const Platform::BundleReader& reader,
                                           const Platform::BundleEntry& entry, std::string& fault)
{
    auto bytes = reader.ReadAsset(entry);
    if (!bytes)
    {
        fault = "the asset \"" + entry.Name + "\" does not decode to its " + std::to_string(entry.Size) +
                " bytes";
        return nullptr;
    }
    // Bytes of the right size can still be malformed for their type; the decoder's exception text
    // becomes part of the fault.
    try
    {
        return Platform::AssetEncoding::Decode(entry.Type, std::move(*bytes), entry.Name);
    }
    catch (const std::exception& error)
    {
        fault = "the asset \"" + entry.Name + "\" is no " + AssetTypeName(entry.Type) + ": " + error.what();
        return nullptr;
    }
}

std::vector<std::string> AssetFaults(const Platform::BundleReader& reader)
{
    std::vector<std::string> faults;
    for (const auto& entry : reader.Entries())
    {
        std::string fault;
        if (!LoadAsset(reader, entry, fault))
            faults.push_back(std::move(fault));
    }
    return faults;
}
} // namespace Inspect
