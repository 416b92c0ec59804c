#include "EncodedFileCheck.h"

#include "appbridge/Utils/FileUtils.h"

#include <cstring>
#include <zlib.h>

namespace Inspect
{
namespace
{
enum class BodyState
{
    Complete,
    CutShort,
    Corrupt,
};

// Inflates the unscrambled body into a scratch buffer, only to see how the stream ends.
BodyState InflateBody(Platform::ByteView body)
{
    z_stream stream{};
    // Negative window bits tell zlib to expect raw deflate, without a zlib header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return BodyState::Corrupt;
    stream.next_in = const_cast<Bytef*>(body.data());
    stream.avail_in = static_cast<uInt>(body.size());
    Bytef scratch[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK)
    {
        // The output is thrown away, so each round starts again at the front of the buffer. A body
        // that inflates to 102400 bytes takes a round of 65536 and one of 36864.
        stream.next_out = scratch;
        stream.avail_out = sizeof scratch;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the input ran out before the stream's end
    }
    inflateEnd(&stream);
    if (result == Z_STREAM_END)
        return BodyState::Complete;
    return result == Z_BUF_ERROR || result == Z_OK ? BodyState::CutShort : BodyState::Corrupt;
}
} // namespace

std::string EncodedFileFault(Platform::ByteView data, std::int16_t minVersion, std::int16_t maxVersion,
                             const EncryptionUtils::XOR& scrambler, std::int32_t seed)
{
    static constexpr std::uint8_t kKey[8] = {0x72, 0x6F, 0x6E, 0x78, 0, 0, 0, 0};
    const auto headerLength = static_cast<std::size_t>(FileUtils::kFileHeaderLength);
    if (data.size() < headerLength)
        return "shorter than the 10-byte header";
    if (std::memcmp(data.data(), kKey, sizeof kKey) != 0)
        return "no \"ronx\" file key";
    // The version is stored low byte first: 0xB6 0x01 gives 0x01B6, which is 438.
    const auto version = static_cast<std::int16_t>(data[8] | (data[9] << 8));
    if (version < minVersion || version > maxVersion)
        return "version " + std::to_string(version) + " is outside " + std::to_string(minVersion) + ":" +
               std::to_string(maxVersion);
    if (data.size() == headerLength)
        return "a header without body";
    // Copied because the caller's bytes are a read-only view.
    Platform::Bytes body(data.begin() + static_cast<std::ptrdiff_t>(headerLength), data.end());
    scrambler.D(body);
    switch (InflateBody(body))
    {
    case BodyState::Complete:
        return {};
    case BodyState::CutShort:
        return "the body is cut short (its deflate stream does not end)";
    case BodyState::Corrupt:
        break;
    }
    return "the body does not decode with seed " + std::to_string(seed) +
           ": the scrambler key does not match the seed the file was written with, or the data is corrupt";
}
} // namespace Inspect
