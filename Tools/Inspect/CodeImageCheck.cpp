/*
 * Turns a file's bytes into a code image envelope, describes it in text lines and checks its
 * signature against a given set of keys. The bytes are first reduced to an envelope, either
 * directly or by decoding an encoded file; description and signature check both start from that
 * envelope and do not depend on each other. The check works through the process-wide key settings,
 * which are swapped for its duration and then restored. Expected refusals come back as text, while
 * unreadable key files and, in the description, malformed envelopes raise.
 */
#include "CodeImageCheck.h"

#include "EncodedFileCheck.h"
#include "ToolFiles.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/HotUpdate/ModuleRecord.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <algorithm>

namespace Inspect
{
namespace
{
using Platform::CodeImageFormat::ImageKind;

constexpr std::int16_t kCodeFileVersion = 438;
constexpr std::string_view kEnvelopeMagic = "ABCI";

// The size is compared first, so input shorter than the four magic bytes, including empty input,
// gives false without being read past its end.
bool IsEnvelope(Platform::ByteView bytes)
{
    return bytes.size() >= kEnvelopeMagic.size() &&
           std::equal(kEnvelopeMagic.begin(), kEnvelopeMagic.end(), bytes.begin(),
                      [](char c, std::uint8_t b) { return c == static_cast<char>(b); });
}

// Sets the trusted keys for one check and puts the earlier ones back after it.
class TrustForOneCheck
{
public:
    // The initializers save the current settings before the body replaces them. Unsigned code is
    // switched off as well, so that a process setting which permits it cannot let an unsigned
    // image pass the check.
    explicit TrustForOneCheck(std::vector<Platform::TrustedCodeKeys::PublicKey> keys)
        : m_Keys(Platform::TrustedCodeKeys::Keys()),
          m_AllowUnsigned(Platform::TrustedCodeKeys::AllowUnsignedCode())
    {
        Platform::TrustedCodeKeys::SetKeys(std::move(keys));
        Platform::TrustedCodeKeys::SetAllowUnsignedCode(false);
    }
    ~TrustForOneCheck()
    {
        Platform::TrustedCodeKeys::SetKeys(std::move(m_Keys));
        Platform::TrustedCodeKeys::SetAllowUnsignedCode(m_AllowUnsigned);
    }
    // A copy would restore the settings a second time, possibly over newer ones, so copying is
    // ruled out.
    TrustForOneCheck(const TrustForOneCheck&) = delete;
    TrustForOneCheck& operator=(const TrustForOneCheck&) = delete;

private:
    std::vector<Platform::TrustedCodeKeys::PublicKey> m_Keys;
    bool m_AllowUnsigned;
};
} // namespace

std::vector<Platform::TrustedCodeKeys::PublicKey> ReadTrustedKeys(const std::vector<std::string>& files)
{
    std::vector<Platform::TrustedCodeKeys::PublicKey> keys;
    for (const std::string& file : files)
    {
        // Reading stays outside the try block, so a file that cannot be read keeps its own error;
        // only a failure to parse the key is reworded to name the file.
        const Platform::Bytes pem = ReadWholeFile(file);
        try
        {
            keys.push_back(Platform::CodeSigning::PublicKeyFromPem(std::string(pem.begin(), pem.end())));
        }
        catch (const Platform::Error&)
        {
            throw Platform::ArgumentError("the key file " + file + " holds no Ed25519 key (PEM)");
        }
    }
    return keys;
}

std::optional<Platform::Bytes> CodeImageBytes(Platform::ByteView bytes, std::int32_t seed, std::string& fault)
{
    // A bare envelope is returned as a copy, with `seed` unused and `fault` left as it was.
    if (IsEnvelope(bytes))
        return Platform::Bytes(bytes.begin(), bytes.end());
    const EncryptionUtils::XOR scrambler(seed);
    // This check runs before decoding because it supplies a specific reason, whereas the decoder's
    // empty result would only allow a general one.
    fault = EncodedFileFault(bytes, kCodeFileVersion, kCodeFileVersion, scrambler, seed);
    if (!fault.empty())
        return std::nullopt;
    // Lower and upper bound are the same version, so the range admits 438 alone.
    std::int32_t range = MathUtils::MakeInt32(kCodeFileVersion, kCodeFileVersion);
    auto payload = FileUtils::ReadDecodeFileBytes(bytes, range, &scrambler);
    if (!payload)
        fault = "the encoded file does not decode";
    else if (!IsEnvelope(*payload))
    {
        fault = "its payload is no code image envelope (packed without signing, or not code)";
        // Dropping the payload keeps the result consistent with `fault`: a caller that tests the
        // optional sees a failure.
        payload.reset();
    }
    return payload;
}

std::vector<std::string> DescribeCodeImage(Platform::ByteView envelope)
{
    // This call is outside the try block, so a malformed envelope raises to the caller. A payload
    // that does not decode becomes a line of the description instead, and the lines gathered
    // before it, as well as the signer, are still reported.
    const Platform::CodeImage image = Platform::ReadCodeImage(envelope);
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} {}", Platform::ToString(image.Kind), image.Name));
    lines.push_back(fmt::format("payload: {} bytes", image.Payload.size()));
    try
    {
        if (image.Kind == ImageKind::HotModule)
        {
            const Platform::ModuleRecord record = Platform::ReadModuleRecord(image.Payload);
            lines.push_back(fmt::format("module record: {}, entry point version {}", record.Name,
                                        record.EntryPointVersion));
            for (const auto& dependency : record.Dependencies)
                lines.push_back(fmt::format("built against {} {}", dependency.Name,
                                            Platform::ResidentInterface::ToHex(dependency.Digest)));
        }
        else
        {
            const Platform::MetadataImage metadata = Platform::MetadataImage::Decode(image.Payload);
            lines.push_back(fmt::format("describes {} {}", metadata.ModuleName,
                                        Platform::ResidentInterface::ToHex(metadata.Digest)));
        }
    }
    catch (const Platform::Error& error)
    {
        lines.push_back(std::string("payload refused: ") + error.what());
    }
    // The signer is shown as the envelope names it; no comparison with a list of accepted keys
    // takes place in this function.
    if (image.Signer)
        lines.push_back(fmt::format("signer: key {} ({})", Platform::KeyFingerprint(*image.Signer),
                                    Platform::TrustedCodeKeys::ToHex(*image.Signer)));
    else
        lines.push_back("signer: none (unsigned)");
    return lines;
}

std::string CodeSignatureFault(Platform::ByteView envelope,
                               const std::vector<Platform::TrustedCodeKeys::PublicKey>& trusted,
                               std::optional<ImageKind> kind)
{
    try
    {
        // The object needs a name: an unnamed temporary would restore the old keys at the end of
        // this statement, before the image is opened. On a throw it is destroyed before the
        // handler runs, so the settings are back on each way out.
        const TrustForOneCheck trust(trusted);
        const Platform::CodeImage image = Platform::OpenCodeImage(envelope);
        // The kind is compared after the image has opened, so a signature problem is reported
        // ahead of a wrong kind.
        if (kind && image.Kind != *kind)
            return fmt::format("a {} where a {} belongs", Platform::ToString(image.Kind),
                               Platform::ToString(*kind));
        return {};
    }
    catch (const Platform::Error& error)
    {
        return error.what();
    }
}
} // namespace Inspect
