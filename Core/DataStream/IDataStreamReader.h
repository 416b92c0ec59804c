// The reading half of the serializer: decodes every primitive from raw data that a concrete
// reader supplies through ReadData(array, len). Values pass through the scratch buffer
// m_DataCache, which starts at 8 bytes and only grows (to the largest block read so far),
// except on the direct memory path of a plain DataStreamReader (see IDataStream).
// Not thread-safe: one thread at a time per reader.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IDataStream.h"

namespace DataStream::Core
{
class APPBRIDGE_API IDataStreamReader : public IDataStream
{
public:
    ~IDataStreamReader() override;

    bool IsReader() const override { return true; }
    void SerializeOrderBytes(std::uint8_t* data, std::int32_t len) override;
    void SerializeBytes(Platform::Bytes& v) override;
    void SerializeInt8(std::int8_t& v) override;
    void SerializeUInt8(std::uint8_t& v) override;
    void SerializeBool(bool& v) override;
    void SerializeInt16(std::int16_t& v) override;
    void SerializeUInt16(std::uint16_t& v) override;
    void SerializeInt32(std::int32_t& v) override;
    void SerializeUInt32(std::uint32_t& v) override;
    void SerializeInt64(std::int64_t& v) override;
    void SerializeUInt64(std::uint64_t& v) override;
    /// A fifth byte with its top bit set is corrupt data (FormatError).
    void Serialize7BitEncodedInt(std::int32_t& v) override;
    void SerializeFloat(float& v) override;
    void SerializeDouble(double& v) override;
    /// A count larger than what remains of a source of known length raises EndOfDataError
    /// before anything is allocated.
    void SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding) override;

    /// Fills `len` bytes at `data` through the scratch buffer; no byte order applied.
    virtual void ReadData(std::uint8_t* data, std::int32_t len);
    /// Fills data[0 .. len) from the source. Here it does nothing; a concrete reader overrides it.
    virtual void ReadData(Platform::Bytes& data, std::int32_t len);

    /// Reverses the `len` bytes at `data` in place when the stream is BigEndian and len >= 2.
    void FromByteOrder(std::uint8_t* data, std::int32_t len) const;

protected:
    IDataStreamReader();

    /// Grows (never shrinks) the scratch buffer to at least `len` bytes.
    void EnsureDataCache(std::int32_t len)
    {
        if (len < 0 || m_DataCache.size() < static_cast<std::size_t>(len))
        {
            GrowDataCache(len);
        }
    }

    Platform::Bytes m_DataCache;

private:
    void GrowDataCache(std::int32_t len);
    /// `count` bytes read into a new array through ReadData(array, len).
    Platform::Bytes ReadCountedBytes(std::size_t count);
    template <class T> void ReadPrimitive(T& v);
};
} // namespace DataStream::Core
