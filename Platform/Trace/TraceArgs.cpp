#include "appbridge/Platform/Trace/TraceArgs.h"

#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Json.h"

#include <cmath>

namespace Platform
{
namespace
{
// A JSON string; bytes that are not UTF-8 (a path from outside) become U+FFFD rather than
// making the whole trace unreadable.
void AppendQuoted(std::string& out, std::string_view text)
{
    out += JsonValue(std::string(text)).dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}
} // namespace

void TraceArgs::Key(std::string_view key)
{
    if (!m_Fields.empty())
        m_Fields += ',';
    AppendQuoted(m_Fields, key);
    m_Fields += ':';
}

TraceArgs& TraceArgs::Add(std::string_view key, std::string_view text)
{
    Key(key);
    AppendQuoted(m_Fields, text);
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, bool value)
{
    Key(key);
    m_Fields += value ? "true" : "false";
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, double value)
{
    Key(key);
    // JSON has no infinities or NaN.
    if (std::isfinite(value))
        fmt::format_to(std::back_inserter(m_Fields), "{}", value);
    else
        m_Fields += "null";
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, std::int64_t value)
{
    Key(key);
    fmt::format_to(std::back_inserter(m_Fields), "{}", value);
    return *this;
}

void TraceArgs::Append(const TraceArgs& other)
{
    if (other.m_Fields.empty())
        return;
    if (!m_Fields.empty())
        m_Fields += ',';
    m_Fields += other.m_Fields;
}
} // namespace Platform
