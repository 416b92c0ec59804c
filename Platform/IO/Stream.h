// The platform's byte stream: the abstract base of every seekable (or forward-only) stream of
// bytes — memory, file and the decorators built over them. Reads may deliver fewer bytes than
// asked; the helpers ReadExactly / ReadToEnd loop for callers that need a whole block.
// Not thread-safe: one thread at a time per stream object.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{
/// Where a Seek offset is counted from.
enum class SeekOrigin : std::int32_t
{
    Begin = 0,
    Current = 1,
    End = 2,
};

class APPBRIDGE_PLATFORM_API Stream
{
public:
    virtual ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;
    virtual bool CanSeek() const = 0;
    /// False once Close() has run; every operation but Close() then raises InvalidOperationError.
    virtual bool IsOpen() const = 0;

    /// Number of bytes in the stream. Requires CanSeek().
    virtual std::int64_t Length() const = 0;
    /// Cuts or extends (with zero bytes) the stream to `length` bytes. Requires CanSeek() and CanWrite().
    virtual void SetLength(std::int64_t length) = 0;
    /// Current position. Requires CanSeek().
    virtual std::int64_t Position() const = 0;
    /// Moves to `position` bytes from the start; a position past the end is allowed (a later
    /// write fills the gap with zero bytes). A negative position raises ArgumentOutOfRangeError.
    virtual void SetPosition(std::int64_t position) = 0;
    /// Moves relative to `origin` and returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;

    /// Reads up to `count` bytes into `buffer` and returns how many were read; 0 only at the end.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
    /// Writes all `count` bytes of `buffer`, or raises IoError.
    virtual void Write(const std::uint8_t* buffer, std::size_t count) = 0;
    /// Pushes buffered bytes to the underlying device.
    virtual void Flush() = 0;
    /// Flushes and releases the underlying resource. Closing twice is harmless.
    virtual void Close() = 0;

    // ---- Helpers over the operations above ------------------------------------------------

    std::size_t Read(MutableByteView buffer) { return Read(buffer.data(), buffer.size()); }
    void Write(ByteView data) { Write(data.data(), data.size()); }
    /// Fills `buffer` completely or raises EndOfDataError (the bytes read so far are consumed).
    void ReadExactly(MutableByteView buffer);
    /// Reads one byte; -1 at the end of the stream.
    int ReadByte();
    void WriteByte(std::uint8_t value) { Write(&value, 1); }
    /// Reads everything from the current position to the end.
    Bytes ReadToEnd();
    /// Copies everything from the current position to the end into `destination`.
    void CopyTo(Stream& destination, std::size_t bufferSize = 81920);
    /// Length() − Position() for seekable streams (0 when the position lies past the end);
    /// -1 when the length is not known.
    std::int64_t Remaining() const;

protected:
    Stream() = default;
    /// Raises InvalidOperationError when the stream is closed or lacks the capability.
    void RequireOpen() const;
    void RequireReadable() const;
    void RequireWritable() const;
    void RequireSeekable() const;
};
} // namespace Platform
