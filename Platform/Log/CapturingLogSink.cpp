/*
 * Stores log lines in memory for later queries, and swaps such a store in and out of EngineLog.
 * Queries lock the same mutex as Write and return copies or plain values, so results stay valid
 * while other threads keep logging.
 */
#include "appbridge/Platform/Log/CapturingLogSink.h"

#include <algorithm>

namespace Platform
{
void CapturingLogSink::Write(LogLevel level, std::string_view text)
{
    std::lock_guard lock(m_Mutex);
    m_Entries.push_back(LogEntry{level, std::string(text)});
}

std::vector<LogEntry> CapturingLogSink::Entries() const
{
    std::lock_guard lock(m_Mutex);
    return m_Entries;
}

std::vector<std::string> CapturingLogSink::Texts(LogLevel level) const
{
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> texts;
    for (const auto& entry : m_Entries)
        if (entry.Level == level)
            texts.push_back(entry.Text);
    return texts;
}

bool CapturingLogSink::Contains(LogLevel level, std::string_view text) const
{
    std::lock_guard lock(m_Mutex);
    // The whole text must match: "Saved" does not match an entry "Saved 3 files", though
    // ContainsSubstring would find it.
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const LogEntry& e) { return e.Level == level && e.Text == text; });
}

bool CapturingLogSink::ContainsSubstring(LogLevel level, std::string_view part) const
{
    std::lock_guard lock(m_Mutex);
    return std::any_of(m_Entries.begin(), m_Entries.end(),
                       [&](const LogEntry& e)
                       { return e.Level == level && e.Text.find(part) != std::string::npos; });
}

std::size_t CapturingLogSink::Count() const
{
    std::lock_guard lock(m_Mutex);
    return m_Entries.size();
}

void CapturingLogSink::Clear()
{
    std::lock_guard lock(m_Mutex);
    m_Entries.clear();
}

// m_Sink is declared before m_Previous, so it is already built when SetSink installs it.
ScopedLogCapture::ScopedLogCapture()
    : m_Sink(std::make_shared<CapturingLogSink>()), m_Previous(EngineLog::SetSink(m_Sink))
{
}

ScopedLogCapture::~ScopedLogCapture()
{
    // Nested captures must end in reverse order, or an outer one would put back its older sink
    // while an inner one is still in use.
    EngineLog::SetSink(m_Previous);
}
} // namespace Platform
