// Plain Ed25519 signatures over a whole message, for signed documents that are not code image
// envelopes (the update trust documents). The private key is a PEM PKCS #8 text held in the
// caller's memory; nothing here writes or logs it.
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Ed25519
{
public:
    Ed25519() = delete;

    using Signature = std::array<std::uint8_t, 64>;

    /// The signature of `message` with the PEM Ed25519 private key. Raises CryptoError for a
    /// text that holds no Ed25519 private key.
    static Signature Sign(ByteView message, std::string_view privateKeyPem);

    /// Whether `signature` is `key`'s signature of exactly `message`.
    static bool Verify(const TrustedCodeKeys::PublicKey& key, ByteView message, const Signature& signature);
};
} // namespace Platform
