#include "ToolFiles.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"

#include <cstdio>
#include <fstream>
#include <memory>

namespace Inspect
{
Platform::Bytes ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw Platform::IoError("cannot open " + path);
    Platform::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw Platform::IoError("cannot read " + path);
    return bytes;
}

void WriteWholeFile(const std::string& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush())
        throw Platform::IoError("cannot write " + path);
}

namespace
{
class StandardErrorSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        std::fprintf(stderr, "[%s] %.*s\n", Platform::ToString(level), static_cast<int>(text.size()),
                     text.data());
    }
};
} // namespace

void LogToStandardError()
{
    Platform::EngineLog::SetSink(std::make_shared<StandardErrorSink>());
}
} // namespace Inspect
