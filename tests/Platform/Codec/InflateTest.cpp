// The fast decoder against the encoders and decoders it must agree with: zlib and libdeflate
// streams of every block kind, code shape and ratio, the gzip tool's output, real files, and
// every truncation of a stream that mixes the three block kinds.
#include "appbridge/Platform/Codec/Inflate.h"

#include "appbridge/Platform/Codec/Deflate.h"
#include "appbridge/Platform/Errors.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <libdeflate.h>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <zlib.h>

namespace
{
using Platform::Bytes;
using Platform::ByteView;

enum class Kind
{
    Random,
    Text,
    Runs,
    Skewed, // byte b about twice as rare as b - 1: the longest codewords, subtables
    Zeros,
};

Bytes Make(Kind kind, std::size_t size, unsigned seed)
{
    static const char* const kWords[] = {"asset ", "bundle ", "filelist.json ", "m_AppTemplate\n", "0123 "};
    std::mt19937 random(seed);
    Bytes data;
    data.reserve(size + 16);
    while (data.size() < size)
    {
        switch (kind)
        {
        case Kind::Random:
            data.push_back(static_cast<std::uint8_t>(random()));
            break;
        case Kind::Text:
        {
            const std::string_view word = kWords[random() % 5];
            data.insert(data.end(), word.begin(), word.end());
            if (random() % 4 == 0)
                data.push_back(static_cast<std::uint8_t>(random()));
            break;
        }
        case Kind::Runs:
            data.insert(data.end(), 1 + random() % 300, static_cast<std::uint8_t>(random() % 4));
            break;
        case Kind::Skewed:
        {
            unsigned b = 0;
            while (b < 40 && random() % 2 == 0)
                ++b;
            data.push_back(static_cast<std::uint8_t>(b));
            break;
        }
        case Kind::Zeros:
            data.push_back(0);
            break;
        }
    }
    data.resize(size);
    return data;
}

Bytes ZlibRaw(ByteView data, int level, int strategy)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    Bytes out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

Bytes LibdeflateRaw(ByteView data, int level)
{
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
        libdeflate_alloc_compressor(level), libdeflate_free_compressor);
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
    out.resize(
        libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(), out.size()));
    return out;
}

struct Encoder
{
    const char* name;
    std::function<Bytes(ByteView)> encode;
};

const std::vector<Encoder>& Encoders()
{
    static const std::vector<Encoder> kEncoders{
        {"zlib-0", [](ByteView d) { return ZlibRaw(d, 0, Z_DEFAULT_STRATEGY); }},
        {"zlib-1", [](ByteView d) { return ZlibRaw(d, 1, Z_DEFAULT_STRATEGY); }},
        {"zlib-6", [](ByteView d) { return ZlibRaw(d, 6, Z_DEFAULT_STRATEGY); }},
        {"zlib-9", [](ByteView d) { return ZlibRaw(d, 9, Z_DEFAULT_STRATEGY); }},
        {"zlib-huffman", [](ByteView d) { return ZlibRaw(d, 6, Z_HUFFMAN_ONLY); }},
        {"zlib-rle", [](ByteView d) { return ZlibRaw(d, 6, Z_RLE); }},
        {"zlib-fixed", [](ByteView d) { return ZlibRaw(d, 6, Z_FIXED); }},
        {"libdeflate-1", [](ByteView d) { return LibdeflateRaw(d, 1); }},
        {"libdeflate-6", [](ByteView d) { return LibdeflateRaw(d, 6); }},
        {"libdeflate-12", [](ByteView d) { return LibdeflateRaw(d, 12); }},
    };
    return kEncoders;
}

// Decodes `stream`, alone (its last bytes read near the end of the input) and followed by
// unrelated bytes, with each kind of reservation, and checks the output and the bytes the
// stream takes.
void ExpectDecodes(ByteView stream, ByteView payload)
{
    Bytes followed(stream.begin(), stream.end());
    followed.insert(followed.end(), {0x5A, 0xFF, 0x00, 0x13});
    for (const std::size_t reservation : {std::size_t{0}, payload.size(), std::size_t{1} << 20})
    {
        Bytes alone;
        EXPECT_TRUE(Platform::Inflate::DecodeRaw(stream, alone, reservation).complete)
            << "reservation " << reservation;
        EXPECT_TRUE(alone.size() == payload.size() && std::equal(alone.begin(), alone.end(), payload.begin()))
            << "reservation " << reservation;
        Bytes output;
        const auto decoded = Platform::Inflate::DecodeRaw(followed, output, reservation);
        ASSERT_TRUE(decoded.complete) << "reservation " << reservation;
        EXPECT_EQ(decoded.inputSize, stream.size()) << "reservation " << reservation;
        ASSERT_EQ(output.size(), payload.size()) << "reservation " << reservation;
        EXPECT_TRUE(std::equal(output.begin(), output.end(), payload.begin()))
            << "reservation " << reservation;
    }
}

