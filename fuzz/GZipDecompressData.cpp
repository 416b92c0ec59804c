// Any bytes as a gzip member: decoding gives bytes or raises IoError, never crashes, and the
// whole-buffer decoder agrees with zlib's streaming decoder. The first two bytes choose the
// offset and the step size, so those paths are explored too.
#include "DecoderAgreement.h"
#include "Utils/CompressionUtils.h"

#include "Platform/Codec/Deflate.h"
#include "Platform/Errors.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    const std::int32_t offset = static_cast<std::int8_t>(data[0]) % 8;
    const std::int32_t buffSize = data[1] % 4 == 0 ? 0 : data[1];
    const Platform::ByteView bytes(data + 2, size - 2);

    std::optional<Platform::Bytes> whole;
    try
    {
        whole = CompressionUtils::GZipDecompressData(bytes, offset, buffSize);
    }
    catch (const Platform::IoError&)
    {
    }

    const Platform::ByteView skipped =
        offset >= 1 ? (static_cast<std::size_t>(offset) >= bytes.size() ? Platform::ByteView{} : bytes.subspan(offset))
                    : bytes;
    std::optional<Platform::Bytes> streamed;
    try
    {
        streamed = Platform::Deflate::DecompressStreaming(skipped, Platform::DeflateWrapper::Gzip,
                                                          buffSize >= 1 ? buffSize : 81920);
    }
    catch (const Platform::IoError&)
    {
    }
    FuzzSupport::CheckDecodersAgree(whole, streamed);
    return 0;
}
