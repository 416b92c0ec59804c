#include "appbridge/Platform/HotUpdate/CodeImage.h"

#include "appbridge/Platform/HotUpdate/HotCodeResult.h"

#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace Platform
{
using namespace CodeImageFormat;

namespace
{
// Starts at the last, most significant byte: the bytes 34 12 give 0x12, then 0x1234. The result
// has room for at most 8 bytes.
std::uint64_t ReadLittleEndian(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | data[i];
    return value;
}

void AppendLittleEndian(Bytes& out, std::uint64_t value, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

[[noreturn]] void Malformed(const std::string& what)
{
    throw HotCodeError(HotCodeResult::BAD_IMAGE, "Hot code image refused: " + what + ".");
}

std::string Describe(const CodeImage& image)
{
    return std::string(ToString(image.Kind)) + " '" + image.Name + "'";
}

bool VerifyEd25519(const TrustedCodeKeys::PublicKey& key, ByteView signedBytes, ByteView signature)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
    if (!publicKey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 does its own hashing; OpenSSL also wants its
    // message in one call, not in pieces.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1)
        return false;
    const Bytes message = CodeImageSignatureMessage(signedBytes);
    // Only 1 means a match; 0 and negative results both count as failure.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}
} // namespace

const char* ToString(ImageKind kind) noexcept
{
    switch (kind)
    {
    case ImageKind::HotModule:
        return "hot module";
    case ImageKind::Metadata:
        return "metadata image";
    }
    return "unknown image";
}

bool IsValidModuleName(std::string_view name) noexcept
{
    // The length limit also lets the name size fit the envelope's single length byte. ".so" is
    // refused anywhere in the name, so "a.song" fails just as "a.so" does.
    if (name.empty() || name.size() > kMaxModuleNameLength || name.find(".so") != std::string_view::npos)
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-' || c == '.'))
            return false;
    return true;
}

std::string KeyFingerprint(const TrustedCodeKeys::PublicKey& key)
{
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(key.data(), key.size(), digest);
    // ToHex takes a PublicKey, so the digest is copied into one; 16 hex digits stand for 8 bytes.
    TrustedCodeKeys::PublicKey head{};
    std::memcpy(head.data(), digest, head.size());
    return TrustedCodeKeys::ToHex(head).substr(0, 16);
}

CodeImage ReadCodeImage(ByteView bytes)
{
    if (bytes.size() < kEnvelopeFixedHeader ||
        std::memcmp(bytes.data(), kEnvelopeMagic.data(), kEnvelopeMagic.size()) != 0)
        Malformed("not a code image envelope");
    const std::uint8_t* data = bytes.data();
    if (ReadLittleEndian(data + 4, 2) != kEnvelopeVersion)
        Malformed("envelope version " + std::to_string(ReadLittleEndian(data + 4, 2)) + " is not supported");
    CodeImage image;
    // Checked before the cast, so that Kind never holds a value outside the enum.
    if (data[6] != static_cast<std::uint8_t>(ImageKind::HotModule) &&
        data[6] != static_cast<std::uint8_t>(ImageKind::Metadata))
        Malformed("unknown image kind " + std::to_string(data[6]));
    image.Kind = static_cast<ImageKind>(data[6]);
    if (data[7] != static_cast<std::uint8_t>(SignatureScheme::Unsigned) &&
        data[7] != static_cast<std::uint8_t>(SignatureScheme::Ed25519))
        Malformed("unknown signature scheme " + std::to_string(data[7]));
    image.Scheme = static_cast<SignatureScheme>(data[7]);

    std::size_t offset = kEnvelopeFixedHeader;
    const std::size_t nameLength = data[8];
    // The fixed header is known to be present, so the subtraction cannot wrap. The payload length
    // field is counted in because it is read right after the name.
    if (bytes.size() - offset < nameLength + kPayloadLengthSize)
        Malformed("the envelope is truncated");
    image.Name.assign(reinterpret_cast<const char*>(data + offset), nameLength);
    if (!IsValidModuleName(image.Name))
        Malformed("the module name is not valid");
    offset += nameLength;
    const std::uint64_t payloadLength = ReadLittleEndian(data + offset, kPayloadLengthSize);
    offset += kPayloadLengthSize;
    const std::size_t trailer =
        image.Scheme == SignatureScheme::Ed25519 ? kPublicKeySize + kSignatureSize : 0;
    // payloadLength comes from the input and may be huge, so it is compared with what is left
    // instead of being added to offset, which could overflow. What follows the payload must be
    // exactly the trailer: a 4-letter name and 100 payload bytes take 9 + 4 + 8 + 100 = 121 bytes
    // unsigned and 217 signed.
    if (payloadLength > bytes.size() - offset || bytes.size() - offset - payloadLength != trailer)
        Malformed("the " + Describe(image) + " has a wrong length");
    image.Payload = bytes.subspan(offset, payloadLength);
    offset += payloadLength;
    if (image.Scheme == SignatureScheme::Ed25519)
    {
        TrustedCodeKeys::PublicKey signer{};
        std::memcpy(signer.data(), data + offset, signer.size());
        image.Signer = signer;
        offset += kPublicKeySize;
        image.Signature = bytes.subspan(offset, kSignatureSize);
    }
    // For a signed image offset now stands just after the signer key, which leaves the signature
    // out; for an unsigned one this is the whole input.
    image.SignedBytes = bytes.first(offset);
    return image;
}

CodeImage OpenCodeImage(ByteView bytes)
{
    CodeImage image = ReadCodeImage(bytes);
    if (!image.Signer)
    {
        if (!TrustedCodeKeys::AllowUnsignedCode())
            throw CodeSignatureError("Hot code image refused: the " + Describe(image) +
                                     " is not signed, and unsigned code is not allowed.");
        return image;
    }
    // The key comes from the image itself, so a matching signature says nothing about who signed
    // until the key is found among the accepted ones.
    if (!TrustedCodeKeys::IsTrusted(*image.Signer))
        throw CodeSignatureError("Hot code image refused: the " + Describe(image) + " is signed by key " +
                                 KeyFingerprint(*image.Signer) + ", which is not a trusted code key.");
    if (!VerifyEd25519(*image.Signer, image.SignedBytes, image.Signature))
        throw CodeSignatureError("Hot code image refused: the signature of the " + Describe(image) +
                                 " does not match its contents (changed after signing).");
    return image;
}

Bytes CodeImageSignatureMessage(ByteView signedBytes)
{
    // 34 context bytes, the closing NUL included, and 32 hash bytes make 66.
    Bytes message(kSignatureContext.size() + SHA256_DIGEST_LENGTH);
    std::memcpy(message.data(), kSignatureContext.data(), kSignatureContext.size());
    SHA256(signedBytes.data(), signedBytes.size(), message.data() + kSignatureContext.size());
    return message;
}

Bytes EncodeCodeImageHead(ImageKind kind, SignatureScheme scheme, std::string_view name, ByteView payload)
{
    if (!IsValidModuleName(name))
        throw ArgumentError("'" + std::string(name) + "' is not a valid module name.");
    Bytes out;
    // Includes room for the signer key and signature that CodeSigning::Sign appends.
    out.reserve(kEnvelopeFixedHeader + name.size() + kPayloadLengthSize + payload.size() + kPublicKeySize +
                kSignatureSize);
    out.resize(kEnvelopeMagic.size());
    std::memcpy(out.data(), kEnvelopeMagic.data(), kEnvelopeMagic.size());
    AppendLittleEndian(out, kEnvelopeVersion, 2);
    out.push_back(static_cast<std::uint8_t>(kind));
    out.push_back(static_cast<std::uint8_t>(scheme));
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    AppendLittleEndian(out, payload.size(), kPayloadLengthSize);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
} // namespace Platform
