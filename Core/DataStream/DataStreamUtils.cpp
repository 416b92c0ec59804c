#include "appbridge/DataStream/DataStreamUtils.h"

#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Utils/CRCUtils.h"

namespace DataStream::Core
{
namespace
{
/// Closes the stream on every way out, as the copies and comparisons promise.
struct CloseOnExit
{
    Platform::Stream& stream;
    ~CloseOnExit() { stream.Close(); }
};
} // namespace

Platform::Bytes DataStreamUtils::WriteToBytes(IData& record)
{
    Platform::MemoryStream stream;
    // Declared after the stream, so it is destroyed first and closes a stream that still exists.
    // The returned bytes are taken before that happens.
    CloseOnExit closer{stream};
    DataStreamWriter writer(stream);
    record.Serialize(writer);
    return stream.TakeBytes();
}

void DataStreamUtils::ReadFromBytes(IData& record, const Platform::Bytes& bytes)
{
    Platform::MemoryStream stream(Platform::ByteView(bytes), false);
    CloseOnExit closer{stream};
    DataStreamReader reader(stream);
    record.Serialize(reader);
}

bool DataStreamUtils::DataEquals(IClassData* t1, IClassData* t2)
{
    if (t1 == t2)
    {
        return true;
    }
    // Two nulls were answered above, so exactly one is null here.
    if (t1 == nullptr || t2 == nullptr)
    {
        return false;
    }
    const std::uint32_t crc1 = CRCUtils::GetCRC32(Platform::ByteView(WriteToBytes(*t1)));
    const std::uint32_t crc2 = CRCUtils::GetCRC32(Platform::ByteView(WriteToBytes(*t2)));
    return crc1 == crc2;
}
} // namespace DataStream::Core
