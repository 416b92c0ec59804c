// The engine log: three levels, callable from any thread. Texts are passed to the sink
// unchanged; a sink may add its own decoration (time, level) around them.
// Thread-safe: Write may be called from any thread; SetSink swaps the sink atomically.
#pragma once

#include "appbridge/Platform/Export.h"

#include <memory>
#include <string_view>

namespace Platform
{
enum class LogLevel
{
    Info,
    Warning,
    Error,
};

APPBRIDGE_PLATFORM_API const char* ToString(LogLevel level) noexcept;

/// Receives every log line. Implementations must accept calls from any thread.
class APPBRIDGE_PLATFORM_API ILogSink
{
public:
    virtual ~ILogSink() = default;
    virtual void Write(LogLevel level, std::string_view text) = 0;
};

class APPBRIDGE_PLATFORM_API EngineLog
{
public:
    EngineLog() = delete;

    static void Write(LogLevel level, std::string_view text);
    static void Info(std::string_view text) { Write(LogLevel::Info, text); }
    static void Warning(std::string_view text) { Write(LogLevel::Warning, text); }
    static void Error(std::string_view text) { Write(LogLevel::Error, text); }

    /// Installs a sink and returns the previous one. Null restores the console sink.
    static std::shared_ptr<ILogSink> SetSink(std::shared_ptr<ILogSink> sink);
    static std::shared_ptr<ILogSink> Sink();
};

/// Writes "[level] text" lines to standard error (warnings and errors) or standard output.
class APPBRIDGE_PLATFORM_API ConsoleLogSink final : public ILogSink
{
public:
    void Write(LogLevel level, std::string_view text) override;
};
} // namespace Platform
