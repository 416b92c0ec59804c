#include "appbridge/Platform/Trace/TraceArgs.h"

#include "appbridge/Platform/Format.h"

#include <cmath>

namespace Platform
{
namespace
{
// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}
} // namespace

void TraceArgs::AppendJsonString(std::string& out, std::string_view text)
{
    out += '"';
    const auto plain = [](char c)
    {
        return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' &&
               static_cast<unsigned char>(c) < 0x80;
    };
    while (!text.empty())
    {
        std::size_t run = 0;
        while (run < text.size() && plain(text[run]))
            ++run;
        out.append(text.data(), run);
        text.remove_prefix(run);
        if (text.empty())
            break;
        const auto c = static_cast<unsigned char>(text.front());
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
            text.remove_prefix(1);
        }
        else if (c < 0x20)
        {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
            text.remove_prefix(1);
        }
        else if (const std::size_t length = Utf8SequenceLength(text))
        {
            out.append(text.data(), length);
            text.remove_prefix(length);
        }
        else
        {
            // Not UTF-8 (a path from outside): U+FFFD, so that the trace stays readable JSON.
            out += "\xef\xbf\xbd";
            text.remove_prefix(1);
        }
    }
    out += '"';
}

void TraceArgs::Key(std::string_view key)
{
    if (!m_Fields.empty())
        m_Fields += ',';
    AppendJsonString(m_Fields, key);
    m_Fields += ':';
}

TraceArgs& TraceArgs::Add(std::string_view key, std::string_view text)
{
    Key(key);
    AppendJsonString(m_Fields, text);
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
