/*
 * Encodes floating-point values as the bits of same-sized integers, and puts a string's byte
 * count, packed seven bits to a byte, ahead of its bytes.
 */
#include "appbridge/Platform/IO/BinaryWriter.h"

#include "appbridge/Platform/IO/TextEncoding.h"

#include <bit>

namespace Platform
{
void BinaryWriter::WriteFloat(float value)
{
    WriteLittleEndian(std::bit_cast<std::uint32_t>(value));
}

void BinaryWriter::WriteDouble(double value)
{
    WriteLittleEndian(std::bit_cast<std::uint64_t>(value));
}

void BinaryWriter::Write7BitEncodedInt(std::int32_t value)
{
    std::uint8_t bytes[5];
    std::size_t n = 0;
    auto u = static_cast<std::uint32_t>(value);
    // The high bit marks that more follows: 300 gives 0xAC, 0x02, and zero still gives one byte.
    while (u > 0x7F)
    {
        bytes[n++] = static_cast<std::uint8_t>((u & 0x7F) | 0x80);
        u >>= 7;
    }
    bytes[n++] = static_cast<std::uint8_t>(u);
    m_Stream.Write(bytes, n);
}

void BinaryWriter::WriteString(std::string_view utf8)
{
    const Bytes bytes = TextEncoding::UTF8().GetBytes(utf8);
    Write7BitEncodedInt(static_cast<std::int32_t>(bytes.size()));
    m_Stream.Write(bytes);
}
} // namespace Platform
