// Any bytes as an encoded file, with the default scrambler and with a second one so that the
// version and seed paths both run: the reader gives null or a payload, never crashes, and its
// payload is what zlib's streaming decoder alone makes of the descrambled body. Then the same
// bytes as a payload: EncodeFileContents followed by ReadDecodeFileBytes gives it back.
#include "DecoderAgreement.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
class DiscardingSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

// The independent reading of a file the library accepted: the header checked by hand, the
// body descrambled and inflated by zlib alone.
void CheckAgainstReference(Platform::ByteView file, std::int32_t range, const EncryptionUtils::XOR& e,
                           const Platform::OptionalBytes& payload)
{
    const std::int16_t version = static_cast<std::int16_t>(file[8] | file[9] << 8);
    const bool headerOk = file.size() > 10 && file[0] == 0x72 && file[1] == 0x6F && file[2] == 0x6E &&
                          file[3] == 0x78 && file[4] == 0 && file[5] == 0 && file[6] == 0 && file[7] == 0 &&
                          version >= MathUtils::HighInt32(range) && version <= MathUtils::LowInt32(range);
    if (!headerOk)
    {
        if (payload)
            std::abort();
        return;
    }
    Platform::Bytes body(file.begin() + 10, file.end());
    e.D(body);
    const auto reference = FuzzSupport::Outcome(
        [&] { return Platform::Deflate::DecompressStreaming(body, Platform::DeflateWrapper::Raw, 7); });
    if (payload != reference)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = []
    {
        FileUtils::Initialize();
        Platform::EngineLog::SetSink(std::make_shared<DiscardingSink>());
        return true;
    }();
    (void)initialised;
    static const EncryptionUtils::XOR other(Platform::ScramblerSeeds::HotCodeSeed());

    const Platform::ByteView bytes(data, size);
    const std::int32_t exact = MathUtils::MakeInt32(101, 101);
    std::int32_t version = exact;
    const Platform::OptionalBytes read = FileUtils::ReadDecodeFileBytes(bytes, version);
    std::int32_t wide = MathUtils::MakeInt32(-32768, 32767);
    const Platform::OptionalBytes readOther = FileUtils::ReadDecodeFileBytes(bytes, wide, &other);
    if (size >= 10)
    {
        CheckAgainstReference(bytes, exact, *FileUtils::m_E, read);
        CheckAgainstReference(bytes, MathUtils::MakeInt32(-32768, 32767), other, readOther);
    }

    // The round trip: any payload, at the version the first two bytes give.
    const auto fileVersion = static_cast<std::int16_t>(size >= 2 ? data[0] | data[1] << 8 : 0);
    const Platform::Bytes file = FileUtils::EncodeFileContents(fileVersion, bytes, &other);
    std::int32_t range = MathUtils::MakeInt32(fileVersion, fileVersion);
    const Platform::OptionalBytes back = FileUtils::ReadDecodeFileBytes(file, range, &other);
    if (size == 0 ? back.has_value() : (!back || *back != Platform::Bytes(bytes.begin(), bytes.end())))
        std::abort();
    if (range != fileVersion)
        std::abort();
    return 0;
}
