// The 7-bit encoded 32-bit integer decoded straight from bytes in memory: shared by the
// reader's memory path and by decoders that walk a payload of known layout themselves, so
// that both accept and refuse exactly the same bytes.
// Thread-safe: pure functions.
#pragma once

#include "appbridge/Platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace DataStream::Core
{
enum class SevenBitDecode
{
    Ok,        ///< a value was decoded
    Truncated, ///< the bytes end inside the value
    TooLong,   ///< a fifth byte with its top bit set: corrupt data
};

/// Decodes the integer at the start of `bytes`: one to five bytes, seven payload bits each,
/// least significant group first. `length` is set to the bytes a reader consumes in each
/// outcome: the value's length, all of `bytes` when truncated, five when too long.
inline SevenBitDecode Decode7BitEncodedInt(Platform::ByteView bytes, std::size_t& length, std::int32_t& value)
{
    // Most counts and sizes fit one byte.
    if (!bytes.empty() && bytes[0] < 0x80)
    {
        length = 1;
        value = bytes[0];
        return SevenBitDecode::Ok;
    }
    std::uint32_t result = 0;
    for (std::size_t i = 0; i < 5; ++i)
    {
        if (i == bytes.size())
        {
            length = bytes.size();
            return SevenBitDecode::Truncated;
        }
        const std::uint8_t byte = bytes[i];
        result |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
        {
            length = i + 1;
            value = static_cast<std::int32_t>(result);
            return SevenBitDecode::Ok;
        }
    }
    length = 5;
    return SevenBitDecode::TooLong;
}
} // namespace DataStream::Core
