#include "appbridge/Update/UpdateSignature.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/Ed25519.h"
#include "appbridge/Update/TrustStore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace
{
constexpr std::array<std::uint8_t, 4> kMagic = {'A', 'B', 'U', 'L'};
constexpr std::uint8_t kFormat = 1;
// Format 2: the expiry follows the digest, 8 bytes little-endian.
constexpr std::uint8_t kFormatWithExpiry = 2;
constexpr std::size_t kSha256Bytes = 32;
constexpr std::size_t kHeadBytes = 5;

Platform::Bytes Payload(Platform::ByteView signedBytes, std::optional<std::int64_t> expires)
{
    Platform::Bytes payload(kMagic.begin(), kMagic.end());
    payload.push_back(expires ? kFormatWithExpiry : kFormat);
    // The code signature's message ends in the SHA-256 of the bytes given.
    const Platform::Bytes message = Platform::CodeImageSignatureMessage(signedBytes);
    payload.insert(payload.end(), message.end() - kSha256Bytes, message.end());
    if (expires)
        for (int i = 0; i < 8; ++i)
            payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*expires) >> (8 * i)));
    return payload;
}

std::optional<std::int64_t> PayloadExpiry(Platform::ByteView payload)
{
    if (payload.size() != kHeadBytes + kSha256Bytes + 8 || payload[4] != kFormatWithExpiry)
        return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 8; i-- > 0;)
        value = value << 8 | payload[kHeadBytes + kSha256Bytes + i];
    return static_cast<std::int64_t>(value);
}
} // namespace

Platform::Bytes UpdateSignature::Sign(Platform::ByteView fileList, std::string_view privateKeyPem,
                                      std::optional<std::int64_t> expires)
{
    return Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::Metadata, kEnvelopeName,
                                       Payload(fileList, expires), privateKeyPem);
}

std::optional<std::int64_t> UpdateSignature::Expiry(Platform::ByteView signature)
{
    try
    {
        return PayloadExpiry(Platform::ReadCodeImage(signature).Payload);
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

bool UpdateSignature::Verify(Platform::ByteView signedBytes, Platform::ByteView signature, std::string& why,
                             std::string_view subject)
{
    const std::string what = "the " + std::string(subject);
    Platform::CodeImage image;
    try
    {
        // Structure first: an unsigned envelope is refused before the development switch
        // for unsigned code could let it through.
        image = Platform::ReadCodeImage(signature);
        if (image.Scheme == Platform::CodeImageFormat::SignatureScheme::Unsigned || !image.Signer)
        {
            why = what + "'s signature is missing (an unsigned envelope)";
            return false;
        }
        if (TrustStore::IsConfigured())
        {
            // The keys document decides who signs lists, not the code keys.
            if (const auto refused =
                    TrustStore::OfBridge().RefuseSigner(TrustRole::List, *image.Signer, what))
            {
                why = *refused;
                return false;
            }
            Platform::Ed25519::Signature value{};
            std::copy(image.Signature.begin(), image.Signature.end(), value.begin());
            if (!Platform::Ed25519::Verify(*image.Signer,
                                           Platform::CodeImageSignatureMessage(image.SignedBytes), value))
            {
                why = what + "'s signature does not match its contents";
                return false;
            }
        }
        else
            image = Platform::OpenCodeImage(signature);
    }
    catch (const std::exception& error)
    {
        why = what + "'s signature is not accepted: " + error.what();
        return false;
    }
    if (image.Kind != Platform::CodeImageFormat::ImageKind::Metadata || image.Name != kEnvelopeName)
    {
        why = "the signature is not a " + std::string(subject) + " signature";
        return false;
    }
    const Platform::Bytes expected = Payload(signedBytes, PayloadExpiry(image.Payload));
    if (image.Payload.size() != expected.size() ||
        !std::equal(expected.begin(), expected.end(), image.Payload.begin()))
    {
        why = "the signature was made for another " + std::string(subject);
        return false;
    }
    return true;
}
