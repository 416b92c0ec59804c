#include "appbridge/DataStream/IDataStreamWriter.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/Utf8Encoding.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace DataStream::Core
{
IDataStreamWriter::IDataStreamWriter() : m_DataCache(8) {}

IDataStreamWriter::~IDataStreamWriter() = default;

void IDataStreamWriter::GrowDataCache(std::int32_t len)
{
    if (len < 0)
    {
        throw Platform::ArgumentOutOfRangeError("IDataStreamWriter: negative length " + std::to_string(len));
    }
    // Existing content is not carried over when the buffer is replaced, so callers must grow it
    // before filling it.
    if (m_DataCache.size() < static_cast<std::size_t>(len))
    {
        m_DataCache = Platform::Bytes(static_cast<std::size_t>(len));
    }
}

void IDataStreamWriter::WriteData(const std::uint8_t* data, std::int32_t len)
{
    EnsureDataCache(len);
    std::uint8_t* cache = m_DataCache.data();
    if (len <= 8)
    {
        for (std::int32_t i = 0; i < len; ++i)
            cache[i] = data[i];
    }
    else
    {
        std::memcpy(cache, data, static_cast<std::size_t>(len));
    }
    // Passes the whole scratch array, which can be longer than len; only the first len bytes
    // belong to this write.
    WriteData(m_DataCache, len);
}

void IDataStreamWriter::WriteData(const Platform::Bytes& data, std::int32_t len) {}

// The source is left unmodified and must not lie inside m_DataCache, which may be replaced or
// overwritten here. The returned reference is to the scratch buffer itself, so its content lasts
// only until the next call that uses that buffer.
const Platform::Bytes& IDataStreamWriter::ToByteOrder(const std::uint8_t* data, std::int32_t len)
{
    EnsureDataCache(len);
    // A length of zero copies nothing, and a negative one has already thrown in EnsureDataCache.
    if (len > 0)
    {
        if (m_ByteOrder == EByteOrder::BigEndian)
        {
            std::reverse_copy(data, data + len, m_DataCache.begin());
        }
        else
        {
            std::memcpy(m_DataCache.data(), data, static_cast<std::size_t>(len));
        }
    }
    return m_DataCache;
}

template <class T> void IDataStreamWriter::WritePrimitive(const T& v)
{
    const auto* image = reinterpret_cast<const std::uint8_t*>(&v);
    if (Platform::MemoryStream* memory = FastMemory())
    {
        StoreInOrder(memory->WriteInPlace(sizeof(T)), image, sizeof(T));
        return;
    }
    constexpr auto n = static_cast<std::int32_t>(sizeof(T));
    // ToByteOrder returns the scratch array, so this picks the array overload of WriteData and the
    // bytes are not copied into the scratch buffer a second time.
    WriteData(ToByteOrder(image, n), n);
}

void IDataStreamWriter::WriteByte(std::uint8_t byte)
{
    if (Platform::MemoryStream* memory = FastMemory())
    {
        *memory->WriteInPlace(1) = byte;
        return;
    }
    WriteData(&byte, 1);
}

void IDataStreamWriter::SerializeOrderBytes(std::uint8_t* data, std::int32_t len)
{
    Platform::MemoryStream* memory = FastMemory();
    // As in the reader, only positive lengths may be cast for the memory route; a negative one
    // goes on to ToByteOrder, which throws.
    if (memory != nullptr && len > 0)
    {
        StoreInOrder(memory->WriteInPlace(static_cast<std::size_t>(len)), data,
                     static_cast<std::size_t>(len));
        return;
    }
    WriteData(ToByteOrder(data, len), len);
}

// Writes the bytes alone, without a length, so whoever reads them back must already know the size.
// SerializeString writes its own count first for this reason.
void IDataStreamWriter::SerializeBytes(Platform::Bytes& v)
{
    // Lengths are passed on as 32-bit signed values, so a larger array has to be refused before
    // the cast below.
    if (v.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    {
        throw Platform::ArgumentOutOfRangeError("SerializeBytes: array too long");
    }
    Platform::MemoryStream* memory = FastMemory();
    if (memory != nullptr && !v.empty())
    {
        std::memcpy(memory->WriteInPlace(v.size()), v.data(), v.size());
        return;
    }
    WriteData(v, static_cast<std::int32_t>(v.size()));
}

void IDataStreamWriter::SerializeInt8(std::int8_t& v)
{
    WriteByte(static_cast<std::uint8_t>(v));
}

void IDataStreamWriter::SerializeUInt8(std::uint8_t& v)
{
    WriteByte(v);
}

void IDataStreamWriter::SerializeBool(bool& v)
{
    std::uint8_t byte = v ? 1 : 0;
    if (Platform::MemoryStream* memory = FastMemory())
    {
        *memory->WriteInPlace(1) = byte;
        return;
    }
    SerializeUInt8(byte);
}

void IDataStreamWriter::SerializeInt16(std::int16_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeUInt16(std::uint16_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeInt32(std::int32_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeUInt32(std::uint32_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeInt64(std::int64_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeUInt64(std::uint64_t& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeFloat(float& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::SerializeDouble(double& v)
{
    WritePrimitive(v);
}

void IDataStreamWriter::Serialize7BitEncodedInt(std::int32_t& v)
{
    if (Platform::MemoryStream* memory = FastMemory())
    {
        WriteSevenBitFast(*memory, v);
        return;
    }
    // The unsigned form makes the right shift bring in zeros, so the loop ends for negative values
    // too: -1 becomes FF FF FF FF 0F, always five bytes.
    auto value = static_cast<std::uint32_t>(v);
    // The top bit marks that more bytes follow. For 300 the loop emits 44 | 0x80 = AC and leaves
    // 300 >> 7 = 2, which is written below as the last byte 02.
    while (value > 0x7F)
    {
        std::uint8_t byte = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
        SerializeUInt8(byte);
        value >>= 7;
    }
    std::uint8_t last = static_cast<std::uint8_t>(value);
    SerializeUInt8(last);
}

void IDataStreamWriter::SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding)
{
    if (!v.has_value() || v->empty())
    {
        // A named variable is needed because the serializing methods take a non-const reference,
        // even when writing.
        std::int32_t zero = 0;
        Serialize7BitEncodedInt(zero);
        return;
    }
    Platform::MemoryStream* memory = FastMemory();
    // The exact type is compared, so a class derived from Utf8Encoding still has its own GetBytes
    // called.
    if (memory != nullptr && typeid(encding) == typeid(Platform::Utf8Encoding))
    {
        // Well-formed UTF-8 is its own encoding: its bytes go to the stream without a copy.
        const Platform::ByteView text(reinterpret_cast<const std::uint8_t*>(v->data()), v->size());
        // Text that fails both tests is not copied as it stands but falls through to GetBytes,
        // which decides what is written for it.
        if (Platform::Utf8Encoding::IsAscii(text) || Platform::Utf8Encoding::IsValid(text))
        {
            // The count goes first, and the space for the text is requested only afterwards, so
            // the two follow each other in the stream.
            WriteSevenBitFast(*memory, CountOf(text.size()));
            std::memcpy(memory->WriteInPlace(text.size()), text.data(), text.size());
            return;
        }
    }
    Platform::Bytes bytes = encding.GetBytes(*v);
    // Checked before the count is written, so a string that is too long leaves nothing of itself
    // in the stream.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    {
        throw Platform::ArgumentOutOfRangeError("SerializeString: string too long");
    }
    // Counts encoded bytes, not characters: a single é in UTF-8 gives 2.
    auto count = static_cast<std::int32_t>(bytes.size());
    Serialize7BitEncodedInt(count);
    SerializeBytes(bytes);
}
} // namespace DataStream::Core
