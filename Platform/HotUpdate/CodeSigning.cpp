#include "appbridge/Platform/HotUpdate/CodeSigning.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace Platform
{
using namespace CodeImageFormat;

namespace
{
using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads straight from the text without copying it, so the text must outlive the BIO.
BioPtr MemoryBio(std::string_view text)
{
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!bio)
        throw CryptoError("Could not read the PEM text.");
    return bio;
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // The BIO keeps its buffer, which has no closing NUL, so the text is copied out by the
    // reported size.
    return std::string(data, static_cast<std::size_t>(size));
}

TrustedCodeKeys::PublicKey RawPublicKey(EVP_PKEY* key)
{
    TrustedCodeKeys::PublicKey raw{};
    std::size_t size = raw.size();
    // size goes in as the buffer's capacity and comes back as the length written. A private key
    // works here as well, since its public half can be read from it.
    if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != raw.size())
        throw CryptoError("Could not read the Ed25519 public key.");
    return raw;
}

KeyPtr ReadPrivateKey(std::string_view pem)
{
    BioPtr bio = MemoryBio(pem);
    KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // PEM can carry other key types, such as RSA, so the algorithm is checked after parsing.
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw CryptoError("The signing key is not a PEM Ed25519 private key.");
    return key;
}
} // namespace

CodeSigning::KeyPair CodeSigning::GenerateKeyPair()
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    if (!key)
        throw CryptoError("Could not generate an Ed25519 key pair.");
    BioPtr privateBio(BIO_new(BIO_s_secmem()), &BIO_free);
    BioPtr publicBio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!privateBio || !publicBio ||
        PEM_write_bio_PrivateKey(privateBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicBio.get(), key.get()) != 1)
        throw CryptoError("Could not write the Ed25519 key pair as PEM.");
    KeyPair pair;
    pair.PrivateKeyPem = BioText(privateBio.get());
    pair.PublicKeyPem = BioText(publicBio.get());
    pair.PublicKey = RawPublicKey(key.get());
    return pair;
}

TrustedCodeKeys::PublicKey CodeSigning::PublicKeyFromPem(std::string_view pem)
{
    // A private key is accepted too and gives its public half. The temporary key lives until the
    // end of the statement, after RawPublicKey has copied the bytes.
    if (pem.find("PRIVATE KEY") != std::string_view::npos)
        return RawPublicKey(ReadPrivateKey(pem).get());
    BioPtr bio = MemoryBio(pem);
    KeyPtr key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        throw CryptoError("The text is not a PEM Ed25519 public key.");
    return RawPublicKey(key.get());
}

Bytes CodeSigning::Sign(ImageKind kind, std::string_view name, ByteView payload,
                        std::string_view privateKeyPem)
{
    KeyPtr key = ReadPrivateKey(privateKeyPem);
    Bytes image = EncodeCodeImageHead(kind, SignatureScheme::Ed25519, name, payload);
    const TrustedCodeKeys::PublicKey signer = RawPublicKey(key.get());
    image.insert(image.end(), signer.begin(), signer.end());

    // Computed after the signer key is appended and before the buffer grows for the signature, so
    // it covers the same bytes as the reader's SignedBytes.
    const Bytes message = CodeImageSignatureMessage(image);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t signatureSize = kSignatureSize;
    const std::size_t offset = image.size();
    // Grown before data() is taken for the output, because a resize may move the buffer.
    image.resize(offset + kSignatureSize);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), image.data() + offset, &signatureSize, message.data(),
                       message.size()) != 1 ||
        signatureSize != kSignatureSize)
        throw CryptoError("Could not sign the " + std::string(ToString(kind)) + " '" + std::string(name) +
                          "'.");
    return image;
}

Bytes CodeSigning::MakeUnsigned(ImageKind kind, std::string_view name, ByteView payload)
{
    // With no signer key or signature to follow, the head is already the complete image.
    return EncodeCodeImageHead(kind, SignatureScheme::Unsigned, name, payload);
}
} // namespace Platform
