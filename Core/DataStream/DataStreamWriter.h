// The concrete writer: encodes records into a platform byte stream (memory or file) at the
// stream's current position. It does not own the stream: it never closes or flushes it.
// Not thread-safe.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IDataStreamWriter.h"

namespace Platform
{
class Stream;
class MemoryStream;
} // namespace Platform

namespace DataStream::Core
{
class APPBRIDGE_API DataStreamWriter : public IDataStreamWriter
{
public:
    explicit DataStreamWriter(Platform::Stream& stream);
    ~DataStreamWriter() override;

    std::int64_t Tell() override;
    void Seek(std::int64_t offset) override;

    using IDataStreamWriter::WriteData;
    /// One write of data[0 .. len) to the stream.
    void WriteData(const Platform::Bytes& data, std::int32_t len) override;

protected:
    Platform::Stream& m_Stream;

private:
    // Set when m_Stream is a memory stream: its writes are then made without virtual calls.
    Platform::MemoryStream* m_Memory;
};
} // namespace DataStream::Core
