#include "appbridge/Utils/CompressionUtils.h"

#include "appbridge/Platform/Codec/Deflate.h"

Platform::Bytes CompressionUtils::GZipCompressData(Platform::ByteView data)
{
    return Platform::Deflate::Compress(data, Platform::DeflateWrapper::Gzip);
}

Platform::Bytes CompressionUtils::GZipDecompressData(Platform::ByteView compressedData, std::int32_t offset,
                                                     std::int32_t buffSize)
{
    Platform::ByteView input = compressedData;
    if (offset >= 1)
    {
        const auto skip = static_cast<std::size_t>(offset);
        // subspan with a start past the end is undefined, so such an offset becomes an empty view.
        // With 10 bytes, offset 4 decodes the last 6 and offset 12 decodes nothing.
        input = skip >= input.size() ? Platform::ByteView{} : input.subspan(skip);
    }
    const std::size_t chunk =
        buffSize >= 1 ? static_cast<std::size_t>(buffSize) : Platform::Deflate::kDefaultChunkSize;
    return Platform::Deflate::Decompress(input, Platform::DeflateWrapper::Gzip, chunk);
}

Platform::Bytes CompressionUtils::ZipCompressData(Platform::ByteView data)
{
    return Platform::Deflate::Compress(data, Platform::DeflateWrapper::Raw);
}

Platform::Bytes CompressionUtils::ZipDecompressData(Platform::ByteView compressedData)
{
    return Platform::Deflate::Decompress(compressedData, Platform::DeflateWrapper::Raw);
}
