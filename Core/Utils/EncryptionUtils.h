// Scrambling and encryption of byte arrays: the XOR scrambler of the resource store (a
// 256-byte key table derived from a 32-bit seed, applied by byte index) and AES-CBC with
// PKCS #7 padding for the hot code's own use.
// Thread-safe: a scrambler is read-only after construction and may be shared by any threads;
// the AES operations keep no state.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"

#include <array>
#include <cstdint>

namespace Platform
{
class BinaryWriter;
}

class APPBRIDGE_API EncryptionUtils
{
public:
    EncryptionUtils() = delete;

    /// Byte i of the data is XOR-ed with key byte i mod 256; scrambling and descrambling are
    /// the same operation, always over a whole array starting at index 0.
    class APPBRIDGE_API XOR
    {
    public:
        /// Builds the key table: 256 steps of MathUtils::QIntRand from `seed`, each giving
        /// the low 8 bits of the state shifted right by 9.
        explicit XOR(std::int32_t seed);

        /// A scrambled copy of `bytes`.
        Platform::Bytes C(Platform::ByteView bytes) const;
        /// Scrambles `bytes` in place.
        void D(Platform::MutableByteView bytes) const;
        /// Writes the scrambled bytes of `bytes` to `output`.
        void B(Platform::ByteView bytes, Platform::BinaryWriter& output) const;

        const std::array<std::uint8_t, 256>& Keys() const { return m_Keys; }

    private:
        alignas(64) std::array<std::uint8_t, 256> m_Keys;
    };

    /// AES-CBC encryption with PKCS #7 padding of data[offset..]; the key size (16, 24 or 32
    /// bytes) selects AES-128/192/256 and the IV has 16 bytes. The result is ciphertext only.
    /// Raises CryptoError for a bad key or IV, ArgumentOutOfRangeError for an offset outside
    /// 0..data.size().
    static Platform::Bytes AESEncryptData(Platform::ByteView data, Platform::ByteView key,
                                          Platform::ByteView iv, std::int32_t offset = 0);
    /// The decryption of encryptedData[offset..] with the padding removed. Raises CryptoError
    /// as above and for ciphertext whose length is not a positive multiple of 16 or whose
    /// padding does not check out.
    static Platform::Bytes AESDecryptData(Platform::ByteView encryptedData, Platform::ByteView key,
                                          Platform::ByteView iv, std::int32_t offset = 0);
};
