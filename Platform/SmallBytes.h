// A short byte array that may be missing, kept in place: for values held in large numbers
// (one digest per entry of a file list), where a heap block each would cost more memory and
// time than the bytes themselves. Arrays longer than the inline room still fit; they take a
// heap block of their own.
// Thread-safety: a plain value; const use from any thread.
#pragma once

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace Platform
{
template <std::size_t InlineBytes> class OptionalSmallBytes
{
    static_assert(InlineBytes >= sizeof(std::uint8_t*), "the inline room also holds the heap address");

public:
    /// Missing.
    OptionalSmallBytes() noexcept = default;
    OptionalSmallBytes(std::nullopt_t) noexcept {}
    /// Present, holding a copy of `bytes` (which may be empty).
    explicit OptionalSmallBytes(std::span<const std::uint8_t> bytes) { assign(bytes); }
    OptionalSmallBytes(const OptionalSmallBytes& other)
    {
        if (other.has_value())
            assign(other.view());
    }
    OptionalSmallBytes(OptionalSmallBytes&& other) noexcept { TakeFrom(other); }
    OptionalSmallBytes& operator=(const OptionalSmallBytes& other)
    {
        if (this != &other)
        {
            if (other.has_value())
                assign(other.view());
            else
                reset();
        }
        return *this;
    }
    OptionalSmallBytes& operator=(OptionalSmallBytes&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            TakeFrom(other);
        }
        return *this;
    }
    OptionalSmallBytes& operator=(std::nullopt_t) noexcept
    {
        reset();
        return *this;
    }
    OptionalSmallBytes& operator=(std::span<const std::uint8_t> bytes)
    {
        assign(bytes);
        return *this;
    }
    OptionalSmallBytes& operator=(const std::vector<std::uint8_t>& bytes)
    {
        assign(bytes);
        return *this;
    }
    OptionalSmallBytes& operator=(const std::optional<std::vector<std::uint8_t>>& bytes)
    {
        if (bytes.has_value())
            assign(*bytes);
        else
            reset();
        return *this;
    }
    ~OptionalSmallBytes() { reset(); }

    bool has_value() const noexcept { return m_Size != kMissing; }
    explicit operator bool() const noexcept { return has_value(); }
    /// The number of bytes; 0 when missing.
    std::size_t size() const noexcept { return has_value() ? m_Size : 0; }
    const std::uint8_t* data() const noexcept { return IsInline() ? m_Bytes : HeapBlock(); }
    std::uint8_t* data() noexcept { return IsInline() ? m_Bytes : HeapBlock(); }
    /// The bytes (empty when missing).
    std::span<const std::uint8_t> view() const noexcept { return {data(), size()}; }
    std::span<const std::uint8_t> operator*() const noexcept { return view(); }
    std::span<std::uint8_t> operator*() noexcept { return {data(), size()}; }
    const std::uint8_t* begin() const noexcept { return data(); }
    const std::uint8_t* end() const noexcept { return data() + size(); }
    /// A vector holding a copy of the bytes, or missing.
    std::optional<std::vector<std::uint8_t>> ToOptionalBytes() const
    {
        if (!has_value())
            return std::nullopt;
        return std::vector<std::uint8_t>(begin(), end());
    }

    /// Makes it missing.
    void reset() noexcept
    {
        if (!IsInline())
            delete[] HeapBlock();
        m_Size = kMissing;
    }
    /// Makes it present with `count` zero bytes, to be filled through data().
    void emplace(std::size_t count)
    {
        if (count >= kMissing)
            throw ArgumentOutOfRangeError("OptionalSmallBytes: too many bytes");
        std::uint8_t* block = count > InlineBytes ? new std::uint8_t[count]() : nullptr;
        reset();
        m_Size = static_cast<std::uint32_t>(count);
        if (block != nullptr)
            std::memcpy(m_Bytes, &block, sizeof block);
        else
            std::fill_n(m_Bytes, InlineBytes, std::uint8_t{0});
    }
    /// Makes it present with a copy of `bytes`, which may lie inside this array.
    void assign(std::span<const std::uint8_t> bytes)
    {
        OptionalSmallBytes copy;
        copy.emplace(bytes.size());
        if (!bytes.empty())
            std::memcpy(copy.data(), bytes.data(), bytes.size());
        *this = std::move(copy);
    }

    friend bool operator==(const OptionalSmallBytes& a, const OptionalSmallBytes& b) noexcept
    {
        return a.has_value() == b.has_value() && std::ranges::equal(a.view(), b.view());
    }
    friend bool operator==(const OptionalSmallBytes& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalSmallBytes& a, const std::vector<std::uint8_t>& b) noexcept
    {
        return a.has_value() && std::ranges::equal(a.view(), b);
    }

private:
    static constexpr std::uint32_t kMissing = std::numeric_limits<std::uint32_t>::max();

    bool IsInline() const noexcept { return m_Size == kMissing || m_Size <= InlineBytes; }
    std::uint8_t* HeapBlock() const noexcept
    {
        std::uint8_t* block;
        std::memcpy(&block, m_Bytes, sizeof block);
        return block;
    }
    void TakeFrom(OptionalSmallBytes& other) noexcept
    {
        std::memcpy(m_Bytes, other.m_Bytes, InlineBytes);
        m_Size = other.m_Size;
        other.m_Size = kMissing;
    }

    // The bytes themselves, or the address of their heap block when there are more than fit.
    std::uint8_t m_Bytes[InlineBytes] = {};
    std::uint32_t m_Size = kMissing;
};
} // namespace Platform
