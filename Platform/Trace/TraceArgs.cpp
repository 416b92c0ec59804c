/*
 * Keeps named trace values as compact bytes and turns them into JSON members only when asked. The
 * Add methods write each value through Reserve, which starts in a buffer inside the object and
 * moves to the heap when that is full. AppendFields walks the same bytes and must agree with
 * PutKey and the Add methods on the layout. The bytes are in the machine's own order, so they are
 * meant for reading within the process.
 */
#include "appbridge/Platform/Trace/TraceArgs.h"

#include "appbridge/Platform/Format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace Platform
{
namespace
{
// The length of the well-formed UTF-8 sequence at the start of `text`, 0 if there is none.
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so `text` must not be empty.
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
    // The size is tested before the second byte is read. Only that byte has a narrower range for
    // some leads; later ones are checked against the full range below.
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
    // Each pass copies a run of plain ASCII in one go, then handles the single character that
    // ended it. Every branch removes at least one byte, so the loop ends.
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
            // Only one byte is skipped, so a cut-off E2 82 yields two replacements, where ScanUtf8
            // would report one subpart.
            text.remove_prefix(1);
        }
    }
    out += '"';
}

namespace
{
// How a value is kept: a tag, the key's size (2 bytes) and the key, then 8 bytes for a number
// or a size (4 bytes) and the text.
constexpr char kText = 's', kSigned = 'i', kUnsigned = 'u', kDouble = 'd', kBool = 'b';

template <class Value> Value Read(const char* at)
{
    // Values follow keys of any length and may be unaligned, hence memcpy and not a cast pointer.
    Value value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
} // namespace

TraceArgs::TraceArgs(const TraceArgs& other)
{
    Put(other.m_Data, other.m_Size);
}

TraceArgs::TraceArgs(TraceArgs&& other) noexcept
{
    // Inline bytes live inside the other object and have to be copied; a heap buffer just changes
    // owner.
    if (other.m_Data == other.m_Inline)
    {
        std::memcpy(m_Inline, other.m_Inline, other.m_Size);
        m_Size = other.m_Size;
    }
    else
    {
        m_Data = other.m_Data;
        m_Size = other.m_Size;
        m_Capacity = other.m_Capacity;
        // Back to its own buffer, or both destructors would delete the same memory.
        other.m_Data = other.m_Inline;
        other.m_Capacity = kInlineBytes;
    }
    other.m_Size = 0;
}

TraceArgs& TraceArgs::operator=(const TraceArgs& other)
{
    if (this != &other)
    {
        // Keeps the present buffer, so a copy that fits needs no allocation.
        m_Size = 0;
        Put(other.m_Data, other.m_Size);
    }
    return *this;
}

TraceArgs& TraceArgs::operator=(TraceArgs&& other) noexcept
{
    if (this != &other)
    {
        // Frees the old buffer and builds the object anew. This relies on the move constructor
        // being noexcept, and on the test above: moving from itself would read a destroyed object.
        this->~TraceArgs();
        new (this) TraceArgs(std::move(other));
    }
    return *this;
}

TraceArgs::~TraceArgs()
{
    if (m_Data != m_Inline)
        delete[] m_Data;
}

char* TraceArgs::Reserve(std::size_t size)
{
    if (m_Size + size > m_Capacity)
    {
        // Doubling keeps repeated adds cheap, and a larger request gets just what it needs: with
        // 100 bytes of capacity and 90 used, 50 more gives 200, but 300 more gives 390. The sum is
        // done in std::size_t so that doubling cannot wrap at 32 bits.
        const std::size_t capacity = std::max<std::size_t>(std::size_t{m_Capacity} * 2, m_Size + size);
        if (capacity > UINT32_MAX)
            throw std::length_error("trace arguments of more than 4 GiB");
        // Allocated before anything changes, so a failed allocation leaves the values as they
        // were.
        char* grown = new char[capacity];
        std::memcpy(grown, m_Data, m_Size);
        if (m_Data != m_Inline)
            delete[] m_Data;
        m_Data = grown;
        m_Capacity = static_cast<std::uint32_t>(capacity);
    }
    char* at = m_Data + m_Size;
    // The new bytes count as used from here on. The caller must fill all of them, and the pointer
    // holds only until the next Reserve.
    m_Size += static_cast<std::uint32_t>(size);
    return at;
}

void TraceArgs::Put(const void* bytes, std::size_t size)
{
    if (size > 0)
        std::memcpy(Reserve(size), bytes, size);
}

namespace
{
// Writes the tag and the key at `at` (kKeyBytes + the key's size), and returns where the value goes.
char* PutKey(char* at, char tag, std::string_view key)
{
    // Callers cut the key to UINT16_MAX bytes first, so the cast loses nothing.
    const auto size = static_cast<std::uint16_t>(key.size());
    at[0] = tag;
    std::memcpy(at + 1, &size, sizeof size);
    std::memcpy(at + 3, key.data(), key.size());
    return at + 3 + key.size();
}
// The tag and the two size bytes. PutKey and AppendFields spell the same 3 out, so they change
// together.
constexpr std::size_t kKeyBytes = 3;
} // namespace

void TraceArgs::AddNumber(char tag, std::string_view key, std::uint64_t bits)
{
    key = key.substr(0, UINT16_MAX);
    // One Reserve covers the whole value, so a throw leaves no half-written one. A key of two
    // bytes takes 3 + 2 + 8 = 13.
    char* at = PutKey(Reserve(kKeyBytes + key.size() + sizeof bits), tag, key);
    std::memcpy(at, &bits, sizeof bits);
}

TraceArgs& TraceArgs::Add(std::string_view key, std::string_view text)
{
    key = key.substr(0, UINT16_MAX);
    // The cap keeps 4u + size in AppendFields from wrapping at 32 bits. A cut inside a UTF-8
    // sequence shows up as U+FFFD in the JSON.
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX / 2));
    char* at = PutKey(Reserve(kKeyBytes + key.size() + sizeof size + size), kText, key);
    std::memcpy(at, &size, sizeof size);
    if (size > 0)
        std::memcpy(at + sizeof size, text.data(), size);
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, bool value)
{
    AddNumber(kBool, key, value ? 1 : 0);
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, double value)
{
    AddNumber(kDouble, key, std::bit_cast<std::uint64_t>(value));
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, std::int64_t value)
{
    // The cast keeps the bit pattern, and AppendFields casts it back, so negative values survive.
    AddNumber(kSigned, key, static_cast<std::uint64_t>(value));
    return *this;
}

