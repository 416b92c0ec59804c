// The writing half of the serializer: encodes every primitive into raw data that a concrete
// writer moves out through WriteData(array, len). Values pass through the scratch buffer
// m_DataCache, which starts at 8 bytes and only grows (to the largest block written so far),
// except on the direct memory path of a plain DataStreamWriter (see IDataStream).
// Not thread-safe: one thread at a time per writer.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IDataStream.h"

namespace DataStream::Core
{
class APPBRIDGE_API IDataStreamWriter : public IDataStream
{
public:
    ~IDataStreamWriter() override;

    bool IsReader() const override { return false; }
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
    void Serialize7BitEncodedInt(std::int32_t& v) override;
    void SerializeFloat(float& v) override;
    void SerializeDouble(double& v) override;
    void SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding) override;

    /// Copies the `len` bytes at `data` into the scratch buffer and writes them; no byte order applied.
    virtual void WriteData(const std::uint8_t* data, std::int32_t len);
    /// Writes data[0 .. len) to the destination. Here it does nothing; a concrete writer overrides it.
    virtual void WriteData(const Platform::Bytes& data, std::int32_t len);

    /// The scratch buffer holding the `len` bytes at `data` in the stream's byte order.
    const Platform::Bytes& ToByteOrder(const std::uint8_t* data, std::int32_t len);

protected:
    IDataStreamWriter();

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
    template <class T> void WritePrimitive(const T& v);
    /// One byte through the direct memory path or WriteData.
    void WriteByte(std::uint8_t byte);
};
} // namespace DataStream::Core
