/*
 * Routes each log line to the one sink installed for the process. Write takes a shared copy of the
 * sink under a mutex and calls it after unlocking, so a slow sink does not hold up SetSink, and a
 * sink may itself log or replace the sink.
 */
#include "appbridge/Platform/Log/EngineLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace Platform
{
namespace
{
std::shared_ptr<ILogSink>& SinkSlot()
{
    // Built on first use, so logging already works during the initialisation of other static
    // objects.
    static std::shared_ptr<ILogSink> slot = std::make_shared<ConsoleLogSink>();
    return slot;
}

std::mutex& SinkSlotMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

const char* ToString(LogLevel level) noexcept
{
    switch (level)
    {
    case LogLevel::Info:
        return "Info";
    case LogLevel::Warning:
        return "Warning";
    case LogLevel::Error:
        return "Error";
    }
    return "Unknown";
}

void EngineLog::Write(LogLevel level, std::string_view text)
{
    // The sink is copied out so that a concurrent SetSink never destroys it mid-write.
    std::shared_ptr<ILogSink> sink = Sink();
    if (sink)
        sink->Write(level, text);
}

std::shared_ptr<ILogSink> EngineLog::SetSink(std::shared_ptr<ILogSink> sink)
{
    if (!sink)
        sink = std::make_shared<ConsoleLogSink>();
    std::lock_guard lock(SinkSlotMutex());
    // After the swap the parameter holds the old sink, which goes back to the caller instead of
    // being destroyed under the lock.
    std::swap(SinkSlot(), sink);
    return sink;
}

std::shared_ptr<ILogSink> EngineLog::Sink()
{
    std::lock_guard lock(SinkSlotMutex());
    return SinkSlot();
}

void ConsoleLogSink::Write(LogLevel level, std::string_view text)
{
    // One fwrite per line keeps lines from different threads whole.
    std::string line;
    // The decoration needs at most 11 characters: "[Warning] " is 10 and the newline 1, so 12
    // avoids a second allocation.
    line.reserve(text.size() + 12);
    line += '[';
    line += ToString(level);
    line += "] ";
    line += text;
    line += '\n';
    std::FILE* out = level == LogLevel::Info ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
} // namespace Platform
