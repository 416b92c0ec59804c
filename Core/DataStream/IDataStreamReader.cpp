#include "appbridge/DataStream/IDataStreamReader.h"

#include "appbridge/DataStream/SevenBitInt.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace DataStream::Core
{
// Eight bytes hold the widest primitive, so reading numbers alone never makes the scratch buffer
// grow.
IDataStreamReader::IDataStreamReader() : m_DataCache(8) {}

IDataStreamReader::~IDataStreamReader() = default;

void IDataStreamReader::GrowDataCache(std::int32_t len)
{
    // EnsureDataCache sends negative lengths here too, so this check must come before the cast,
    // which would turn -1 into a huge size.
    if (len < 0)
    {
        throw Platform::ArgumentOutOfRangeError("IDataStreamReader: negative length " + std::to_string(len));
    }
    if (m_DataCache.size() < static_cast<std::size_t>(len))
    {
        // The buffer is replaced, not extended: its old content is dropped and pointers into it
        // become invalid.
        m_DataCache = Platform::Bytes(static_cast<std::size_t>(len));
    }
}

void IDataStreamReader::ReadData(std::uint8_t* data, std::int32_t len)
{
    EnsureDataCache(len);
    // The array may be longer than len after an earlier large read, so an override has to go by
    // len and not by the array's size.
    ReadData(m_DataCache, len);
    const std::uint8_t* cache = m_DataCache.data();
    if (len <= 8)
    {
        for (std::int32_t i = 0; i < len; ++i)
            data[i] = cache[i];
    }
    else
    {
        std::memcpy(data, cache, static_cast<std::size_t>(len));
    }
}

void IDataStreamReader::ReadData(Platform::Bytes& data, std::int32_t len) {}

void IDataStreamReader::FromByteOrder(std::uint8_t* data, std::int32_t len) const
{
    // A single byte reads the same both ways, and the test also keeps zero and negative lengths
    // away from std::reverse.
    if (m_ByteOrder == EByteOrder::BigEndian && len >= 2)
    {
        std::reverse(data, data + len);
    }
}

// Builds the value in a byte image and copies it to v last, so an exception during the read leaves
// v unchanged. The image is taken to match the host's layout unless the stream is BigEndian: bytes
// 01 02 are then reversed to 02 01, which a little-endian host loads as 0x0102.
template <class T> void IDataStreamReader::ReadPrimitive(T& v)
{
    std::uint8_t image[sizeof(T)];
    if (Platform::MemoryStream* memory = FastMemory())
    {
        const std::uint8_t* bytes = TakeFast(*memory, sizeof(T));
        std::memcpy(image, bytes, sizeof(T));
    }
    else
    {
        ReadData(image, static_cast<std::int32_t>(sizeof(T)));
    }
    if (m_ByteOrder == EByteOrder::BigEndian)
    {
        std::reverse(image, image + sizeof(T));
    }
    std::memcpy(&v, image, sizeof(T));
}

void IDataStreamReader::SerializeOrderBytes(std::uint8_t* data, std::int32_t len)
{
    Platform::MemoryStream* memory = FastMemory();
    // Zero and negative lengths take the ReadData route, where a negative one is refused instead
    // of being cast to a huge size.
    if (memory != nullptr && len > 0)
    {
        std::memcpy(data, TakeFast(*memory, static_cast<std::size_t>(len)), static_cast<std::size_t>(len));
    }
    else
    {
        ReadData(data, len);
    }
    FromByteOrder(data, len);
}

// No length is read from the stream: the caller sizes v beforehand, and exactly that many bytes
// are requested, directly into v without the scratch buffer.
void IDataStreamReader::SerializeBytes(Platform::Bytes& v)
{
    if (v.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    {
        throw Platform::ArgumentOutOfRangeError("SerializeBytes: array too long");
    }
    ReadData(v, static_cast<std::int32_t>(v.size()));
}

void IDataStreamReader::SerializeInt8(std::int8_t& v)
{
    std::uint8_t byte = 0;
    if (Platform::MemoryStream* memory = FastMemory())
    {
        byte = *TakeFast(*memory, 1);
    }
    else
    {
        ReadData(&byte, 1);
    }
    v = static_cast<std::int8_t>(byte);
}

void IDataStreamReader::SerializeUInt8(std::uint8_t& v)
{
    if (Platform::MemoryStream* memory = FastMemory())
    {
        v = *TakeFast(*memory, 1);
        return;
    }
    ReadData(&v, 1);
}

void IDataStreamReader::SerializeBool(bool& v)
{
    std::uint8_t byte = 0;
    if (Platform::MemoryStream* memory = FastMemory())
    {
        byte = *TakeFast(*memory, 1);
    }
    else
    {
        SerializeUInt8(byte);
    }
    // Any nonzero byte counts as true, so a 2 in the data reads as true and would be written back
    // as 1.
    v = byte != 0;
}

void IDataStreamReader::SerializeInt16(std::int16_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeUInt16(std::uint16_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeInt32(std::int32_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeUInt32(std::uint32_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeInt64(std::int64_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeUInt64(std::uint64_t& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeFloat(float& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::SerializeDouble(double& v)
{
    ReadPrimitive(v);
}

void IDataStreamReader::Serialize7BitEncodedInt(std::int32_t& v)
{
    if (Platform::MemoryStream* memory = FastMemory())
    {
        v = ReadSevenBitFast(*memory);
        return;
    }
    std::uint32_t value = 0;
    // Each byte adds seven bits, lowest group first. For AC 02 the first byte gives 0x2C = 44 with
    // its top bit set, so reading goes on; the second adds 2 << 7 = 256, making 300.
    for (int shift = 0;; shift += 7)
    {
        std::uint8_t byte = 0;
        SerializeUInt8(byte);
        // Of the fifth byte only the low four bits fit; the rest is dropped.
        value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
        {
            break;
        }
        // Tested after the end-of-value check, so a proper fifth byte is accepted. Throwing here
        // also stops shift from reaching 35, which is not a valid shift for 32 bits.
        if (shift == 28)
        {
            throw Platform::FormatError("Too many bytes in what should have been a 7-bit encoded integer.");
        }
    }
    v = static_cast<std::int32_t>(value);
}

void IDataStreamReader::SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding)
{
    if (Platform::MemoryStream* memory = FastMemory())
    {
        ReadStringFast(*memory, v, encding);
        return;
    }
    std::int32_t count = 0;
    Serialize7BitEncodedInt(count);
    // The writer stores both a missing and an empty string as count 0, so an empty string comes
    // back as no value.
    if (count == 0)
    {
        v.reset();
        return;
    }
    // Has to precede ReadCountedBytes, which allocates according to the count.
    CheckCount(count, 1);
    // The string's bytes get an array of their own, so that one long string does not keep the
    // scratch buffer large for the reader's life.
    const Platform::Bytes bytes = ReadCountedBytes(static_cast<std::size_t>(count));
    v = encding.GetString(Platform::ByteView(bytes));
}

Platform::Bytes IDataStreamReader::ReadCountedBytes(std::size_t count)
{
    // A source of unknown length cannot vouch for the count: the array grows as bytes arrive.
    Platform::Bytes bytes(InitialReserve(count, 1));
    ReadData(bytes, static_cast<std::int32_t>(bytes.size()));
    if (bytes.size() < count)
    {
        Platform::Bytes chunk;
        while (bytes.size() < count)
        {
            // A chunk is no larger than what has already arrived, so the array at most doubles per
            // round. With 4 bytes read and a count of 10, the chunks are 4 and then 2.
            chunk.resize(std::min(count - bytes.size(), bytes.size()));
            ReadData(chunk, static_cast<std::int32_t>(chunk.size()));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
    }
    return bytes;
}
} // namespace DataStream::Core
