// Shared by the hot code tests: the test modules' files, a signing key generated per test
// program, and images signed with it.
#pragma once

#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <fstream>
#include <iterator>
#include <string>

namespace HotCodeTestSupport
{
inline Platform::Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Platform::Bytes(std::istreambuf_iterator<char>(file), {});
}

/// The test program's signing key, generated at its first use (nothing is stored).
inline const Platform::CodeSigning::KeyPair& TestKey()
{
    static const Platform::CodeSigning::KeyPair key = Platform::CodeSigning::GenerateKeyPair();
    return key;
}

/// A second key that no test trusts.
inline const Platform::CodeSigning::KeyPair& StrangerKey()
{
    static const Platform::CodeSigning::KeyPair key = Platform::CodeSigning::GenerateKeyPair();
    return key;
}

inline Platform::Bytes SignedModule(const std::string& file, const std::string& name,
                                    const Platform::CodeSigning::KeyPair& key = TestKey())
{
    return Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::HotModule, name, ReadFile(file),
                                       key.PrivateKeyPem);
}

/// The build's interface digest of a resident module.
inline Platform::InterfaceDigest BuildDigest(const std::string& residentName)
{
    Platform::Bytes text = ReadFile(std::string(APPBRIDGE_INTERFACE_DIR) + "/" + residentName + ".digest");
    return Platform::ResidentInterface::ParseHex(std::string(text.begin(), text.begin() + 64));
}

inline Platform::Bytes SignedMetadata(const std::string& name, const Platform::InterfaceDigest& digest,
                                      const std::string& envelopeName = "")
{
    Platform::MetadataImage image{name, digest};
    return Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::Metadata,
                                       envelopeName.empty() ? name : envelopeName, image.Encode(),
                                       TestKey().PrivateKeyPem);
}

/// Trusts the test key only, with unsigned code refused, for the life of the object.
class ScopedTrust
{
public:
    ScopedTrust()
    {
        Platform::TrustedCodeKeys::SetKeys({TestKey().PublicKey});
        Platform::TrustedCodeKeys::SetAllowUnsignedCode(false);
    }
    ~ScopedTrust() { Platform::TrustedCodeKeys::ResetToDefaults(); }
};
} // namespace HotCodeTestSupport
