#include "appbridge/Platform/IO/MemoryStream.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <limits>

namespace Platform
{
namespace
{
// Positions and lengths are 64-bit signed on the interface, and a memory stream must also fit
// the address space.
constexpr std::int64_t kMaxLength = std::numeric_limits<std::int32_t>::max();
} // namespace

// m_Length is taken from m_Buffer because the parameter has already been moved from; this relies
// on m_Buffer being declared before m_Length.
MemoryStream::MemoryStream(Bytes data, bool writable)
    : m_Buffer(std::move(data)), m_Length(m_Buffer.size()), m_Writable(writable)
{
}

MemoryStream::MemoryStream(ByteView data, bool writable)
    : m_Buffer(data.begin(), data.end()), m_Length(m_Buffer.size()), m_Writable(writable)
{
}

std::int64_t MemoryStream::Length() const
{
    RequireOpen();
    return static_cast<std::int64_t>(m_Length);
}

void MemoryStream::SetLength(std::int64_t length)
{
    RequireWritable();
    if (length < 0 || length > kMaxLength)
    {
        throw ArgumentOutOfRangeError("MemoryStream.SetLength: length out of range");
    }
    const auto newLength = static_cast<std::size_t>(length);
    if (newLength < m_Length)
    {
        // What lies beyond the content must read as zeros when it is written over again.
        std::fill(m_Buffer.begin() + static_cast<std::ptrdiff_t>(newLength),
                  m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Length), std::uint8_t{0});
    }
    else if (newLength > m_Buffer.size())
    {
        // A length that grows within the buffer needs no work, since the bytes there are already
        // zero.
        m_Buffer.resize(newLength);
    }
    m_Length = newLength;
    // A position past the new end is pulled back: at position 8, SetLength(4) leaves it at 4.
    m_Position = std::min(m_Position, m_Length);
}

std::int64_t MemoryStream::Position() const
{
    RequireOpen();
    return static_cast<std::int64_t>(m_Position);
}

void MemoryStream::SetPosition(std::int64_t position)
{
    RequireOpen();
    if (position < 0 || position > kMaxLength)
    {
        throw ArgumentOutOfRangeError("MemoryStream.Position: position out of range");
    }
    m_Position = static_cast<std::size_t>(position);
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin)
{
    RequireOpen();
    std::int64_t base = 0;
    switch (origin)
    {
    case SeekOrigin::Begin:
        base = 0;
        break;
    case SeekOrigin::Current:
        base = static_cast<std::int64_t>(m_Position);
        break;
    case SeekOrigin::End:
        base = static_cast<std::int64_t>(m_Length);
        break;
    default:
        throw ArgumentError("MemoryStream.Seek: unknown origin");
    }
    // The upper bound is tested by subtraction so that a huge offset cannot overflow the sum. From
    // base 10, offset -10 gives 0 and -11 is refused.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > kMaxLength - base))
    {
        throw IoError(
            "An attempt was made to move the position before the beginning of the stream or too far.");
    }
    m_Position = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(m_Position);
}

Bytes MemoryStream::TakeBytes()
{
    m_Buffer.resize(m_Length);
    Bytes taken = std::move(m_Buffer);
    m_Buffer.clear();
    m_Length = 0;
    m_Position = 0;
    return taken;
}

void MemoryStream::Grow(std::size_t count)
{
    // The count is tested first, as the unsigned subtraction would wrap for a larger one.
    if (count > static_cast<std::size_t>(kMaxLength) ||
        m_Position > static_cast<std::size_t>(kMaxLength) - count)
    {
        throw IoError("MemoryStream: stream would grow beyond its maximum length");
    }
    const std::size_t end = m_Position + count;
    if (end > m_Buffer.capacity())
    {
        // Doubling the capacity keeps a long run of small writes linear.
        const std::size_t doubled = std::min(m_Buffer.capacity() * 2, static_cast<std::size_t>(kMaxLength));
        m_Buffer.reserve(std::max({end, doubled, std::size_t{256}}));
    }
    // The buffer is resized (and zeroed) a few KiB ahead of the writes, not a whole capacity.
    constexpr std::size_t kSizeAhead = 4096;
    // The size covers the write and stays within the capacity, so this does not reallocate. With
    // 8192 bytes in a 1 MiB capacity, a write ending at 8200 sizes the buffer to 12288.
    m_Buffer.resize(std::max(end, std::min(m_Buffer.capacity(), m_Buffer.size() + kSizeAhead)));
}
} // namespace Platform
