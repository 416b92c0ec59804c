// Writes primitive values to a stream in little-endian order, whatever the processor, with
// 7-bit encoded lengths in front of strings. For building fixed binary layouts (file headers,
// containers) where the data streams' symmetric routines are not wanted.
// Not thread-safe. The writer does not own the stream: it never closes it.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/IO/Stream.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API BinaryWriter
{
public:
    explicit BinaryWriter(Stream& stream) : m_Stream(stream) {}

    Stream& BaseStream() const { return m_Stream; }

    void WriteUInt8(std::uint8_t value) { m_Stream.Write(&value, 1); }
    void WriteInt8(std::int8_t value) { WriteUInt8(static_cast<std::uint8_t>(value)); }
    /// 1 for true, 0 for false.
    void WriteBool(bool value) { WriteUInt8(value ? 1 : 0); }
    void WriteInt16(std::int16_t value) { WriteLittleEndian(static_cast<std::uint16_t>(value)); }
    void WriteUInt16(std::uint16_t value) { WriteLittleEndian(value); }
    void WriteInt32(std::int32_t value) { WriteLittleEndian(static_cast<std::uint32_t>(value)); }
    void WriteUInt32(std::uint32_t value) { WriteLittleEndian(value); }
    void WriteInt64(std::int64_t value) { WriteLittleEndian(static_cast<std::uint64_t>(value)); }
    void WriteUInt64(std::uint64_t value) { WriteLittleEndian(value); }
    /// The IEEE 754 binary32 bit pattern.
    void WriteFloat(float value);
    /// The IEEE 754 binary64 bit pattern.
    void WriteDouble(double value);
    /// The bytes as they are, with no count in front.
    void WriteBytes(ByteView bytes) { m_Stream.Write(bytes); }
    /// Seven bits per byte, least significant group first; a negative value takes five bytes.
    void Write7BitEncodedInt(std::int32_t value);
    /// The UTF-8 byte count as a 7-bit encoded integer, then the bytes (no byte-order mark).
    void WriteString(std::string_view utf8);

    void Flush() { m_Stream.Flush(); }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) { return m_Stream.Seek(offset, origin); }

private:
    template <class TUnsigned> void WriteLittleEndian(TUnsigned value)
    {
        std::uint8_t bytes[sizeof(TUnsigned)];
        for (std::size_t i = 0; i < sizeof(TUnsigned); ++i)
        {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        m_Stream.Write(bytes, sizeof bytes);
    }

    Stream& m_Stream;
};
} // namespace Platform