std::optional<Bytes> Outcome(ByteView data, Platform::DeflateWrapper wrapper, bool streaming)
{
    try
    {
        return streaming ? Platform::Deflate::DecompressStreaming(data, wrapper, 7)
                         : Platform::Deflate::Decompress(data, wrapper);
    }
    catch (const Platform::IoError&)
    {
        return std::nullopt;
    }
}

Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
} // namespace

// Every encoder setting (stored, fixed, dynamic blocks; short and 15-bit codewords; long and
// overlapping matches) on every kind of data, from empty to a few hundred kilobytes.
TEST(InflateTest, AgreesWithTheEncodersOnEveryKindOfData)
{
    for (const Kind kind : {Kind::Random, Kind::Text, Kind::Runs, Kind::Skewed, Kind::Zeros})
    {
        for (const std::size_t size : {0, 1, 57, 1000, 65539, 300000})
        {
            const Bytes payload = Make(kind, size, static_cast<unsigned>(size) + 3);
            for (const Encoder& encoder : Encoders())
            {
                SCOPED_TRACE(std::string(encoder.name) + ", kind " + std::to_string(static_cast<int>(kind)) +
                             ", size " + std::to_string(size));
                ExpectDecodes(encoder.encode(payload), payload);
            }
        }
    }
}

// Ratios from 1:1 to deflate's limit, and a ratio that changes mid-stream, so the output's
// reservation is renewed, possibly more than once, wherever the first one runs out.
TEST(InflateTest, OutputGrowsPastItsReservationAtAnyRatio)
{
    Bytes mixed = Make(Kind::Random, 200000, 1);
    const Bytes zeros = Make(Kind::Zeros, 6 << 20, 0);
    mixed.insert(mixed.end(), zeros.begin(), zeros.end());
    const Bytes text = Make(Kind::Text, 3 << 20, 2);
    for (const Bytes* payload : std::initializer_list<const Bytes*>{&mixed, &zeros, &text})
    {
        for (const int level : {1, 9})
        {
            SCOPED_TRACE("size " + std::to_string(payload->size()) + ", level " + std::to_string(level));
            const Bytes stream = ZlibRaw(*payload, level, Z_DEFAULT_STRATEGY);
            ExpectDecodes(stream, *payload);
            EXPECT_EQ(Platform::Deflate::Decompress(stream, Platform::DeflateWrapper::Raw), *payload);
        }
    }
}

// Real files: this test program (machine code and tables) and a source file, through zlib,
// libdeflate's strongest setting and the gzip tool (a header with the file's name).
TEST(InflateTest, AgreesOnRealFilesWithZlibLibdeflateAndTheGzipTool)
{
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    const std::filesystem::path source = std::filesystem::path(__FILE__);
    for (const auto& path : {exe, source})
    {
        if (!std::filesystem::exists(path))
            continue;
        const Bytes payload = ReadFile(path);
        ASSERT_FALSE(payload.empty()) << path;
        SCOPED_TRACE(path.string());
        ExpectDecodes(ZlibRaw(payload, 6, Z_DEFAULT_STRATEGY), payload);
        ExpectDecodes(LibdeflateRaw(payload, 12), payload);

        const std::filesystem::path copy =
            std::filesystem::temp_directory_path() / ("inflate-test-" + std::to_string(::getpid()));
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        const std::string command = "gzip -9 -c '" + copy.string() + "'";
        Bytes gzipped;
        if (FILE* pipe = ::popen(command.c_str(), "r"))
        {
            std::uint8_t buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                gzipped.insert(gzipped.end(), buffer, buffer + n);
            EXPECT_EQ(::pclose(pipe), 0);
        }
        std::filesystem::remove(copy);
        ASSERT_GT(gzipped.size(), 18u) << "the gzip tool gave nothing";
        EXPECT_NE(gzipped[3] & 0x08, 0) << "expected a name in the header";
        EXPECT_TRUE(Platform::Deflate::Decompress(gzipped, Platform::DeflateWrapper::Gzip) == payload);
    }
}

