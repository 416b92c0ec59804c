/*
 * Writes raw bytes to a stream it refers to but doesn't own. Position queries and seeks go
 * straight to that stream. A block write first checks its length against the array, then goes
 * through whichever pointer the constructor found; both lead to the same stream object, so the
 * position is shared.
 */
#include "appbridge/DataStream/DataStreamWriter.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/Stream.h"

namespace DataStream::Core
{
DataStreamWriter::DataStreamWriter(Platform::Stream& stream)
    : m_Stream(stream), m_Memory(dynamic_cast<Platform::MemoryStream*>(&stream))
{
    // The exact class is named so that an object of a derived class fails the type comparison made
    // on first use and keeps the general path, where its overrides run.
    OfferMemoryFastPath(m_Memory, typeid(DataStreamWriter));
}

DataStreamWriter::~DataStreamWriter() = default;

std::int64_t DataStreamWriter::Tell()
{
    return m_Stream.Position();
}

void DataStreamWriter::Seek(std::int64_t offset)
{
    m_Stream.SetPosition(offset);
}

void DataStreamWriter::WriteData(const Platform::Bytes& data, std::int32_t len)
{
    if (len < 0 || static_cast<std::size_t>(len) > data.size())
    {
        throw Platform::ArgumentOutOfRangeError("DataStreamWriter.WriteData: length " + std::to_string(len) +
                                                " does not fit an array of " + std::to_string(data.size()));
    }
    if (m_Memory != nullptr)
    {
        m_Memory->Write(data.data(), static_cast<std::size_t>(len));
        return;
    }
    m_Stream.Write(data.data(), static_cast<std::size_t>(len));
}
} // namespace DataStream::Core
