// The deflate codec (RFC 1951) with the two wrappers the resource files use: a gzip member
// (RFC 1952) or no wrapper at all. Compression uses zlib with its default parameters, so what
// is written matches the packaging tools bit for bit. Decompression runs the project's own
// single-pass decoder, which refuses every stream zlib refuses, into a result grown in steps
// inside a reservation (for gzip, the size the trailer gives). Anything it does not decode
// to the end (corrupt, cut short, a gzip trailer that does not match) is decoded again by
// zlib, which decides: what zlib refuses is refused with zlib's message, and input that ends
// early gives what zlib decoded up to there.
// Memory: the output plus at most one growth step (256 KiB) and a few KiB of tables; when the
// first reservation proves too small it is renewed once from the ratio seen so far, which
// copies what was decoded (at most a few hundred KiB when the ratio holds). For zlib
// (corrupt or cut-short input) the output plus one growth step of a few MiB as long as the
// ratio stays ordinary (16:1). No buffers are kept between calls.
// Thread-safe: no shared state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstddef>
#include <cstdint>

namespace Platform
{
enum class DeflateWrapper : std::int32_t
{
    Gzip = 0, ///< one gzip member: header, deflate data, CRC-32 and length trailer
    Raw = 1,  ///< bare deflate data
};

class APPBRIDGE_PLATFORM_API Deflate
{
public:
    Deflate() = delete;

    /// The default chunk size of stream copies (that of the platform's stream CopyTo).
    static constexpr std::size_t kDefaultChunkSize = 81920;

    /// Compresses `data` in one write with zlib level -1 (6), a 32 KiB window, memory level 8
    /// and the default strategy; a gzip header carries no name, comment or time. No input
    /// gives no output at all (not an empty block, not a bare header).
    static Bytes Compress(ByteView data, DeflateWrapper wrapper);

    /// Decodes the first stream of `wrapper`'s kind at the start of `data`; bytes behind it
    /// are ignored. Input that ends before the stream does gives what was decoded up to
    /// there. Corrupt data (a bad block, another wrapper, a trailer that does not match)
    /// raises IoError with zlib's message. `chunkSize` (1 or more) is the output step of
    /// the streaming decoder and never changes the result.
    static Bytes Decompress(ByteView data, DeflateWrapper wrapper, std::size_t chunkSize = kDefaultChunkSize);

    /// Decompress of raw deflate data stored XORed with a repeating key (byte i with key byte
    /// i modulo the key length), as though it had been descrambled first; `data` is left as
    /// it is. For a key of a power-of-two length up to 256 the data is read through the key
    /// and never copied, unless it is corrupt or cut short: zlib then decides on a
    /// descrambled copy.
    static Bytes DecompressRawXored(ByteView data, ByteView repeatingXorKey);

    /// The same through zlib's streaming decoder alone, writing `chunkSize` bytes per step.
    static Bytes DecompressStreaming(ByteView data, DeflateWrapper wrapper,
                                     std::size_t chunkSize = kDefaultChunkSize);
};
} // namespace Platform
