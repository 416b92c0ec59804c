// CRC-32 of ISO-HDLC (the checksum of zlib, gzip and PNG: reflected polynomial 0xEDB88320,
// register preset and final XOR 0xFFFFFFFF), computed with the carry-less multiply
// instructions of the processor where it has them.
// Thread-safe: pure function.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Crc32
{
public:
    Crc32() = delete;

    /// Continues the checksum `crc` (0 to start) over `bytes` and returns the new checksum.
    /// Chaining calls over consecutive pieces gives the checksum of the whole.
    static std::uint32_t Update(std::uint32_t crc, ByteView bytes) noexcept;
};
} // namespace Platform