// Cut at every byte, a stream of a dynamic, a stored and a fixed block is never decoded to
// the end by the fast decoder, and the library gives what zlib gives (the bytes decoded up
// to the cut); the same holds for a gzip member around it.
TEST(InflateTest, EveryTruncationAgreesWithZlib)
{
    const Bytes part = Make(Kind::Text, 700, 9);
    z_stream stream{};
    ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes raw(8192);
    stream.next_out = raw.data();
    stream.avail_out = static_cast<uInt>(raw.size());
    auto feed = [&](int flush)
    {
        stream.next_in = const_cast<Bytef*>(part.data());
        stream.avail_in = static_cast<uInt>(part.size());
        deflate(&stream, flush);
    };
    feed(Z_BLOCK);
    deflateParams(&stream, 0, Z_DEFAULT_STRATEGY); // stored
    feed(Z_BLOCK);
    deflateParams(&stream, 6, Z_FIXED);
    feed(Z_FINISH);
    raw.resize(stream.total_out);
    deflateEnd(&stream);

    Bytes payload;
    for (int i = 0; i < 3; ++i)
        payload.insert(payload.end(), part.begin(), part.end());
    ExpectDecodes(raw, payload);
    // Ending in an empty stored block (a sync flush, then the end): its header is read from
    // the last bytes of the input.
    {
        z_stream flush{};
        deflateInit2(&flush, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        Bytes out(4096);
        flush.next_in = const_cast<Bytef*>(part.data());
        flush.avail_in = static_cast<uInt>(part.size());
        flush.next_out = out.data();
        flush.avail_out = static_cast<uInt>(out.size());
        deflate(&flush, Z_SYNC_FLUSH);
        deflate(&flush, Z_FINISH);
        out.resize(flush.total_out);
        deflateEnd(&flush);
        ExpectDecodes(out, part);
    }

    const Bytes gzip = Platform::Deflate::Compress(payload, Platform::DeflateWrapper::Gzip);
    for (const auto& [stream, wrapper] :
         {std::pair{raw, Platform::DeflateWrapper::Raw}, std::pair{gzip, Platform::DeflateWrapper::Gzip}})
    {
        for (std::size_t cut = 0; cut < stream.size(); ++cut)
        {
            const ByteView prefix = ByteView(stream).first(cut);
            if (wrapper == Platform::DeflateWrapper::Raw)
            {
                Bytes output;
                EXPECT_FALSE(Platform::Inflate::DecodeRaw(prefix, output, 0).complete) << "cut at " << cut;
            }
            EXPECT_EQ(Outcome(prefix, wrapper, false), Outcome(prefix, wrapper, true))
                << "wrapper " << static_cast<int>(wrapper) << ", cut at " << cut;
        }
    }
}

// Data stored XORed with a repeating key reads as its descrambled form, whatever blocks it
// holds and wherever it is cut; a key the fast decoder cannot read through (not a power of
// two) is descrambled on a copy and gives the same result.
TEST(InflateTest, ReadsThroughARepeatingXorKey)
{
    std::mt19937 random(21);
    const Bytes payload = Make(Kind::Text, 300000, 4);
    for (const Encoder& encoder : Encoders())
    {
        const Bytes stream = encoder.encode(payload);
        for (const std::size_t keyLength : {1, 4, 256, 3})
        {
            SCOPED_TRACE(std::string(encoder.name) + ", key of " + std::to_string(keyLength));
            Bytes key(keyLength);
            for (auto& k : key)
                k = static_cast<std::uint8_t>(random());
            Bytes xored = stream;
            for (std::size_t i = 0; i < xored.size(); ++i)
                xored[i] ^= key[i % keyLength];
            EXPECT_TRUE(Platform::Deflate::DecompressRawXored(xored, key) == payload);
            Bytes output;
            const bool fast = (keyLength & (keyLength - 1)) == 0;
            EXPECT_EQ(Platform::Inflate::DecodeRaw(xored, output, 0, key).complete, fast);
            if (fast)
            {
                EXPECT_TRUE(output == payload);
            }
        }
    }
    const Bytes small = ZlibRaw(Make(Kind::Text, 3000, 5), 6, Z_DEFAULT_STRATEGY);
    Bytes key(256);
    for (auto& k : key)
        k = static_cast<std::uint8_t>(random());
    for (std::size_t cut = 0; cut <= small.size(); ++cut)
    {
        Bytes plain(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes xored = plain;
        for (std::size_t i = 0; i < xored.size(); ++i)
            xored[i] ^= key[i % key.size()];
        std::optional<Bytes> read;
        try
        {
            read = Platform::Deflate::DecompressRawXored(xored, key);
        }
        catch (const Platform::IoError&)
        {
        }
        EXPECT_EQ(read, Outcome(plain, Platform::DeflateWrapper::Raw, true)) << "cut at " << cut;
    }
}
