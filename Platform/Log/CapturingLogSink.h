// A log sink for tests: keeps every line with its level, in order. Install it with
// ScopedLogCapture, which puts the previous sink back when it goes out of scope.
// Thread-safe: lines may arrive from any thread.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Log/EngineLog.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform
{
struct LogEntry
{
    LogLevel Level;
    std::string Text;
    bool operator==(const LogEntry&) const = default;
};

class APPBRIDGE_PLATFORM_API CapturingLogSink final : public ILogSink
{
public:
    void Write(LogLevel level, std::string_view text) override;

    std::vector<LogEntry> Entries() const;
    std::vector<std::string> Texts(LogLevel level) const;
    bool Contains(LogLevel level, std::string_view text) const;
    bool ContainsSubstring(LogLevel level, std::string_view part) const;
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_Mutex; // guards m_Entries
    std::vector<LogEntry> m_Entries;
};

/// Installs a fresh CapturingLogSink for the lifetime of this object.
class APPBRIDGE_PLATFORM_API ScopedLogCapture
{
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& Sink() { return *m_Sink; }
    CapturingLogSink* operator->() { return m_Sink.get(); }

private:
    std::shared_ptr<CapturingLogSink> m_Sink;
    std::shared_ptr<ILogSink> m_Previous;
};
} // namespace Platform
