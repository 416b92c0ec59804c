#include "Platform/Codec/Deflate.h"

#include "Platform/Errors.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>

namespace Platform
{
namespace
{
constexpr int kGzipWindowBits = 31; // 15 (32 KiB) + 16: gzip wrapper
constexpr int kRawWindowBits = -15; // 32 KiB, no wrapper
constexpr int kMemoryLevel = 8;

// Deflate cannot expand more than 1032:1; a buffer this large that still overflows means the
// data is not a valid stream, and the streaming decoder decides what to report.
constexpr std::size_t kMaxDeflateRatio = 1032;
// The gzip trailer's stated length is taken as the first buffer size only up to this ratio.
constexpr std::size_t kMaxTrailerGuessRatio = 64;
// Scratch kept by a thread between calls; larger buffers are released after the call.
constexpr std::size_t kMaxRetainedScratch = std::size_t{64} << 20;

int WindowBits(DeflateWrapper wrapper)
{
    return wrapper == DeflateWrapper::Gzip ? kGzipWindowBits : kRawWindowBits;
}

std::string ZlibMessage(const z_stream& stream, int code, const char* fallback)
{
    if (stream.msg != nullptr)
    {
        return stream.msg;
    }
    return std::string(fallback) + " (zlib " + std::to_string(code) + ")";
}

// Feeds at most UINT_MAX bytes at a time: zlib counts its input in 32 bits.
void Refill(z_stream& stream, const std::uint8_t*& next, std::size_t& left)
{
    const std::size_t piece = std::min<std::size_t>(left, UINT_MAX);
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = static_cast<uInt>(piece);
    next += piece;
    left -= piece;
}

struct ThreadScratch
{
    libdeflate_decompressor* decompressor = nullptr;
    std::unique_ptr<std::uint8_t[]> buffer;
    std::size_t capacity = 0;

    ~ThreadScratch()
    {
        if (decompressor != nullptr)
        {
            libdeflate_free_decompressor(decompressor);
        }
    }

    libdeflate_decompressor* Decompressor()
    {
        if (decompressor == nullptr)
        {
            decompressor = libdeflate_alloc_decompressor();
            if (decompressor == nullptr)
            {
                throw std::bad_alloc();
            }
        }
        return decompressor;
    }

    void Reserve(std::size_t size)
    {
        if (size > capacity)
        {
            buffer.reset(new std::uint8_t[size]);
            capacity = size;
        }
    }

    void Trim()
    {
        if (capacity > kMaxRetainedScratch)
        {
            buffer.reset();
            capacity = 0;
        }
    }
};

thread_local ThreadScratch t_Scratch;

bool GzipHeaderHasCrc(ByteView data)
{
    // zlib checks a header CRC (flag bit 1) and libdeflate skips it: leave such members to zlib.
    return data.size() >= 4 && (data[3] & 0x02) != 0;
}

// The libdeflate fast path. Returns false when zlib has to decide (truncated or corrupt data).
bool TryDecompressWhole(ByteView data, DeflateWrapper wrapper, Bytes& result)
{
    const std::size_t maxOutput = data.size() * kMaxDeflateRatio + 1024;
    std::size_t guess = std::max<std::size_t>(data.size() * 4, 64 * 1024);
    if (wrapper == DeflateWrapper::Gzip && data.size() >= 18)
    {
        // The trailer's length field is a good first guess when the member fills the array.
        const std::size_t tail = data.size() - 4;
        const std::size_t stated = static_cast<std::size_t>(data[tail]) | (static_cast<std::size_t>(data[tail + 1]) << 8) |
                                   (static_cast<std::size_t>(data[tail + 2]) << 16) |
                                   (static_cast<std::size_t>(data[tail + 3]) << 24);
        // Capped: the field is outside data, and a lie must not reserve a huge buffer.
        if (stated > guess && stated <= std::min(maxOutput, data.size() * kMaxTrailerGuessRatio))
        {
            guess = stated;
        }
    }
    guess = std::min(std::max(guess, t_Scratch.capacity), std::max(maxOutput, t_Scratch.capacity));

    libdeflate_decompressor* decompressor = t_Scratch.Decompressor();
    for (;;)
    {
        t_Scratch.Reserve(guess);
        std::size_t produced = 0;
        std::size_t consumed = 0;
        const libdeflate_result status =
            wrapper == DeflateWrapper::Gzip
                ? libdeflate_gzip_decompress_ex(decompressor, data.data(), data.size(), t_Scratch.buffer.get(),
                                                t_Scratch.capacity, &consumed, &produced)
                : libdeflate_deflate_decompress_ex(decompressor, data.data(), data.size(), t_Scratch.buffer.get(),
                                                   t_Scratch.capacity, &consumed, &produced);
        if (status == LIBDEFLATE_SUCCESS)
        {
            result.assign(t_Scratch.buffer.get(), t_Scratch.buffer.get() + produced);
            t_Scratch.Trim();
            return true;
        }
        if (status != LIBDEFLATE_INSUFFICIENT_SPACE || t_Scratch.capacity >= maxOutput)
        {
            t_Scratch.Trim();
            return false;
        }
        guess = std::min(t_Scratch.capacity * 4, maxOutput);
    }
}
} // namespace

Bytes Deflate::Compress(ByteView data, DeflateWrapper wrapper)
{
    if (data.empty())
    {
        return {};
    }
    z_stream stream{};
    int code = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, WindowBits(wrapper), kMemoryLevel,
                            Z_DEFAULT_STRATEGY);
    if (code == Z_MEM_ERROR)
    {
        throw std::bad_alloc();
    }
    if (code != Z_OK)
    {
        throw IoError("Deflate.Compress: " + ZlibMessage(stream, code, "cannot start the encoder"));
    }
    struct EndDeflate
    {
        z_stream& stream;
        ~EndDeflate() { deflateEnd(&stream); }
    } end{stream};

