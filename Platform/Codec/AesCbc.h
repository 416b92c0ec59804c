// AES in CBC mode with PKCS #7 padding; the key length (16, 24 or 32 bytes) selects AES-128,
// AES-192 or AES-256, the IV is one 16-byte block. Keys and IVs are the caller's: nothing is
// kept after a call.
// Thread-safe: pure functions.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API AesCbc
{
public:
    AesCbc() = delete;

    /// The ciphertext of `plain` with padding: 16 * (plain.size() / 16 + 1) bytes. Raises
    /// CryptoError for a key or IV of a wrong size.
    static Bytes Encrypt(ByteView plain, ByteView key, ByteView iv);
    /// The plain text of `cipher` with the padding removed. Raises CryptoError for a key or IV
    /// of a wrong size, a length that is not a positive multiple of 16 and bad padding.
    static Bytes Decrypt(ByteView cipher, ByteView key, ByteView iv);
};
} // namespace Platform
