#include "appbridge/Platform/IO/Utf8Encoding.h"

#include "appbridge/Platform/Text/Utf8.h"

#include <cstring>

namespace Platform
{
namespace
{
constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
constexpr char kReplacement[] = "\xEF\xBF\xBD";

/// Length of the leading run of ASCII bytes.
std::size_t AsciiPrefix(const std::uint8_t* data, std::size_t size)
{
    if (Utf8Encoding::IsAscii(ByteView(data, size)))
    {
        return size;
    }
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8)
    {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        // The mask tests the top bit of all eight bytes, whatever the byte order. With ten ASCII
        // bytes before 0xC3, the first word passes and the byte loop below finds the end at 10.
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

} // namespace

bool Utf8Encoding::IsValid(ByteView bytes)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = AsciiPrefix(data, size);
    while (i < size)
    {
        const Text::Utf8Sequence scan = Text::ScanUtf8(data + i, data + size);
        if (!scan.Valid)
        {
            return false;
        }
        i += scan.Length;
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
    // A replacement takes three bytes and may stand for one, so the result can outgrow the input;
    // the spare 8 bytes cover four such cases before a reallocation.
    result.reserve(size + 8);
    while (i < size)
    {
        const Text::Utf8Sequence scan = Text::ScanUtf8(data + i, data + size);
        if (scan.Valid)
        {
            result.append(reinterpret_cast<const char*>(data + i), scan.Length);
        }
        else
        {
            result.append(kReplacement, 3);
        }
        // Also steps over an ill-formed part by its scanned length, which must be at least 1 for
        // the loop to end.
        i += scan.Length;
    }
    return result;
}

Bytes Utf8Encoding::GetBytes(std::string_view text) const
{
    const ByteView view = AsBytes(text);
    if (IsValid(view))
    {
        return Bytes(view.begin(), view.end());
    }
    const std::string clean = Sanitize(view);
    return Bytes(clean.begin(), clean.end());
}

std::size_t Utf8Encoding::GetByteCount(std::string_view text) const
{
    const ByteView view = AsBytes(text);
    // Has to agree with GetBytes, so malformed text is measured after repair: "a" followed by 0xFF
    // counts as 4, not 2.
    return IsValid(view) ? text.size() : Sanitize(view).size();
}

std::string Utf8Encoding::GetString(ByteView bytes) const
{
    if (IsAscii(bytes))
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
        // The result is a view into the caller's memory and lives no longer than that.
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
