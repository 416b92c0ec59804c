// Helpers of the data-stream tests: run one routine on a writer over a memory stream and
// get the bytes, or run it on a reader over given bytes.
#pragma once

#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <initializer_list>

namespace DataStreamTests
{
using DataStream::Core::DataStreamReader;
using DataStream::Core::DataStreamWriter;
using DataStream::Core::IDataStream;
using Order = IDataStream::EByteOrder;

inline Platform::Bytes B(std::initializer_list<int> values)
{
    Platform::Bytes bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

template <class Routine> Platform::Bytes WriteWith(Routine&& routine, Order order = Order::LittleEndian)
{
    Platform::MemoryStream stream;
    DataStreamWriter writer(stream);
    writer.SetByteOrder(order);
    routine(static_cast<IDataStream&>(writer));
    return stream.ToArray();
}

/// Runs the routine on a reader over `bytes` and returns how many bytes it consumed.
template <class Routine>
std::int64_t ReadWith(const Platform::Bytes& bytes, Routine&& routine, Order order = Order::LittleEndian)
{
    Platform::MemoryStream stream(bytes, false);
    DataStreamReader reader(stream);
    reader.SetByteOrder(order);
    routine(static_cast<IDataStream&>(reader));
    return stream.Position();
}

inline const Order kBothOrders[] = {Order::LittleEndian, Order::BigEndian};
} // namespace DataStreamTests
