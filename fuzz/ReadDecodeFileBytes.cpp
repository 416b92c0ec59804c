// Any bytes as an encoded file: the reader gives null or a payload and never crashes. With
// the default scrambler, and with a second one so that the version and seed paths both run.
#include "Utils/FileUtils.h"
#include "Utils/MathUtils.h"

#include "Platform/Log/EngineLog.h"
#include "Platform/Settings/ScramblerSeeds.h"

#include <cstddef>
#include <cstdint>

namespace
{
class DiscardingSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool initialised = [] {
        FileUtils::Initialize();
        Platform::EngineLog::SetSink(std::make_shared<DiscardingSink>());
        return true;
    }();
    (void)initialised;
    static const EncryptionUtils::XOR other(Platform::ScramblerSeeds::HotCodeSeed());

    const Platform::ByteView bytes(data, size);
    std::int32_t version = MathUtils::MakeInt32(101, 101);
    (void)FileUtils::ReadDecodeFileBytes(bytes, version);
    std::int32_t wide = MathUtils::MakeInt32(-32768, 32767);
    (void)FileUtils::ReadDecodeFileBytes(bytes, wide, &other);
    return 0;
}
