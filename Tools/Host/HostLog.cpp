#include "HostLog.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
std::atomic<Platform::LogLevel> g_Lowest{Platform::LogLevel::Info};

bool Shown(Platform::LogLevel level)
{
    return static_cast<int>(level) >= static_cast<int>(g_Lowest.load(std::memory_order_relaxed));
}

// The console sink behind a level filter.
class LevelFilterSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        if (Shown(level))
            m_Console.Write(level, text);
    }

private:
    Platform::ConsoleLogSink m_Console;
};

void WriteLine(Platform::LogLevel level, std::string_view prefix, std::string_view text)
{
    if (!Shown(level))
        return;
    // One write per line keeps it whole beside lines of other threads.
    std::string line = "appbridge-host: ";
    line += prefix;
    line += text;
    line += '\n';
    std::FILE* out = level == Platform::LogLevel::Info ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
} // namespace

namespace HostLog
{
void SetLevel(Platform::LogLevel lowest)
{
    g_Lowest.store(lowest, std::memory_order_relaxed);
    Platform::EngineLog::SetSink(std::make_shared<LevelFilterSink>());
}

void Info(std::string_view text)
{
    WriteLine(Platform::LogLevel::Info, "", text);
}
void Warning(std::string_view text)
{
    WriteLine(Platform::LogLevel::Warning, "warning: ", text);
}
void Error(std::string_view text)
{
    WriteLine(Platform::LogLevel::Error, "", text);
}
} // namespace HostLog
