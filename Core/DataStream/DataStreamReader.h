// The concrete reader: decodes records from a platform byte stream (memory or file), starting
// at the stream's current position. It does not own the stream and never closes it.
// Reading past the end of the data raises EndOfDataError. Not thread-safe.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IDataStreamReader.h"

namespace Platform
{
class Stream;
class MemoryStream;
} // namespace Platform

namespace DataStream::Core
{
class APPBRIDGE_API DataStreamReader : public IDataStreamReader
{
public:
    explicit DataStreamReader(Platform::Stream& stream);
    ~DataStreamReader() override;

    std::int64_t Tell() override;
    void Seek(std::int64_t offset) override;

    using IDataStreamReader::ReadData;
    /// Reads exactly `len` bytes into data[0 .. len), or raises EndOfDataError.
    void ReadData(Platform::Bytes& data, std::int32_t len) override;

protected:
    Platform::Stream& m_Stream;

private:
    // Set when m_Stream is a memory stream: its reads are then made without virtual calls.
    Platform::MemoryStream* m_Memory;
};
} // namespace DataStream::Core
