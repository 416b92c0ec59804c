/*
 * Encrypts and decrypts whole buffers with AES-CBC through OpenSSL's EVP interface. Both
 * directions share one routine, which picks the cipher from the key length, feeds the input in one
 * update and lets the final call add or check the padding. Failures leave as exceptions, and the
 * context is freed on every path.
 */
#include "appbridge/Platform/Codec/AesCbc.h"

#include "appbridge/Platform/Errors.h"

#include <climits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>

namespace Platform
{
namespace
{
constexpr std::size_t kBlockSize = 16;

const EVP_CIPHER* CipherFor(ByteView key, ByteView iv)
{
    const EVP_CIPHER* cipher = nullptr;
    switch (key.size())
    {
    case 16:
        cipher = EVP_aes_128_cbc();
        break;
    case 24:
        cipher = EVP_aes_192_cbc();
        break;
    case 32:
        cipher = EVP_aes_256_cbc();
        break;
    default:
        throw CryptoError("AES: the key must have 16, 24 or 32 bytes, not " + std::to_string(key.size()));
    }
    if (iv.size() != kBlockSize)
    {
        throw CryptoError("AES: the IV must have 16 bytes, not " + std::to_string(iv.size()));
    }
    return cipher;
}

struct ContextDeleter
{
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

Bytes Run(ByteView input, ByteView key, ByteView iv, bool encrypt)
{
    const EVP_CIPHER* cipher = CipherFor(key, iv);
    // EVP counts lengths in int, so the input plus one block must still fit.
    if (input.size() > static_cast<std::size_t>(INT_MAX) - kBlockSize)
    {
        throw ArgumentOutOfRangeError("AES: the data is too large");
    }
    ContextPtr context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    {
        throw CryptoError("AES: cannot set up the cipher");
    }
    // Padding adds 1 to 16 bytes: 15 bytes encrypt to 16, but 16 encrypt to 32.
    Bytes output(input.size() + kBlockSize);
    int written = 0;
    if (!input.empty() && EVP_CipherUpdate(context.get(), output.data(), &written, input.data(),
                                           static_cast<int>(input.size())) != 1)
    {
        throw CryptoError("AES: the cipher failed");
    }
    int last = 0;
    // When decrypting, the last block is held back until this call, which checks and strips its
    // padding.
    if (EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1)
    {
        // After a failed decryption the buffer may already hold plain text, so it is wiped before
        // it is freed.
        OPENSSL_cleanse(output.data(), output.size());
        throw CryptoError(encrypt ? "AES: the cipher failed"
                                  : "AES: the padding is invalid or the data is not whole blocks");
    }
    output.resize(static_cast<std::size_t>(written + last));
    return output;
}
} // namespace

Bytes AesCbc::Encrypt(ByteView plain, ByteView key, ByteView iv)
{
    return Run(plain, key, iv, true);
}

Bytes AesCbc::Decrypt(ByteView cipher, ByteView key, ByteView iv)
{
    // Empty data is refused too, because even an empty plain text encrypts to 16 bytes.
    if (cipher.size() % kBlockSize != 0 || cipher.empty())
    {
        CipherFor(key, iv); // a bad key or IV is reported first, as the cipher object would
        throw CryptoError("AES: the data length " + std::to_string(cipher.size()) +
                          " is not a positive multiple of the block size");
    }
    return Run(cipher, key, iv, false);
}
} // namespace Platform
