#include "Platform/IO/Utf8Encoding.h"

#include <cstring>

namespace Platform
{
namespace
{
constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr char kReplacement[] = "\xEF\xBF\xBD";

struct SequenceScan
{
    std::size_t length; ///< bytes of the well-formed sequence, or of the ill-formed subpart
    bool valid;
};

/// Looks at the sequence starting at data[i] (i < size) following the table of well-formed
/// byte sequences: the lead byte fixes the length and the range of the second byte.
SequenceScan ScanSequence(const std::uint8_t* data, std::size_t size, std::size_t i)
{
    const std::uint8_t lead = data[i];
    if (lead < 0x80)
    {
        return {1, true};
    }
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    }
    else
    {
        return {1, false};
    }
    for (std::size_t k = 1; k < length; ++k)
    {
        if (i + k >= size)
        {
            return {k, false};
        }
        const std::uint8_t b = data[i + k];
        const std::uint8_t low = k == 1 ? secondLow : 0x80;
        const std::uint8_t high = k == 1 ? secondHigh : 0xBF;
        if (b < low || b > high)
        {
            return {k, false};
        }
    }
    return {length, true};
}

/// Whether all bytes are ASCII; checked eight bytes at a time, the tail with one overlapping word.
bool AllAscii(const std::uint8_t* data, std::size_t size)
{
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    if (size < 8)
    {
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < size; ++i)
            any |= data[i];
        return (any & 0x80) == 0;
    }
    std::uint64_t any = 0;
    std::uint64_t word;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        std::memcpy(&word, data + i, 8);
        any |= word;
    }
    std::memcpy(&word, data + size - 8, 8);
    any |= word;
    return (any & kHighBits) == 0;
}

/// Length of the leading run of ASCII bytes.
std::size_t AsciiPrefix(const std::uint8_t* data, std::size_t size)
{
    if (AllAscii(data, size))
    {
        return size;
    }
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        if ((word & 0x8080808080808080ull) != 0)
        {
            break;
        }
    }
    while (i < size && data[i] < 0x80)
    {
        ++i;
    }
    return i;
}

const std::uint8_t* AsBytes(std::string_view text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}
} // namespace

bool Utf8Encoding::IsValid(ByteView bytes)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = AsciiPrefix(data, size);
    while (i < size)
    {
        const SequenceScan scan = ScanSequence(data, size, i);
        if (!scan.valid)
        {
            return false;
        }
        i += scan.length;
    }
    return true;
}

std::string Utf8Encoding::Sanitize(ByteView bytes)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = AsciiPrefix(data, size);
    if (i == size)
    {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    std::string result(reinterpret_cast<const char*>(data), i);
    result.reserve(size + 8);
    while (i < size)
    {
        const SequenceScan scan = ScanSequence(data, size, i);
        if (scan.valid)
        {
            result.append(reinterpret_cast<const char*>(data + i), scan.length);
        }
        else
        {
            result.append(kReplacement, 3);
        }
        i += scan.length;
    }
    return result;
}

Bytes Utf8Encoding::GetBytes(std::string_view text) const
{
    const ByteView view(AsBytes(text), text.size());
    if (IsValid(view))
    {
        return Bytes(view.begin(), view.end());
    }
    const std::string clean = Sanitize(view);
    return Bytes(clean.begin(), clean.end());
}

std::size_t Utf8Encoding::GetByteCount(std::string_view text) const
{
    const ByteView view(AsBytes(text), text.size());
    return IsValid(view) ? text.size() : Sanitize(view).size();
}

std::string Utf8Encoding::GetString(ByteView bytes) const
{
    if (AllAscii(bytes.data(), bytes.size()))
    {
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return Sanitize(bytes);
}

ByteView Utf8Encoding::Preamble() const
{
    return m_ByteOrderMark ? ByteView(kByteOrderMark, sizeof kByteOrderMark) : ByteView();
}

ByteView Utf8Encoding::SkipByteOrderMark(ByteView bytes)
{
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    {
        return bytes.subspan(3);
    }
    return bytes;
}

const Utf8Encoding& Utf8Encoding::WithByteOrderMark()
{
    static const Utf8Encoding encoding(true);
    return encoding;
}
} // namespace Platform
