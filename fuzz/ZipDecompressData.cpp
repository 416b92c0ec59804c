// Any bytes as a raw deflate stream: decoding gives bytes or raises IoError, never crashes,
// and the whole-buffer decoder agrees with zlib's streaming decoder wherever
// both decode.
#include "DecoderAgreement.h"
#include "Utils/CompressionUtils.h"

#include "Platform/Codec/Deflate.h"
#include "Platform/Errors.h"

#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Platform::ByteView bytes(data, size);
    std::optional<Platform::Bytes> whole;
    try
    {
        whole = CompressionUtils::ZipDecompressData(bytes);
    }
    catch (const Platform::IoError&)
    {
    }
    std::optional<Platform::Bytes> streamed;
    try
    {
        streamed = Platform::Deflate::DecompressStreaming(bytes, Platform::DeflateWrapper::Raw);
    }
    catch (const Platform::IoError&)
    {
    }
    FuzzSupport::CheckDecodersAgree(whole, streamed);
    return 0;
}
