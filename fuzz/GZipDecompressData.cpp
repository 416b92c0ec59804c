// Any bytes as a gzip member: decoding gives bytes or raises IoError, never crashes, and
// gives the same outcome (the refusal included) as zlib's streaming decoder alone. The first
// two bytes choose the offset and the step size, so those paths are explored too.
#include "DecoderAgreement.h"
#include "appbridge/Utils/CompressionUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
    {
        return 0;
    }
    const std::int32_t offset = static_cast<std::int8_t>(data[0]) % 8;
    const std::int32_t buffSize = data[1] % 4 == 0 ? 0 : data[1];
    const Platform::ByteView bytes(data + 2, size - 2);

    const auto library =
        FuzzSupport::Outcome([&] { return CompressionUtils::GZipDecompressData(bytes, offset, buffSize); });
    const Platform::ByteView skipped =
        offset >= 1 ? (static_cast<std::size_t>(offset) >= bytes.size() ? Platform::ByteView{}
                                                                        : bytes.subspan(offset))
                    : bytes;
    FuzzSupport::CheckDecodersAgree(library, skipped, Platform::DeflateWrapper::Gzip,
                                    buffSize >= 1 ? static_cast<std::size_t>(buffSize)
                                                  : Platform::Deflate::kDefaultChunkSize);
    return 0;
}
