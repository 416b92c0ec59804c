#include "appbridge/Update/UpdateSignature.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace
{
constexpr std::array<std::uint8_t, 4> kMagic = {'A', 'B', 'U', 'L'};
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kSha256Bytes = 32;

Platform::Bytes Payload(Platform::ByteView fileList)
{
    Platform::Bytes payload(kMagic.begin(), kMagic.end());
    payload.push_back(kFormat);
    // The code signature's message ends in the SHA-256 of the bytes given.
    const Platform::Bytes message = Platform::CodeImageSignatureMessage(fileList);
    payload.insert(payload.end(), message.end() - kSha256Bytes, message.end());
    return payload;
}
} // namespace

Platform::Bytes UpdateSignature::Sign(Platform::ByteView fileList, std::string_view privateKeyPem)
{
    return Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::Metadata, kEnvelopeName,
                                       Payload(fileList), privateKeyPem);
}

bool UpdateSignature::Verify(Platform::ByteView fileList, Platform::ByteView signature, std::string& why)
{
    Platform::CodeImage image;
    try
    {
        // Structure first: an unsigned envelope is refused before the development switch
        // for unsigned code could let it through.
        image = Platform::ReadCodeImage(signature);
        if (image.Scheme == Platform::CodeImageFormat::SignatureScheme::Unsigned || !image.Signer)
        {
            why = "the file list's signature is missing (an unsigned envelope)";
            return false;
        }
        image = Platform::OpenCodeImage(signature);
    }
    catch (const std::exception& error)
    {
        why = std::string("the file list's signature is not accepted: ") + error.what();
        return false;
    }
    if (image.Kind != Platform::CodeImageFormat::ImageKind::Metadata || image.Name != kEnvelopeName)
    {
        why = "the signature is not a file list signature";
        return false;
    }
    const Platform::Bytes expected = Payload(fileList);
    if (image.Payload.size() != expected.size() ||
        !std::equal(expected.begin(), expected.end(), image.Payload.begin()))
    {
        why = "the signature was made for another file list";
        return false;
    }
    return true;
}
