#include "HostLog.h"

#include "appbridge/Platform/Engine/Time.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
std::atomic<Platform::LogLevel> g_Lowest{Platform::LogLevel::Info};
std::atomic<bool> g_FrameStamps{false};

std::string FrameStamp()
{
    if (!g_FrameStamps.load(std::memory_order_relaxed))
        return {};
    return "[frame " + std::to_string(Platform::Time::FrameCount()) + "] ";
}

bool Shown(Platform::LogLevel level)
{
    return static_cast<int>(level) >= static_cast<int>(g_Lowest.load(std::memory_order_relaxed));
}

// The status line on the terminal: every line is written under this lock, and one written
// while a status line is shown first wipes it and then draws it again below itself.
std::mutex g_OutputMutex;
std::string g_StatusShown; // guarded by g_OutputMutex; empty: none on screen

// "\r" back to the line's start, "\x1b[K" erases to its end.
constexpr std::string_view kWipeLine = "\r\x1b[K";

void Put(std::FILE* out, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

template <class WriteLine> void WriteAboveStatus(WriteLine writeLine)
{
    const std::lock_guard lock(g_OutputMutex);
    if (!g_StatusShown.empty())
        Put(stdout, kWipeLine);
    writeLine();
    if (!g_StatusShown.empty())
        Put(stdout, g_StatusShown);
}

std::mutex g_FirstErrorMutex;
std::string g_FirstError; // guarded by g_FirstErrorMutex

// The console sink behind a level filter.
class LevelFilterSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        if (level == Platform::LogLevel::Error)
        {
            const std::lock_guard lock(g_FirstErrorMutex);
            if (g_FirstError.empty())
                g_FirstError = text;
        }
        if (!Shown(level))
            return;
        if (!g_FrameStamps.load(std::memory_order_relaxed))
        {
            WriteAboveStatus([&] { m_Console.Write(level, text); });
            return;
        }
        // The console sink's decoration behind the stamp, in one write.
        std::string line = FrameStamp();
        line += '[';
        line += Platform::ToString(level);
        line += "] ";
        line += text;
        line += '\n';
        WriteAboveStatus([&] { Put(level == Platform::LogLevel::Info ? stdout : stderr, line); });
    }

private:
    Platform::ConsoleLogSink m_Console;
};

void WriteLine(Platform::LogLevel level, std::string_view prefix, std::string_view text)
{
    if (!Shown(level))
        return;
    // One write per line keeps it whole beside lines of other threads.
    std::string line = FrameStamp();
    line += "appbridge-host: ";
    line += prefix;
    line += text;
    line += '\n';
    WriteAboveStatus([&] { Put(level == Platform::LogLevel::Info ? stdout : stderr, line); });
}
} // namespace

namespace HostLog
{
void SetFrameStamps(bool on)
{
    g_FrameStamps.store(on, std::memory_order_relaxed);
}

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

std::string FirstEngineError()
{
    const std::lock_guard lock(g_FirstErrorMutex);
    return g_FirstError;
}

bool StatusRedrawnInPlace()
{
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    return terminal;
}

void Status(std::string_view text)
{
    if (!StatusRedrawnInPlace())
    {
        Info(text);
        return;
    }
    if (!Shown(Platform::LogLevel::Info))
        return;
    const std::lock_guard lock(g_OutputMutex);
    g_StatusShown = "appbridge-host: ";
    g_StatusShown += text;
    Put(stdout, std::string(kWipeLine) + g_StatusShown);
}

void EndStatus()
{
    const std::lock_guard lock(g_OutputMutex);
    if (g_StatusShown.empty())
        return;
    Put(stdout, "\n");
    g_StatusShown.clear();
}
} // namespace HostLog
