// CRC-32 checksums (the ISO-HDLC CRC of zlib, gzip and PNG) of byte arrays, texts and colour
// arrays, and their hexadecimal rendering.
// Thread-safe: the lookup table is built during static initialisation and only read after.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Math/Color.h"
#include "appbridge/Platform/Types.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class APPBRIDGE_API CRCUtils
{
public:
    CRCUtils() = delete;

    /// The lookup table of the reflected polynomial 0xEDB88320: entry n is n after eight
    /// steps of "shift right by one; XOR with the polynomial if a 1 was shifted out".
    static const std::array<std::uint32_t, 256> sCrcTable;

    /// CRC-32 of all bytes, in index order; 0 for no bytes.
    static std::uint32_t GetCRC32(Platform::ByteView bytes);
    /// CRC-32 of the UTF-8 bytes of `str` (no byte-order mark, no terminator).
    static std::uint32_t GetCRC32(std::string_view str);
    /// CRC-32 over the engine's 8-bit conversion of each colour, red, green, blue, alpha,
    /// run as one register over the whole array; 0 for an empty array.
    static std::uint32_t GetColorsCRC32(std::span<const Platform::Color> colors);
    /// GetCRC32(data) as upper-case hexadecimal digits without prefix or leading zeros.
    static std::string GetCRC32String(Platform::ByteView data);
};
