// The signing side of the code image envelope, for the packer and for tests: Ed25519 key
// pairs in PEM, signing a payload into an envelope, and the unsigned envelope that only a
// development host accepts. A private key is held only in memory, in the caller's string,
// and is never written or logged here.
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API CodeSigning
{
public:
    CodeSigning() = delete;

    struct KeyPair
    {
        std::string PrivateKeyPem; // PKCS #8 "PRIVATE KEY"
        std::string PublicKeyPem;  // SubjectPublicKeyInfo "PUBLIC KEY"
        TrustedCodeKeys::PublicKey PublicKey{};
    };

    /// A new Ed25519 key pair. Raises CryptoError when the library fails.
    static KeyPair GenerateKeyPair();

    /// The raw public key of a PEM Ed25519 public or private key. Raises CryptoError for a
    /// PEM text that holds no Ed25519 key.
    static TrustedCodeKeys::PublicKey PublicKeyFromPem(std::string_view pem);

    /// An envelope of `kind` named `name` around `payload`, signed with the PEM Ed25519
    /// private key. Raises ArgumentError for an invalid name and CryptoError for a key that
    /// is not an Ed25519 private key.
    static Bytes Sign(CodeImageFormat::ImageKind kind, std::string_view name, ByteView payload,
                      std::string_view privateKeyPem);

    /// An envelope without a signature, loaded only while unsigned code is allowed.
    static Bytes MakeUnsigned(CodeImageFormat::ImageKind kind, std::string_view name, ByteView payload);
};
} // namespace Platform
