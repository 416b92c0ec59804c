/*
 * Wraps the code files of a manifest in image envelopes, signed when a private key was given and
 * unsigned otherwise. The constructor collects the metadata names, refuses lists that overlap,
 * then loads the key and proves that it can sign. MakeImage looks a resource up among those names
 * to decide how its source is read, and both kinds end in Seal. The names and the key stay
 * unchanged from construction until the destructor wipes the key.
 */
#include "CodeSigner.h"

#include "Common/ResourcePath.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/HotUpdate/ModuleRecord.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Pack
{
namespace
{
using Platform::CodeImageFormat::ImageKind;

constexpr std::string_view kMetadataMagic = "ABMD";
constexpr std::string_view kDigestExtension = ".digest";

bool StartsWith(Platform::ByteView bytes, std::string_view prefix)
{
    // The length test comes first so that a source shorter than the prefix is never read past its
    // end: three bytes "ABM" simply fail to match "ABMD".
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return c == static_cast<char>(b); });
}

// "<name>.digest" holding 64 hex digits (and the newline the build writes): the metadata image
// of resident module <name>; nothing for any other source.
std::optional<Platform::MetadataImage> MetadataFromDigestFile(const std::filesystem::path& source,
                                                              Platform::ByteView bytes)
{
    const std::string fileName = source.filename().string();
    if (!fileName.ends_with(kDigestExtension))
        return std::nullopt;
    std::string text(bytes.begin(), bytes.end());
    // Only trailing white space is dropped. 64 digits and a newline make 65 characters, cut back
    // to 64; a leading space would stay and fail the length test.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    // A bad digest gives nothing instead of raising, so that MakeImage can still try the source as
    // a metadata image and otherwise name both accepted forms.
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c); }))
        return std::nullopt;
    // The module name is the file name without its extension: "Core.digest" has 11 characters,
    // less 7 leaves "Core".
    return Platform::MetadataImage{fileName.substr(0, fileName.size() - kDigestExtension.size()),
                                   Platform::ResidentInterface::ParseHex(text)};
}
} // namespace

CodeSigner::CodeSigner(const Manifest& manifest, const std::optional<std::filesystem::path>& keyFile)
{
    // Names are stored in LoaderForm, so spellings that it maps to one form count as one name.
    // MakeImage compares resource.Key with them directly, so that key must be in the same form. A
    // null entry counts as an empty name.
    if (manifest.AOTMetaAssemblyNames)
        for (const auto& name : *manifest.AOTMetaAssemblyNames)
            m_MetadataKeys.insert(ResourcePath::LoaderForm(name.value_or("")));
    // MakeImage asks only the metadata set, so a name in both lists would be packed as metadata
    // and its hot module entry ignored. The set must be complete before this loop.
    if (manifest.HotDllList)
        for (const auto& name : *manifest.HotDllList)
            if (m_MetadataKeys.contains(ResourcePath::LoaderForm(name.value_or(""))))
                throw ManifestError("the code file \"" + name.value_or("") +
                                    "\" is listed in both AOTMetaAssemblyNames and HotDllList");
    if (!keyFile)
        return;
    // With an error code the query returns false instead of throwing, so a missing file falls
    // through to the open below and gets its message. Directories are refused first because
    // opening one for reading can succeed on Linux.
    std::error_code error;
    if (std::filesystem::is_directory(*keyFile, error))
        throw ManifestError("the signing key " + keyFile->string() + " is a directory, not a file");
    std::ifstream in(*keyFile, std::ios::binary);
    if (!in)
        throw ManifestError("cannot read the signing key " + keyFile->string());
    m_PrivateKeyPem.assign(std::istreambuf_iterator<char>(in), {});
    try
    {
        // A public key would pass a mere parse: only signing tells a private key.
        (void)Platform::CodeSigning::Sign(ImageKind::HotModule, "probe", {}, m_PrivateKeyPem);
    }
    catch (const Platform::Error&)
    {
        // A constructor that throws never runs its own destructor, so the text has to be wiped
        // here. The wipe precedes clear(), which would set the size it relies on to 0.
        explicit_bzero(m_PrivateKeyPem.data(), m_PrivateKeyPem.size());
        m_PrivateKeyPem.clear();
        throw ManifestError("the signing key " + keyFile->string() + " is no Ed25519 private key (PEM)");
    }
}

CodeSigner::~CodeSigner()
{
    // Unlike a plain memset before destruction, explicit_bzero is not optimised away. Without a
    // key the size is 0 and nothing is written.
    explicit_bzero(m_PrivateKeyPem.data(), m_PrivateKeyPem.size());
}

Platform::Bytes CodeSigner::MakeImage(const Resource& resource, Platform::ByteView source) const
{
    const std::string where = "the code file \"" + resource.Path + "\"";
    // A key outside the set is taken for a hot module; HotDllList is not consulted again.
    if (m_MetadataKeys.contains(resource.Key))
    {
        std::optional<Platform::MetadataImage> image = MetadataFromDigestFile(resource.Source, source);
        // The magic decides which complaint is given: a source that has it but fails to decode
        // reports the decoder's reason, one without it gets the general message below.
        if (!image && StartsWith(source, kMetadataMagic))
        {
            try
            {
                image = Platform::MetadataImage::Decode(source);
            }
            catch (const Platform::Error& error)
            {
                throw ManifestError(where + " is no metadata image: " + error.what());
            }
        }
        if (!image)
            throw ManifestError(where +
                                " (AOTMetaAssemblyNames) is neither a metadata image nor an interface "
                                "digest file \"<resident module>.digest\"");
        // The image is encoded afresh, so a digest file and a ready metadata image go through the
        // same path, and the envelope takes the module name held in the image, not the resource
        // path.
        return Seal(ImageKind::Metadata, image->ModuleName, image->Encode());
    }
    try
    {
        const Platform::ModuleRecord record = Platform::ReadModuleRecord(source);
        // The record is read only for its name; the module's bytes go into the envelope unchanged.
        return Seal(ImageKind::HotModule, record.Name, source);
    }
    catch (const Platform::Error& error)
    {
        throw ManifestError(where + " (HotDllList) is no hot code module: " + error.what());
    }
}

Platform::Bytes CodeSigner::Seal(ImageKind kind, const std::string& name, Platform::ByteView payload) const
{
    if (Signs())
        return Platform::CodeSigning::Sign(kind, name, payload, m_PrivateKeyPem);
    return Platform::CodeSigning::MakeUnsigned(kind, name, payload);
}

// One code resource is enough, and a manifest without resources gives false.
bool HasCode(const Manifest& manifest)
{
    return std::any_of(manifest.Resources.begin(), manifest.Resources.end(),
                       [](const Resource& r) { return r.Kind == ResourceKind::Code; });
}
} // namespace Pack
