// The symmetric serializer's stream contract. A record has one routine that calls the
// Serialize… operations on its own fields in a fixed order: on a writing stream each call
// appends the field's encoding, on a reading stream the same call decodes the next bytes into
// the field. The order of the calls is the layout; there is no framing.
// Not thread-safe: a stream object is used by one thread at a time (its operations share a
// scratch buffer). Separate stream objects are independent.
#pragma once

#include "AppBridgeExport.h"

#include "Platform/IO/TextEncoding.h"
#include "Platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{
class Stream;
class MemoryStream;
} // namespace Platform

namespace DataStream::Core
{
class APPBRIDGE_API IDataStream
{
public:
    /// Byte order of multi-byte primitives and of element images on the wire.
    enum class EByteOrder : std::int32_t
    {
        LittleEndian = 0, ///< least significant byte first
        BigEndian = 1,    ///< most significant byte first
    };

    /// Free for the records' own routines (format revisions); the streams never use it.
    std::int32_t Version = 0;

    virtual ~IDataStream();
    IDataStream(const IDataStream&) = delete;
    IDataStream& operator=(const IDataStream&) = delete;

    /// May be changed at any time; applies to the operations that follow.
    EByteOrder ByteOrder() const { return m_ByteOrder; }
    void SetByteOrder(EByteOrder byteOrder) { m_ByteOrder = byteOrder; }

    // ---- The virtual contract, in slot order ----------------------------------------------

    virtual bool IsReader() const = 0;
    /// The underlying stream's position.
    virtual std::int64_t Tell() = 0;
    /// Moves the underlying stream to `offset` bytes from its start.
    virtual void Seek(std::int64_t offset) = 0;
    /// `len` bytes of memory at `data`; in BigEndian the whole block is reversed as one.
    virtual void SerializeOrderBytes(std::uint8_t* data, std::int32_t len) = 0;
    /// The array's bytes with no count in front; its length says how many move (a reader
    /// fills the caller's pre-sized array).
    virtual void SerializeBytes(Platform::Bytes& v) = 0;
    virtual void SerializeInt8(std::int8_t& v) = 0;
    virtual void SerializeUInt8(std::uint8_t& v) = 0;
    /// One byte: 1 for true, 0 for false; a reader takes any non-zero byte as true.
    virtual void SerializeBool(bool& v) = 0;
    virtual void SerializeInt16(std::int16_t& v) = 0;
    virtual void SerializeUInt16(std::uint16_t& v) = 0;
    virtual void SerializeInt32(std::int32_t& v) = 0;
    virtual void SerializeUInt32(std::uint32_t& v) = 0;
    virtual void SerializeInt64(std::int64_t& v) = 0;
    virtual void SerializeUInt64(std::uint64_t& v) = 0;
    /// 1 to 5 bytes, seven payload bits each, least significant group first; a negative value
    /// takes five bytes. Unaffected by the byte order.
    virtual void Serialize7BitEncodedInt(std::int32_t& v) = 0;
    virtual void SerializeFloat(float& v) = 0;
    virtual void SerializeDouble(double& v) = 0;
    /// The 7-bit encoded count of encoded bytes, then the bytes. A missing or empty string is
    /// written as the count 0 and always reads back as missing.
    virtual void SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding) = 0;

protected:
    IDataStream() = default;

    /// A reader over data of known length names its source here, so that counts read from
    /// the data are checked against what remains before anything is allocated.
    void SetCountLimitSource(const Platform::Stream* source);
    /// Refuses a count read from the data: FormatError when negative, EndOfDataError when
    /// `count` elements of at least `minElementBytes` bytes each cannot fit into what remains
    /// of a source of known length.
    void CheckCount(std::int64_t count, std::size_t minElementBytes) const;

    EByteOrder m_ByteOrder = EByteOrder::LittleEndian;

private:
    const Platform::Stream* m_CountLimitSource = nullptr;
    const Platform::MemoryStream* m_CountLimitMemory = nullptr;
};
} // namespace DataStream::Core
