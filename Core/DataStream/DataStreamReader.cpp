#include "appbridge/DataStream/DataStreamReader.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/Stream.h"

namespace DataStream::Core
{
DataStreamReader::DataStreamReader(Platform::Stream& stream)
    : m_Stream(stream), m_Memory(dynamic_cast<Platform::MemoryStream*>(&stream))
{
    SetCountLimitSource(&stream);
    // The base compares this type with the object's final class, so a class derived from
    // DataStreamReader keeps its own ReadData in use.
    OfferMemoryFastPath(m_Memory, typeid(DataStreamReader));
}

DataStreamReader::~DataStreamReader() = default;

std::int64_t DataStreamReader::Tell()
{
    return m_Stream.Position();
}

void DataStreamReader::Seek(std::int64_t offset)
{
    m_Stream.SetPosition(offset);
}

void DataStreamReader::ReadData(Platform::Bytes& data, std::int32_t len)
{
    if (len < 0 || static_cast<std::size_t>(len) > data.size())
    {
        throw Platform::ArgumentOutOfRangeError("DataStreamReader.ReadData: length " + std::to_string(len) +
                                                " does not fit an array of " + std::to_string(data.size()));
    }
    const auto count = static_cast<std::size_t>(len);
    if (m_Memory != nullptr)
    {
        // Read reports a short count instead of raising, so the shortage is turned into the error
        // here.
        if (m_Memory->Read(data.data(), count) != count)
        {
            throw Platform::EndOfDataError("Unable to read beyond the end of the stream.");
        }
        return;
    }
    m_Stream.ReadExactly(Platform::MutableByteView(data.data(), count));
}
} // namespace DataStream::Core
