// Any bytes as a raw deflate stream: decoding gives bytes or raises IoError, never crashes,
// and gives the same outcome (the refusal included) as zlib's streaming decoder alone.
#include "DecoderAgreement.h"
#include "appbridge/Utils/CompressionUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Platform::ByteView bytes(data, size);
    const auto library = FuzzSupport::Outcome([&] { return CompressionUtils::ZipDecompressData(bytes); });
    FuzzSupport::CheckDecodersAgree(library, bytes, Platform::DeflateWrapper::Raw,
                                    Platform::Deflate::kDefaultChunkSize);
    return 0;
}