    // The bound holds the whole stream, so one Z_FINISH pass normally completes it; the
    // loop only guards inputs above zlib's 32-bit counters.
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[bound]);
    std::size_t written = 0;
    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    Refill(stream, next, left);
    for (;;)
    {
        const std::size_t room = std::min<std::size_t>(bound - written, UINT_MAX);
        stream.next_out = buffer.get() + written;
        stream.avail_out = static_cast<uInt>(room);
        code = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        written += room - stream.avail_out;
        if (code == Z_STREAM_END)
        {
            break;
        }
        if (code != Z_OK && code != Z_BUF_ERROR)
        {
            throw IoError("Deflate.Compress: " + ZlibMessage(stream, code, "encoder failed"));
        }
        if (stream.avail_in == 0 && left > 0)
        {
            Refill(stream, next, left);
        }
        if (written == bound)
        {
            throw IoError("Deflate.Compress: output exceeds the deflate bound");
        }
    }
    return Bytes(buffer.get(), buffer.get() + written);
}

Bytes Deflate::Decompress(ByteView data, DeflateWrapper wrapper, std::size_t chunkSize)
{
    if (data.empty())
    {
        return {};
    }
    if (wrapper != DeflateWrapper::Gzip || !GzipHeaderHasCrc(data))
    {
        Bytes result;
        if (TryDecompressWhole(data, wrapper, result))
        {
            return result;
        }
    }
    return DecompressStreaming(data, wrapper, chunkSize);
}

Bytes Deflate::DecompressStreaming(ByteView data, DeflateWrapper wrapper, std::size_t chunkSize)
{
    if (chunkSize == 0)
    {
        chunkSize = kDefaultChunkSize;
    }
    chunkSize = std::min<std::size_t>(chunkSize, UINT_MAX);
    Bytes output;
    if (data.empty())
    {
        return output;
    }
    z_stream stream{};
    int code = inflateInit2(&stream, WindowBits(wrapper));
    if (code == Z_MEM_ERROR)
    {
        throw std::bad_alloc();
    }
    if (code != Z_OK)
    {
        throw IoError("Deflate.Decompress: " + ZlibMessage(stream, code, "cannot start the decoder"));
    }
    struct EndInflate
    {
        z_stream& stream;
        ~EndInflate() { inflateEnd(&stream); }
    } end{stream};

    const std::uint8_t* next = data.data();
    std::size_t left = data.size();
    Refill(stream, next, left);
    std::size_t size = 0;
    for (;;)
    {
        if (output.size() - size < chunkSize)
        {
            output.resize(std::max(size + chunkSize, output.size() * 2));
        }
        stream.next_out = output.data() + size;
        stream.avail_out = static_cast<uInt>(chunkSize);
        code = inflate(&stream, Z_NO_FLUSH);
        size += chunkSize - stream.avail_out;
        if (code == Z_STREAM_END)
        {
            break; // bytes behind the first stream are not read
        }
        if (code == Z_NEED_DICT || code == Z_DATA_ERROR)
        {
            throw IoError("Deflate.Decompress: " + ZlibMessage(stream, code, "corrupt data"));
        }
        if (code == Z_MEM_ERROR)
        {
            throw std::bad_alloc();
        }
        if (stream.avail_in == 0)
        {
            if (left == 0)
            {
                if (stream.avail_out != 0 || code == Z_BUF_ERROR)
                {
                    break; // the input ended before the stream: keep what was decoded
                }
                continue; // the output step was full: zlib may still hold decoded bytes
            }
            Refill(stream, next, left);
        }
    }
    output.resize(size);
    return output;
}
} // namespace Platform
