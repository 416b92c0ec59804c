// The signed envelope around every hot code module and supplementary metadata image: its
// layout (doc/HotCode.md), the structural reading of one, and the signature check against the
// trusted code keys that the runtime runs before it looks at anything inside.
// Thread-safe: stateless functions; the trusted keys are read under their own lock.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform
{
/// An envelope read from bytes; the views point into those bytes.
struct CodeImage
{
    CodeImageFormat::ImageKind Kind = CodeImageFormat::ImageKind::HotModule;
    CodeImageFormat::SignatureScheme Scheme = CodeImageFormat::SignatureScheme::Unsigned;
    std::string Name;
    ByteView Payload;
    /// Set for signed images: the signer's key and the signature.
    std::optional<TrustedCodeKeys::PublicKey> Signer;
    ByteView Signature;
    /// Everything the signature covers (header, payload and signer key).
    ByteView SignedBytes;
};

/// "hot module" or "metadata image".
APPBRIDGE_PLATFORM_API const char* ToString(CodeImageFormat::ImageKind kind) noexcept;

/// A module name the formats accept (see CodeImageFormat::kMaxModuleNameLength).
APPBRIDGE_PLATFORM_API bool IsValidModuleName(std::string_view name) noexcept;

/// A short fingerprint of a key for messages: the first 8 bytes of its SHA-256, in hex.
APPBRIDGE_PLATFORM_API std::string KeyFingerprint(const TrustedCodeKeys::PublicKey& key);

/// Reads the envelope's structure without checking its signature (for tools that show an
/// image). Raises HotCodeError(BAD_IMAGE) for bytes that are not a well-formed envelope.
APPBRIDGE_PLATFORM_API CodeImage ReadCodeImage(ByteView bytes);

/// Reads the envelope and checks it: a signature by a trusted key over exactly these bytes,
/// or no signature while TrustedCodeKeys::AllowUnsignedCode() is on. Raises HotCodeError
/// (BAD_IMAGE) for a malformed envelope and CodeSignatureError for an unsigned image, a
/// signer that is not trusted, or bytes changed after signing; the message names the module.
APPBRIDGE_PLATFORM_API CodeImage OpenCodeImage(ByteView bytes);

/// What an Ed25519 signature of an envelope signs: the signature context, then the SHA-256 of
/// `signedBytes` (hashed first, so that a large module is read once, by the fast hash).
APPBRIDGE_PLATFORM_API Bytes CodeImageSignatureMessage(ByteView signedBytes);

/// The envelope's bytes up to the signer key, for the signing side.
APPBRIDGE_PLATFORM_API Bytes EncodeCodeImageHead(CodeImageFormat::ImageKind kind,
                                                 CodeImageFormat::SignatureScheme scheme,
                                                 std::string_view name, ByteView payload);
} // namespace Platform
