// The name of a trace event or counter as it is handed to the tracer: a text of up to three
// pieces that are joined only when the tracer copies them into its ring, so that a name made
// of a kind and a URL costs no string of its own. It refers to the caller's text, which must
// outlive the recording call (a temporary in the call's arguments does).
// Threads: an object is used by one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace Platform
{
class TraceName
{
public:
    constexpr TraceName() noexcept = default;
    constexpr TraceName(const char* text) noexcept
        : m_Parts{std::string_view(text != nullptr ? text : "")}, m_Count(1)
    {
    }
    constexpr TraceName(std::string_view text) noexcept : m_Parts{text}, m_Count(1) {}
    TraceName(const std::string& text) noexcept : m_Parts{std::string_view(text)}, m_Count(1) {}
    /// The pieces joined as they are (no separator is added).
    constexpr TraceName(std::string_view first, std::string_view second, std::string_view third = {}) noexcept
        : m_Parts{first, second, third}, m_Count(3)
    {
    }

    std::size_t Size() const noexcept
    {
        std::size_t size = 0;
        for (std::size_t i = 0; i < m_Count; ++i)
            size += m_Parts[i].size();
        return size;
    }
    /// Copies the first `limit` bytes of the joined text to `out`.
    void CopyTo(char* out, std::size_t limit) const noexcept
    {
        for (std::size_t i = 0; i < m_Count && limit > 0; ++i)
        {
            const std::size_t take = std::min(limit, m_Parts[i].size());
            if (take > 0)
                std::memcpy(out, m_Parts[i].data(), take);
            out += take;
            limit -= take;
        }
    }
    bool Equals(std::string_view text) const noexcept
    {
        for (std::size_t i = 0; i < m_Count; ++i)
        {
            if (text.substr(0, m_Parts[i].size()) != m_Parts[i])
                return false;
            text.remove_prefix(m_Parts[i].size());
        }
        return text.empty();
    }
    std::string Text() const
    {
        std::string text(Size(), '\0');
        CopyTo(text.data(), text.size());
        return text;
    }
    /// A hash of where the pieces are and how long they are, not of their text: a few
    /// instructions, for remembering what a name that is made from the same texts again and
    /// again (a literal, a kind's name) stands for. Equal identities say nothing about the
    /// text, which must still be compared.
    std::uint64_t Identity() const noexcept
    {
        std::uint64_t hash = m_Count;
        for (std::size_t i = 0; i < m_Count; ++i)
        {
            hash = (hash ^ reinterpret_cast<std::uintptr_t>(m_Parts[i].data())) * 0x9e3779b97f4a7c15ull;
            hash = (hash ^ m_Parts[i].size()) * 0xff51afd7ed558ccdull;
        }
        return hash ^ (hash >> 31);
    }
    /// A hash of the pieces, eight bytes at a time (the same text cut into other pieces may
    /// hash otherwise).
    std::uint64_t Hash() const noexcept
    {
        std::uint64_t hash = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = 0; i < m_Count; ++i)
        {
            std::string_view part = m_Parts[i];
            hash = (hash ^ part.size()) * 0xff51afd7ed558ccdull;
            while (!part.empty())
            {
                std::uint64_t word = 0;
                const std::size_t take = std::min<std::size_t>(8, part.size());
                std::memcpy(&word, part.data(), take);
                part.remove_prefix(take);
                hash = (hash ^ word) * 0xc4ceb9fe1a85ec53ull;
                hash ^= hash >> 29;
            }
        }
        return hash ^ (hash >> 32);
    }

private:
    std::array<std::string_view, 3> m_Parts{};
    std::size_t m_Count = 0;
};
} // namespace Platform