TraceArgs& TraceArgs::Add(std::string_view key, std::uint64_t value)
{
    AddNumber(kUnsigned, key, value);
    return *this;
}

void TraceArgs::Append(const TraceArgs& other)
{
    if (&other == this)
    {
        // Growing could free the very buffer the bytes are read from, so appending to itself goes
        // through a copy.
        const TraceArgs copy(other);
        Put(copy.m_Data, copy.m_Size);
    }
    else
        Put(other.m_Data, other.m_Size);
}

std::string TraceArgs::Fields() const
{
    std::string fields;
    AppendFields(fields, Raw());
    return fields;
}

// Writes members without the enclosing braces, so the caller can put them among others. Repeated
// keys are written as often as they were added.
void TraceArgs::AppendFields(std::string& out, std::string_view raw)
{
    bool first = true;
    // Only whole values are ever kept; a short one (which cannot be) ends the members.
    while (raw.size() >= 3)
    {
        const char tag = raw[0];
        const auto keySize = Read<std::uint16_t>(raw.data() + 1);
        if (raw.size() < 3u + keySize)
            return;
        // A view into the stored bytes; removing the prefix moves only `raw`, so the key stays
        // readable.
        const std::string_view key = raw.substr(3, keySize);
        raw.remove_prefix(3u + keySize);
        std::string_view text;
        std::uint64_t bits = 0;
        if (tag == kText)
        {
            if (raw.size() < 4)
                return;
            const auto size = Read<std::uint32_t>(raw.data());
            if (raw.size() < 4u + size)
                return;
            text = raw.substr(4, size);
            raw.remove_prefix(4u + size);
        }
        else
        {
            if (raw.size() < 8)
                return;
            bits = Read<std::uint64_t>(raw.data());
            raw.remove_prefix(8);
        }
        if (!first)
            out += ',';
        first = false;
        AppendJsonString(out, key);
        out += ':';
        switch (tag)
        {
        case kText:
            AppendJsonString(out, text);
            break;
        case kSigned:
            fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(bits));
            break;
        case kUnsigned:
            fmt::format_to(std::back_inserter(out), "{}", bits);
            break;
        case kBool:
            out += bits != 0 ? "true" : "false";
            break;
        // kDouble lands here, having no case of its own.
        default:
        {
            // JSON has no infinities or NaN.
            const double value = std::bit_cast<double>(bits);
            if (std::isfinite(value))
                fmt::format_to(std::back_inserter(out), "{}", value);
            else
                out += "null";
        }
        }
    }
}
} // namespace Platform
