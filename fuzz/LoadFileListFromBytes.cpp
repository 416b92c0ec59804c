// Any bytes given as a file list decode to a list or to null, never to a crash. The input is
// tried both as a whole file and as a payload behind a valid header, so that the fuzzer
// reaches the record decoding and not only the container checks. As a payload it must also
// read back exactly as the record's own routine reads it from a data stream: the same list,
// or a refusal with the same error.
#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// Keeps the last error line, which is how LoadFileListFromBytes reports a refusal.
class LastErrorSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        if (level == Platform::LogLevel::Error)
            lastError = text;
    }
    std::string lastError;
};

std::shared_ptr<LastErrorSink> g_Sink;

bool SetUp()
{
    g_Sink = std::make_shared<LastErrorSink>();
    Platform::EngineLog::SetSink(g_Sink);
    FileUtils::Initialize();
    return true;
}

void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = SetUp();
    (void)ready;
    const Platform::ByteView input(data, size);
    (void)LoadUtils::LoadFileListFromBytes(input);
    if (size == 0)
        return 0; // an empty payload is refused by the container, before any record is read

    g_Sink->lastError.clear();
    const auto loaded = LoadUtils::LoadFileListFromBytes(
        FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, input));

    Platform::MemoryStream payload(input, false);
    DataStream::Core::DataStreamReader reader(payload);
    LoadUtils::FileListInfo expected;
    std::string refusal;
    try
    {
        expected.Load(reader);
    }
    catch (const std::exception& error)
    {
        refusal = "LoadUtils.LoadAssetFileListDict error: " + Platform::FullText(error);
    }
    if (refusal.empty() != (loaded != nullptr))
        Fail("one reading refused the payload, the other did not",
             refusal.empty() ? g_Sink->lastError : refusal);
    if (loaded != nullptr && !(*loaded == expected))
        Fail("the two readings differ", "");
    if (loaded == nullptr && g_Sink->lastError != refusal)
        Fail("the two readings fail differently", g_Sink->lastError + " | " + refusal);
    return 0;
}
