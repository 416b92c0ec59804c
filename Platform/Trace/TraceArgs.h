// The named values that a trace event carries ("args" of the Trace Event Format). They are
// kept raw (a tag, the key and the value's bytes, in a buffer inside the object unless they
// are long), so that adding them formats nothing: the tracer copies the bytes into its ring as
// they are, and the writer turns them into JSON.
// Threads: an object is used by one thread at a time.
#pragma once

#include "appbridge/Platform/Export.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API TraceArgs
{
public:
    TraceArgs() noexcept = default;
    TraceArgs(std::string_view key, std::string_view text) { Add(key, text); }
    template <class Number>
    requires(std::integral<Number> || std::floating_point<Number>)
        TraceArgs(std::string_view key, Number value)
    {
        Add(key, value);
    }
    TraceArgs(const TraceArgs& other);
    TraceArgs(TraceArgs&& other) noexcept;
    TraceArgs& operator=(const TraceArgs& other);
    TraceArgs& operator=(TraceArgs&& other) noexcept;
    ~TraceArgs();

    TraceArgs& Add(std::string_view key, std::string_view text);
    TraceArgs& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
    TraceArgs& Add(std::string_view key, const char* text)
    {
        return Add(key, std::string_view(text != nullptr ? text : ""));
    }
    TraceArgs& Add(std::string_view key, bool value);
    TraceArgs& Add(std::string_view key, double value);
    TraceArgs& Add(std::string_view key, std::int64_t value);
    TraceArgs& Add(std::string_view key, std::uint64_t value);
    template <class Number>
    requires(std::integral<Number> && !std::same_as<Number, bool> && !std::same_as<Number, std::int64_t> &&
             !std::same_as<Number, std::uint64_t>) TraceArgs& Add(std::string_view key, Number value)
    {
        if constexpr (std::is_signed_v<Number>)
            return Add(key, static_cast<std::int64_t>(value));
        else
            return Add(key, static_cast<std::uint64_t>(value));
    }
    TraceArgs& Add(std::string_view key, float value) { return Add(key, static_cast<double>(value)); }

    bool Empty() const noexcept { return m_Size == 0; }
    /// The values as they are kept, for the tracer's ring.
    std::string_view Raw() const noexcept { return {m_Data, m_Size}; }
    /// The members as JSON, comma-separated, without the braces.
    std::string Fields() const;
    /// Appends the members of `other`.
    void Append(const TraceArgs& other);

    /// Appends the values kept as `raw` (what Raw() gave) as JSON members, comma-separated.
    static void AppendFields(std::string& out, std::string_view raw);
    /// Appends `text` as a JSON string; bytes that are not UTF-8 become U+FFFD.
    static void AppendJsonString(std::string& out, std::string_view text);

private:
    char* Reserve(std::size_t size);
    void Put(const void* bytes, std::size_t size);
    void AddNumber(char tag, std::string_view key, std::uint64_t bits);

    static constexpr std::size_t kInlineBytes = 104;
    char* m_Data = m_Inline; // m_Inline or a buffer of its own
    std::uint32_t m_Size = 0;
    std::uint32_t m_Capacity = kInlineBytes;
    char m_Inline[kInlineBytes];
};
} // namespace Platform
