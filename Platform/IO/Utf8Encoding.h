// UTF-8 as a text encoding, plus the validation helpers behind it. Program strings are taken
// to hold UTF-8; malformed sequences (in strings or in decoded bytes) become U+FFFD, one per
// maximal ill-formed subpart, as the Unicode standard recommends. The byte-order mark is
// only ever the Preamble(); GetBytes never emits it and GetString never strips it.
// Thread-safe: immutable.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/IO/TextEncoding.h"

#include <cstdint>
#include <cstring>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Utf8Encoding final : public TextEncoding
{
public:
    /// With `byteOrderMark` the Preamble() is EF BB BF (for files that carry the mark).
    explicit constexpr Utf8Encoding(bool byteOrderMark = false) : m_ByteOrderMark(byteOrderMark) {}

    Bytes GetBytes(std::string_view text) const override;
    std::size_t GetByteCount(std::string_view text) const override;
    std::string GetString(ByteView bytes) const override;
    ByteView Preamble() const override;
    std::string_view Name() const override { return "utf-8"; }

    /// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
    static bool IsValid(ByteView bytes);
    /// Whether all bytes are ASCII (and so well-formed UTF-8); eight bytes at a time, the tail
    /// with one overlapping word. Inline for decoders of many short strings.
    static bool IsAscii(ByteView bytes)
    {
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        const std::uint8_t* data = bytes.data();
        const std::size_t size = bytes.size();
        if (size < 8)
        {
            std::uint8_t any = 0;
            for (std::size_t i = 0; i < size; ++i)
                any |= data[i];
            return (any & 0x80) == 0;
        }
        std::uint64_t any = 0;
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= size; i += 8)
        {
            std::memcpy(&word, data + i, 8);
            any |= word;
        }
        std::memcpy(&word, data + size - 8, 8);
        any |= word;
        return (any & kHighBits) == 0;
    }
    /// `bytes` as a string, every maximal ill-formed subpart replaced by U+FFFD (EF BF BD).
    static std::string Sanitize(ByteView bytes);
    /// `bytes` without a leading UTF-8 byte-order mark (EF BB BF), for readers of text files.
    static ByteView SkipByteOrderMark(ByteView bytes);
    /// The encoding with the mark as preamble.
    static const Utf8Encoding& WithByteOrderMark();

private:
    bool m_ByteOrderMark;
};
} // namespace Platform
