// The code images of a store: every name of AOTMetaAssemblyNames becomes a signed metadata
// image and every name of HotDllList a signed hot code module (doc/HotCode.md has the envelope).
// The private key is read from the file the packer is given, held in memory only (wiped when
// the signer goes) and never written or shown anywhere.
// Not thread-safe: the packer signs with one signer on one thread at a time.
#pragma once

#include "Manifest.h"
#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/Types.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace Pack
{
class CodeSigner
{
public:
    /// Signs with the PEM Ed25519 private key in `keyFile`; without one the images are left
    /// unsigned. Raises ManifestError for a file that cannot be read or holds no Ed25519
    /// private key (the message never shows the file's contents).
    CodeSigner(const Manifest& manifest, const std::optional<std::filesystem::path>& keyFile);
    ~CodeSigner();
    CodeSigner(const CodeSigner&) = delete;
    CodeSigner& operator=(const CodeSigner&) = delete;

    bool Signs() const noexcept { return !m_PrivateKeyPem.empty(); }
    /// The private key's PEM text, for the other signatures of the same run (an update's list).
    const std::string& PrivateKeyPem() const noexcept { return m_PrivateKeyPem; }

    /// The envelope for the code resource `resource` whose source bytes are `source`:
    /// - a name of HotDllList: the source is a hot code module (an ELF shared object with its
    ///   module record), whose record gives the envelope's name;
    /// - a name of AOTMetaAssemblyNames: the source is a metadata image as MetadataImage
    ///   writes it, or the build's interface digest file "<resident module>.digest" (64 hex
    ///   digits), made into one.
    /// Raises ManifestError naming the resource when the source is not what its list needs.
    Platform::Bytes MakeImage(const Resource& resource, Platform::ByteView source) const;

private:
    Platform::Bytes Seal(Platform::CodeImageFormat::ImageKind kind, const std::string& name,
                         Platform::ByteView payload) const;

    std::set<std::string> m_MetadataKeys; // normalised paths of AOTMetaAssemblyNames
    std::string m_PrivateKeyPem;
};

/// Whether the manifest names any code file (then the packer needs a key or --unsigned-code).
bool HasCode(const Manifest& manifest);
} // namespace Pack
