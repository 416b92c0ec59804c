// Any bytes given as a file list decode to a list or to null, never to a crash. The input is
// tried both as a whole file and as a payload behind a valid header, so that the fuzzer
// reaches the record decoding and not only the container checks.
#include "Utils/FileUtils.h"
#include "Utils/LoadUtils.h"

#include "Platform/IO/BinaryWriter.h"
#include "Platform/IO/MemoryStream.h"
#include "Platform/Log/EngineLog.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
class DiscardingSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

bool SetUp()
{
    Platform::EngineLog::SetSink(std::make_shared<DiscardingSink>());
    FileUtils::Initialize();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUp();
    (void)ready;
    const Platform::ByteView input(data, size);
    (void)LoadUtils::LoadFileListFromBytes(input);

    Platform::MemoryStream stream;
    Platform::BinaryWriter writer(stream);
    FileUtils::WriteFileHeader(writer, LoadUtils::AssetListMaxVersion);
    const Platform::Bytes body = FileUtils::EncodeFileBytes(input);
    stream.Write(body.data(), body.size());
    (void)LoadUtils::LoadFileListFromBytes(stream.View());
    return 0;
}
