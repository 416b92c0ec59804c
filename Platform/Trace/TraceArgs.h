// The named values that a trace event carries ("args" of the Trace Event Format), kept as
// JSON text as they are added, so an event holds one string however many values it has.
// Threads: an object is used by one thread at a time.
#pragma once

#include "appbridge/Platform/Export.h"

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API TraceArgs
{
public:
    TraceArgs() = default;
    TraceArgs(std::string_view key, std::string_view text) { Add(key, text); }
    template <class Number>
    requires(std::integral<Number> || std::floating_point<Number>)
        TraceArgs(std::string_view key, Number value)
    {
        Add(key, value);
    }

    TraceArgs& Add(std::string_view key, std::string_view text);
    TraceArgs& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
    TraceArgs& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
    TraceArgs& Add(std::string_view key, bool value);
    TraceArgs& Add(std::string_view key, double value);
    TraceArgs& Add(std::string_view key, std::int64_t value);
    template <class Number>
    requires(std::integral<Number> && !std::same_as<Number, bool> &&
             !std::same_as<Number, std::int64_t>) TraceArgs& Add(std::string_view key, Number value)
    {
        return Add(key, static_cast<std::int64_t>(value));
    }
    TraceArgs& Add(std::string_view key, float value) { return Add(key, static_cast<double>(value)); }

    bool Empty() const noexcept { return m_Fields.empty(); }
    /// The members, comma-separated, without the braces.
    const std::string& Fields() const noexcept { return m_Fields; }
    std::string TakeFields() noexcept { return std::move(m_Fields); }
    /// Appends the members of `other`.
    void Append(const TraceArgs& other);

    /// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
    static void AppendJsonString(std::string& out, std::string_view text);

private:
    void Key(std::string_view key);
    std::string m_Fields;
};
} // namespace Platform
