/*
 * Chains CRC-32 through libdeflate.
 */
#include "appbridge/Platform/Codec/Crc32.h"

#include <libdeflate.h>

namespace Platform
{
std::uint32_t Crc32::Update(std::uint32_t crc, ByteView bytes) noexcept
{
    // For a null buffer libdeflate returns 0, which would lose crc.
    if (bytes.empty())
    {
        return crc;
    }
    return libdeflate_crc32(crc, bytes.data(), bytes.size());
}
} // namespace Platform
