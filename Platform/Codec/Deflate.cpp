#include "appbridge/Platform/Codec/Deflate.h"

#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Codec/Inflate.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <zlib.h>

namespace Platform
{
namespace
{
constexpr int kGzipWindowBits = 31; // 15 (32 KiB) + 16: gzip wrapper
constexpr int kRawWindowBits = -15; // 32 KiB, no wrapper
constexpr int kMemoryLevel = 8;

// zlib decodes only streams that are corrupt or cut short (everything else takes the fast
// path), so its result reserves address space for ordinary ratios only: up to this many
// times the input, plus the slack. Only what is decoded is ever touched; beyond the
// reservation the result grows geometrically. (Reserving for deflate's worst case, 1032:1,
// would make a few kilobytes of input ask for megabytes of address space.)
constexpr std::size_t kReservedRatio = 16;
constexpr std::size_t kReserveSlack = std::size_t{1} << 20;
constexpr std::size_t kMaxReservation = std::size_t{4} << 30;
// zlib's result is made valid (zero-filled) in steps between these bounds just ahead of
// the decoder, so the memory beyond the decoded bytes is at most one step.
constexpr std::size_t kMinOutputStep = std::size_t{64} << 10;
constexpr std::size_t kMaxOutputStep = std::size_t{4} << 20;
// The fast decoder's first reservation for raw data: enough for ordinary text at 3:1 and
// little more, so the result is about the size of the output; the decoder renews it early
// from the ratio it sees when it is too small.
constexpr std::size_t kFirstReservationRatio = 4;
constexpr std::size_t kFirstReservationSlack = std::size_t{64} << 10;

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

std::size_t OutputReservation(std::size_t inputSize)
{
    if (inputSize > (kMaxReservation - kReserveSlack) / kReservedRatio)
    {
        return kMaxReservation;
    }
    return inputSize * kReservedRatio + kReserveSlack;
}

// Where the deflate data of a gzip member starts, or 0 when zlib should read the header
// (a header CRC, reserved flags, or a header that is cut short or not gzip at all).
std::size_t GzipDeflateStart(ByteView data)
{
    // A header CRC (0x02) is left to zlib, which checks it.
    constexpr std::uint8_t kText = 0x01, kExtra = 0x04, kName = 0x08, kComment = 0x10;
    if (data.size() < 10 || data[0] != 0x1F || data[1] != 0x8B || data[2] != 8 ||
        (data[3] & ~(kText | kExtra | kName | kComment)) != 0)
    {
        return 0;
    }
    std::size_t at = 10;
    if ((data[3] & kExtra) != 0)
    {
        if (data.size() < at + 2)
            return 0;
        at += 2 + (static_cast<std::size_t>(data[at]) | static_cast<std::size_t>(data[at + 1]) << 8);
    }
    for (const std::uint8_t field : {kName, kComment})
    {
        if ((data[3] & field) == 0)
            continue;
        while (at < data.size() && data[at] != 0)
            ++at;
        ++at; // the terminating zero
    }
    return at < data.size() ? at : 0;
}

std::uint32_t LoadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The fast path: the strict single-pass decoder, into a result grown in steps inside a
// reservation (for gzip the size its trailer gives when the member ends the data, which is
// only a hint). Returns false for everything else (corrupt, cut short), which zlib then
// decides.
bool TryDecompressWhole(ByteView data, DeflateWrapper wrapper, Bytes& result, ByteView repeatingXorKey = {})
{
    const std::size_t start = wrapper == DeflateWrapper::Gzip ? GzipDeflateStart(data) : 0;
    if (wrapper == DeflateWrapper::Gzip && start == 0)
        return false;
    const ByteView body = data.subspan(start);
    std::size_t reservation = std::min(OutputReservation(body.size()),
                                       body.size() * kFirstReservationRatio + kFirstReservationSlack);
    if (wrapper == DeflateWrapper::Gzip && data.size() >= start + 8)
    {
        const std::size_t claimed = LoadLe32(data.data() + data.size() - 4);
        reservation = std::min(claimed, OutputReservation(body.size()));
    }
    const Inflate::Result decoded = Inflate::DecodeRaw(body, result, reservation, repeatingXorKey);
    if (!decoded.complete)
    {
        Bytes().swap(result); // released before zlib decodes
        return false;
    }
    if (wrapper == DeflateWrapper::Gzip)
    {
        const std::size_t trailer = start + decoded.inputSize;
        if (data.size() - trailer < 8 || LoadLe32(data.data() + trailer) != Crc32::Update(0, result) ||
            LoadLe32(data.data() + trailer + 4) != static_cast<std::uint32_t>(result.size()))
        {
            Bytes().swap(result);
            return false;
        }
    }
    return true;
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
    {
        Bytes result;
        if (TryDecompressWhole(data, wrapper, result))
        {
            return result;
        }
    }
    // Freed before zlib starts, so the two attempts never hold their outputs at once.
    return DecompressStreaming(data, wrapper, chunkSize);
}

Bytes Deflate::DecompressRawXored(ByteView data, ByteView repeatingXorKey)
{
    if (data.empty())
    {
        return {};
    }
    {
        Bytes result;
        if (TryDecompressWhole(data, DeflateWrapper::Raw, result, repeatingXorKey))
        {
            return result;
        }
    }
    // Corrupt or cut short: zlib decides, on a descrambled copy.
    Bytes plain(data.begin(), data.end());
    if (!repeatingXorKey.empty())
    {
        for (std::size_t i = 0; i < plain.size(); ++i)
        {
            plain[i] ^= repeatingXorKey[i % repeatingXorKey.size()];
        }
    }
    return DecompressStreaming(plain, DeflateWrapper::Raw);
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
    output.reserve(OutputReservation(data.size()));
    std::size_t size = 0;
    for (;;)
    {
        if (output.size() - size < chunkSize)
        {
            output.resize(size + std::max(chunkSize, std::clamp(size / 4, kMinOutputStep, kMaxOutputStep)));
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
