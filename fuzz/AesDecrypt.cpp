// AES-CBC with PKCS #7 padding over outside ciphertext. The first input byte picks the key
// size (16, 24 or 32 bytes); key and IV follow, the rest is the ciphertext. Decryption either
// raises CryptoError or gives a plaintext that encrypts back to exactly the ciphertext (CBC
// with a fixed key and IV is deterministic, and only a valid padding decrypts). The tail of
// the input also survives an encrypt and decrypt unchanged.
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::size_t kKeySizes[] = {16, 24, 32};
    static constexpr std::size_t kIvSize = 16;
    if (size < 1)
        return 0;
    const std::size_t keySize = kKeySizes[data[0] % 3];
    if (size < 1 + keySize + kIvSize)
        return 0;
    const Platform::ByteView key(data + 1, keySize);
    const Platform::ByteView iv(data + 1 + keySize, kIvSize);
    const Platform::ByteView tail(data + 1 + keySize + kIvSize, size - 1 - keySize - kIvSize);

    try
    {
        const Platform::Bytes plain = EncryptionUtils::AESDecryptData(tail, key, iv);
        if (plain.size() >= tail.size() || tail.size() - plain.size() > 16)
            Fail("the plaintext length does not fit the padding");
        if (EncryptionUtils::AESEncryptData(plain, key, iv) != Platform::Bytes(tail.begin(), tail.end()))
            Fail("a decrypted plaintext does not encrypt back to its ciphertext");
    }
    catch (const Platform::CryptoError&)
    {
    }

    const Platform::Bytes cipher = EncryptionUtils::AESEncryptData(tail, key, iv);
    if (cipher.size() != (tail.size() / 16 + 1) * 16)
        Fail("the ciphertext is not the padded length");
    if (EncryptionUtils::AESDecryptData(cipher, key, iv) != Platform::Bytes(tail.begin(), tail.end()))
        Fail("data did not survive an encrypt and decrypt");
    return 0;
}
