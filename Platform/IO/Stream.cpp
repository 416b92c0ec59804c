#include "appbridge/Platform/IO/Stream.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>

namespace Platform
{
Stream::~Stream() = default;

void Stream::ReadExactly(MutableByteView buffer)
{
    std::size_t done = 0;
    while (done < buffer.size())
    {
        const std::size_t n = Read(buffer.data() + done, buffer.size() - done);
        if (n == 0)
        {
            throw EndOfDataError("Unable to read beyond the end of the stream.");
        }
        done += n;
    }
}

// The byte is returned as 0 to 255, so 0xFF cannot be confused with the -1 for the end.
int Stream::ReadByte()
{
    std::uint8_t value = 0;
    return Read(&value, 1) == 1 ? value : -1;
}

Bytes Stream::ReadToEnd()
{
    Bytes result;
    if (CanSeek())
    {
        // Only a saving of reallocations: the loop below still reads until the end.
        result.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, Remaining())));
    }
    std::uint8_t chunk[16384];
    for (;;)
    {
        const std::size_t n = Read(chunk, sizeof chunk);
        if (n == 0)
        {
            break;
        }
        result.insert(result.end(), chunk, chunk + n);
    }
    return result;
}

void Stream::CopyTo(Stream& destination, std::size_t bufferSize)
{
    // An empty buffer would make Read return 0 at once and look like the end.
    Bytes chunk(std::max<std::size_t>(bufferSize, 1));
    for (;;)
    {
        const std::size_t n = Read(chunk.data(), chunk.size());
        if (n == 0)
        {
            break;
        }
        destination.Write(chunk.data(), n);
    }
}

std::int64_t Stream::Remaining() const
{
    if (!CanSeek())
    {
        return -1;
    }
    return std::max<std::int64_t>(0, Length() - Position());
}

void Stream::RequireOpen() const
{
    if (!IsOpen())
    {
        throw InvalidOperationError("Cannot access a closed stream.");
    }
}

void Stream::RequireReadable() const
{
    // Checked first because a closed stream may also report CanRead() false, and the error should
    // name the real cause.
    RequireOpen();
    if (!CanRead())
    {
        throw InvalidOperationError("Stream does not support reading.");
    }
}

void Stream::RequireWritable() const
{
    RequireOpen();
    if (!CanWrite())
    {
        throw InvalidOperationError("Stream does not support writing.");
    }
}

void Stream::RequireSeekable() const
{
    RequireOpen();
    if (!CanSeek())
    {
        throw InvalidOperationError("Stream does not support seeking.");
    }
}
} // namespace Platform
