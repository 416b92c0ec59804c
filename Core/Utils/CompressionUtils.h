// Whole-array deflate compression: a gzip member (the GZip operations) or a bare deflate
// stream without any archive structure (the Zip operations), with zlib's default parameters,
// so that what is written here reads back in the packaging tools and in any standard reader.
// Thread-safe: pure functions.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>

class APPBRIDGE_API CompressionUtils
{
public:
    CompressionUtils() = delete;

    /// One gzip member holding `data`; an empty array for empty input.
    static Platform::Bytes GZipCompressData(Platform::ByteView data);
    /// The content of the gzip member that starts at `offset` (0 or less: at the start; at or
    /// past the end: empty result). `buffSize` (1 or more; else the default copy size) is the
    /// decoding step and never changes the result. Bytes behind the member are ignored;
    /// a member cut short gives what was decoded; corrupt data raises IoError.
    static Platform::Bytes GZipDecompressData(Platform::ByteView compressedData, std::int32_t offset,
                                              std::int32_t buffSize);
    /// A raw deflate stream holding `data`; an empty array for empty input.
    static Platform::Bytes ZipCompressData(Platform::ByteView data);
    /// The content of the raw deflate stream at the start of `compressedData`, with the same
    /// rules for trailing bytes, truncation and corruption as GZipDecompressData.
    static Platform::Bytes ZipDecompressData(Platform::ByteView compressedData);
};
