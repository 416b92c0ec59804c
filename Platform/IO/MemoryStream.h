// A stream over a byte array held in memory that grows as it is written (like a file that
// lives in RAM). The usual carrier for serialization: write records into one, take the bytes
// with ToArray(), or read records back from a stream built over received bytes.
// Not thread-safe: one thread at a time per stream object.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/IO/Stream.h"
#include "appbridge/Platform/Types.h"

#include <algorithm>
#include <cstring>

namespace Platform
{
class APPBRIDGE_PLATFORM_API MemoryStream final : public Stream
{
public:
    /// An empty, writable stream.
    MemoryStream() = default;
    /// A stream holding `data` (taken over), positioned at its start. A read-only stream
    /// refuses Write and SetLength.
    explicit MemoryStream(Bytes data, bool writable = true);
    /// A stream holding a copy of `data`, positioned at its start.
    explicit MemoryStream(ByteView data, bool writable = true);

    bool CanRead() const override { return m_Open; }
    bool CanWrite() const override { return m_Open && m_Writable; }
    bool CanSeek() const override { return m_Open; }
    bool IsOpen() const override { return m_Open; }

    std::int64_t Length() const override;
    void SetLength(std::int64_t length) override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

    // Read and Write are defined here so that callers holding a MemoryStream (the data
    // streams check for one) copy bytes without a call through the vtable.
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override
    {
        if (!m_Open)
        {
            RequireOpen();
        }
        if (m_Position >= m_Length || count == 0)
        {
            return 0;
        }
        const std::size_t n = std::min(count, m_Length - m_Position);
        const std::uint8_t* source = m_Buffer.data() + m_Position;
        if (n <= 8)
        {
            // Serializers read many one- to eight-byte values; a loop beats a call to memcpy.
            for (std::size_t i = 0; i < n; ++i)
                buffer[i] = source[i];
        }
        else
        {
            std::memcpy(buffer, source, n);
        }
        m_Position += n;
        return n;
    }

    void Write(const std::uint8_t* buffer, std::size_t count) override
    {
        std::uint8_t* target = WriteInPlace(count);
        if (count <= 8)
        {
            for (std::size_t i = 0; i < count; ++i)
                target[i] = buffer[i];
        }
        else
        {
            std::memcpy(target, buffer, count);
        }
    }

    void Flush() override {}
    void Close() override { m_Open = false; }

    using Stream::Read;
    using Stream::Write;

    /// A copy of the whole content (from the start, whatever the position). Also works after
    /// Close(), so a writer may close the stream before taking its bytes.
    Bytes ToArray() const
    {
        return Bytes(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(m_Length));
    }
    /// The whole content without copying; valid until the next write or SetLength.
    ByteView View() const { return ByteView(m_Buffer.data(), m_Length); }
    /// Moves the content out; the stream is left empty at position 0.
    Bytes TakeBytes();
    /// Consumes `count` bytes and returns a pointer to them inside the stream, without copying;
    /// valid until the next write. With fewer than `count` bytes left it consumes what is left
    /// and returns null, like a short Read. A closed stream raises InvalidOperationError.
    const std::uint8_t* TryTake(std::size_t count)
    {
        if (!m_Open)
        {
            RequireOpen();
        }
        if (m_Position > m_Length || count > m_Length - m_Position)
        {
            m_Position = std::max(m_Position, m_Length);
            return nullptr;
        }
        const std::uint8_t* bytes = m_Buffer.data() + m_Position;
        m_Position += count;
        return bytes;
    }
    /// Writes `count` bytes in place: makes room for them at the position (a gap before it
    /// reads as zeros), moves the position past them and returns where they go, for the
    /// caller to fill before anything else touches the stream. Refuses like Write.
    std::uint8_t* WriteInPlace(std::size_t count)
    {
        if (!m_Open || !m_Writable)
        {
            RequireWritable();
        }
        if (count == 0)
        {
            return m_Buffer.data(); // nothing written, not even the gap before the position
        }
        if (m_Position > m_Buffer.size() || count > m_Buffer.size() - m_Position)
        {
            Grow(count);
        }
        std::uint8_t* target = m_Buffer.data() + m_Position;
        m_Position += count;
        m_Length = std::max(m_Length, m_Position);
        return target;
    }
    /// The bytes from the position to the end, without consuming them; valid until the next
    /// write. Empty when the position lies at or past the end.
    ByteView Unread() const
    {
        return m_Position < m_Length ? ByteView(m_Buffer.data() + m_Position, m_Length - m_Position)
                                     : ByteView();
    }
    /// Moves the position forward by `count` bytes (at most to the end of the content).
    void Skip(std::size_t count) { m_Position += std::min(count, RemainingBytes()); }
    /// Bytes left between the position and the end (0 when the position lies past the end).
    std::size_t RemainingBytes() const { return m_Position < m_Length ? m_Length - m_Position : 0; }
    /// Reserves room for `capacity` bytes so that writes up to that size do not reallocate.
    void Reserve(std::size_t capacity) { m_Buffer.reserve(capacity); }

private:
    /// Makes room in the buffer for `count` bytes at the position.
    void Grow(std::size_t count);

    // The content is m_Buffer[0 .. m_Length); the buffer runs on beyond it, with zeros only,
    // so that writes need not resize it each time and a gap written over reads as zeros.
    Bytes m_Buffer;
    std::size_t m_Length = 0;
    std::size_t m_Position = 0;
    bool m_Writable = true;
    bool m_Open = true;
};
} // namespace Platform
