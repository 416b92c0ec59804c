/*
 * Checks gzip and raw deflate helpers by round trips and against independent peers: zlib called
 * directly, the gzip tool and Python's zlib module. Inputs come from a seeded generator, so a
 * failure repeats with the same bytes. Data for the external tools passes through files in a
 * temporary directory, and a command's exit status is asserted before its output file is read. The
 * remaining cases fix the edge behaviour: empty input gives empty output, a cut stream gives the
 * prefix that could be decoded, and corrupt data throws IoError.
 */
#include "appbridge/Utils/CompressionUtils.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <zlib.h>

namespace
{
Platform::Bytes AsBytes(std::string_view text)
{
    return Platform::Bytes(text.begin(), text.end());
}

// Text-like data that compresses but not trivially.
Platform::Bytes SampleData(std::size_t size, unsigned seed = 1)
{
    // The table must keep exactly ten entries, because the index below is taken modulo 10.
    static const char* const kWords[] = {"asset", "bundle", "ronx",  "file", "list",
                                         "hot",   "code",   "scene", "\n",   " "};
    // The standard fixes the sequence mt19937 yields for a seed, and plain modulo is used instead
    // of a distribution, whose results differ between libraries. The same size and seed therefore
    // give the same bytes everywhere.
    std::mt19937 random(seed);
    Platform::Bytes data;
    data.reserve(size);
    while (data.size() < size)
    {
        const std::string_view word = kWords[random() % 10];
        data.insert(data.end(), word.begin(), word.end());
        // About one word in seven is followed by an arbitrary byte, which puts zeros and non-text
        // values into the sample and keeps it from being pure repetition.
        if (random() % 7 == 0)
        {
            data.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    // The last word may overshoot the size, so the tail is cut: for size 1, a first word "asset"
    // leaves just "a".
    data.resize(size);
    return data;
}

// Runs a shell command and returns the raw status of std::system. Callers compare it with 0, since
// the encoding of other values depends on the platform.
int RunPeer(const std::string& command)
{
    return std::system(command.c_str());
}

// zlib streaming inflate of a whole buffer with the given window bits, as an independent reader.
Platform::Bytes ZlibInflate(Platform::ByteView data, int windowBits)
{
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own;
    // inflateInit2 reads them, so they must be set before the call.
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
    // zlib declares next_in without const but does not write through it, so casting the const away
    // does not change the caller's data.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    Platform::Bytes out;
    std::uint8_t chunk[4096];
    int code = Z_OK;
    // Any code other than Z_OK ends the loop. Truncated input finally makes no progress and yields
    // Z_BUF_ERROR, so it fails the check below instead of looping forever.
    while (code == Z_OK)
    {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        code = inflate(&stream, Z_NO_FLUSH);
        // avail_out is the space left unused: with 96 left of 4096, this call produced 4000 bytes.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    EXPECT_EQ(code, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}
} // namespace

TEST(CompressionUtilsTest, RoundTripsWithBothKinds)
{
    // The sizes run from a single byte to well past deflate's 32 KiB window, so both one-step and
    // multi-step coding are exercised.
    for (std::size_t size : {1, 100, 65536, 300000})
    {
        const Platform::Bytes data = SampleData(size);
        EXPECT_EQ(CompressionUtils::GZipDecompressData(CompressionUtils::GZipCompressData(data), 0, 0), data)
            << size;
        EXPECT_EQ(CompressionUtils::ZipDecompressData(CompressionUtils::ZipCompressData(data)), data) << size;
    }
}

TEST(CompressionUtilsTest, EmptyInputGivesEmptyOutput)
{
    // Empty input maps to no bytes at all, not to a valid stream of length zero; a gzip member
    // would need at least its 10-byte header and 8-byte trailer.
    EXPECT_TRUE(CompressionUtils::GZipCompressData({}).empty());
    EXPECT_TRUE(CompressionUtils::ZipCompressData({}).empty());
    EXPECT_TRUE(CompressionUtils::GZipDecompressData({}, 0, 0).empty());
    EXPECT_TRUE(CompressionUtils::ZipDecompressData({}).empty());
}

TEST(CompressionUtilsTest, GzipOutputIsWhatZlibWritesWithItsDefaults)
{
    const Platform::Bytes data = SampleData(20000);
    const Platform::Bytes gz = CompressionUtils::GZipCompressData(data);
    // 18 is the 10-byte header plus the 8-byte trailer. The check is fatal so that the indexing
    // below stays in range.
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(gz[0], 0x1F);
    EXPECT_EQ(gz[1], 0x8B);
    EXPECT_EQ(gz[2], 0x08);
    EXPECT_EQ(gz[3], 0x00);                      // no name, no comment, no extra field
    // The OR is zero just when all four bytes are. A stored time would make equal inputs compress
    // to different bytes from run to run.
    EXPECT_EQ(gz[4] | gz[5] | gz[6] | gz[7], 0); // no modification time

    // zlib's own one-shot encoder at level -1, window 31, memory level 8 gives the same bytes.
    z_stream stream{};
    // Window bits 31 is 15 for a 32 KiB window plus 16, which selects the gzip wrapper.
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound must follow deflateInit2 because the bound depends on the stream's settings. A
    // buffer of that size lets one Z_FINISH call complete the stream.
    Platform::Bytes expected(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = expected.data();
    stream.avail_out = static_cast<uInt>(expected.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // The bound is larger than the real output, so the buffer is cut to the bytes written before
    // the comparison.
    expected.resize(stream.total_out);
    deflateEnd(&stream);
    EXPECT_EQ(gz, expected);
}

TEST(CompressionUtilsTest, GzipOutputIsReadByTheGzipToolAndPythonZlib)
{
    TestSupport::TempDir dir;
    const Platform::Bytes data = SampleData(50000, 3);
    const std::string gzPath = dir.String() + "/data.gz";
    TestSupport::WriteBytes(gzPath, CompressionUtils::GZipCompressData(data));

    // The -t run verifies the trailer's checksum and length without writing output; the -dc run
    // then supplies the bytes to compare.
    ASSERT_EQ(RunPeer("gzip -t '" + gzPath + "'"), 0);
    ASSERT_EQ(RunPeer("gzip -dc '" + gzPath + "' > '" + dir.String() + "/by-gzip'"), 0);
    EXPECT_EQ(TestSupport::ReadBytes(dir.String() + "/by-gzip"), data);

    ASSERT_EQ(RunPeer("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                      "open(sys.argv[2],'wb').write(zlib.decompress(d, 31))\" '" +
                      gzPath + "' '" + dir.String() + "/by-python'"),
              0);
    EXPECT_EQ(TestSupport::ReadBytes(dir.String() + "/by-python"), data);
}

TEST(CompressionUtilsTest, RawOutputInflatesInPythonZlibAtWindowBitsMinus15)
{
    TestSupport::TempDir dir;
    const Platform::Bytes data = SampleData(50000, 4);
    // Negative window bits mean bare deflate data without header or trailer. The readers below
    // must be told -15, since nothing in the stream announces its format.
    const Platform::Bytes raw = CompressionUtils::ZipCompressData(data);
    ASSERT_FALSE(raw.empty());
    EXPECT_NE(raw[0], 0x1F); // no gzip header
    const std::string rawPath = dir.String() + "/data.deflate";
    TestSupport::WriteBytes(rawPath, raw);
    ASSERT_EQ(RunPeer("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                      "open(sys.argv[2],'wb').write(zlib.decompress(d, -15))\" '" +
                      rawPath + "' '" + dir.String() + "/by-python'"),
              0);
    EXPECT_EQ(TestSupport::ReadBytes(dir.String() + "/by-python"), data);
    EXPECT_EQ(ZlibInflate(raw, -15), data);
}

TEST(CompressionUtilsTest, ReadsWhatTheGzipToolAndPythonWrite)
{
    TestSupport::TempDir dir;
    const Platform::Bytes data = SampleData(40000, 5);
    const std::string path = dir.String() + "/plain";
    TestSupport::WriteBytes(path, data);
    // The tool stores the file name and time in its header; -9 picks other blocks than level 6.
    ASSERT_EQ(RunPeer("gzip -9 -c '" + path + "' > '" + path + ".gz'"), 0);
    // The stored name has variable length and ends in a zero byte, so this fails if the decoder
    // assumes a fixed 10-byte header.
    EXPECT_EQ(CompressionUtils::GZipDecompressData(TestSupport::ReadBytes(path + ".gz"), 0, 0), data);

    // Level 1 searches for matches differently from the default level, so the decoder sees a
    // stream its own compressor would not write. The bytes from flush() must be appended, as they
    // finish the stream.
    ASSERT_EQ(
        RunPeer("python3 -c \"import sys,zlib; c=zlib.compressobj(1, zlib.DEFLATED, -15); "
                "d=open(sys.argv[1],'rb').read(); open(sys.argv[2],'wb').write(c.compress(d)+c.flush())\" '" +
                path + "' '" + path + ".raw'"),
        0);
    EXPECT_EQ(CompressionUtils::ZipDecompressData(TestSupport::ReadBytes(path + ".raw")), data);
}

// The memory level changes the block boundaries only once the input fills zlib's symbol
// buffer several times over (16384 symbols at level 8), so the sample is 300 kB.
TEST(CompressionUtilsTest, BothKindsMatchPythonZlibByteForByteOnALargeSample)
{
    TestSupport::TempDir dir;
    const Platform::Bytes data = SampleData(300000, 6);
    const std::string input = dir.String() + "/data.bin";
    TestSupport::WriteBytes(input, data);
    // The script holds real newlines because a Python for statement cannot follow a semicolon. Its
    // second argument is a name prefix: "by-python." plus "raw" or "gz" gives the files read
    // below.
    ASSERT_EQ(RunPeer("python3 -c \"import sys,zlib\n"
                      "d=open(sys.argv[1],'rb').read()\n"
                      "for bits,name in ((-15,'raw'),(31,'gz')):\n"
                      "  c=zlib.compressobj(-1,zlib.DEFLATED,bits,8,zlib.Z_DEFAULT_STRATEGY)\n"
                      "  open(sys.argv[2]+name,'wb').write(c.compress(d)+c.flush())\" '" +
                      input + "' '" + dir.String() + "/by-python.'"),
              0);
    // Equality of bytes is stricter than decodability: it holds just while both processes use zlib
    // builds that encode alike. Another deflate implementation could write different yet valid
    // output.
    EXPECT_EQ(CompressionUtils::ZipCompressData(data),
              TestSupport::ReadBytes(dir.String() + "/by-python.raw"));
    EXPECT_EQ(CompressionUtils::GZipCompressData(data),
              TestSupport::ReadBytes(dir.String() + "/by-python.gz"));
}

TEST(CompressionUtilsTest, GzipOffsetSkipsAPrefix)
{
    const Platform::Bytes data = SampleData(5000);
    const Platform::Bytes gz = CompressionUtils::GZipCompressData(data);
    Platform::Bytes prefixed = AsBytes("unrelated prefix");
    // The prefix is 16 bytes long, so offset 16 lands on the member's first byte, 0x1F.
    const auto n = static_cast<std::int32_t>(prefixed.size());
    prefixed.insert(prefixed.end(), gz.begin(), gz.end());

    EXPECT_EQ(CompressionUtils::GZipDecompressData(prefixed, n, 0), data);
    // One byte is skipped as well (the smallest offset that moves the start).
    Platform::Bytes oneByte{0xAA};
    oneByte.insert(oneByte.end(), gz.begin(), gz.end());
    EXPECT_EQ(CompressionUtils::GZipDecompressData(oneByte, 1, 0), data);
    // At or past the end there is nothing to decode; a negative offset means the start.
    EXPECT_TRUE(CompressionUtils::GZipDecompressData(prefixed, static_cast<std::int32_t>(prefixed.size()), 0)
                    .empty());
    // Here size minus offset is -50, so the offset must be compared with the size before a
    // remaining length is used.
    EXPECT_TRUE(
        CompressionUtils::GZipDecompressData(prefixed, static_cast<std::int32_t>(prefixed.size()) + 50, 0)
            .empty());
    EXPECT_EQ(CompressionUtils::GZipDecompressData(gz, -5, 0), data);
    EXPECT_EQ(CompressionUtils::GZipDecompressData(gz, 0, 0), data);
}

TEST(CompressionUtilsTest, BuffSizeChangesNothingButTheSteps)
{
    const Platform::Bytes data = SampleData(30000);
    const Platform::Bytes gz = CompressionUtils::GZipCompressData(data);
    Platform::Bytes truncated(gz.begin(), gz.begin() + static_cast<std::ptrdiff_t>(gz.size() / 2));
    // The result for buffer size 0 serves as the reference for the cut stream, whose exact decoded
    // length is not known in advance.
    const Platform::Bytes partial = CompressionUtils::GZipDecompressData(truncated, 0, 0);
    // Zero and -1 are accepted, 1 and 7 force many tiny steps, and 100000 exceeds the whole
    // 30000-byte output.
    for (std::int32_t buffSize : {0, -1, 1, 7, 100000})
    {
        EXPECT_EQ(CompressionUtils::GZipDecompressData(gz, 0, buffSize), data) << buffSize;
        EXPECT_EQ(CompressionUtils::GZipDecompressData(truncated, 0, buffSize), partial) << buffSize;
    }
}

TEST(CompressionUtilsTest, DecodingStopsAtTheEndOfTheFirstStream)
{
    const Platform::Bytes data = SampleData(3000);
    Platform::Bytes gz = CompressionUtils::GZipCompressData(data);
    // The gzip format allows members to be concatenated, and the gzip tool would decode both. This
    // decoder stops after the first, so the second text must not appear.
    const Platform::Bytes second = CompressionUtils::GZipCompressData(AsBytes("second member"));
    gz.insert(gz.end(), second.begin(), second.end());
    EXPECT_EQ(CompressionUtils::GZipDecompressData(gz, 0, 0), data);

    Platform::Bytes raw = CompressionUtils::ZipCompressData(data);
    // Raw deflate flags its final block, so the decoder finds the end without a stored length and
    // leaves these bytes unread.
    const Platform::Bytes junk = AsBytes("\xff\xff trailing junk");
    raw.insert(raw.end(), junk.begin(), junk.end());
    EXPECT_EQ(CompressionUtils::ZipDecompressData(raw), data);
}

TEST(CompressionUtilsTest, TruncatedInputGivesWhatWasDecoded)
{
    const Platform::Bytes data = SampleData(100000);
    for (const bool gzip : {true, false})
    {
        const Platform::Bytes whole =
            gzip ? CompressionUtils::GZipCompressData(data) : CompressionUtils::ZipCompressData(data);
        // Cuts of 1 and 5 fall inside the 10-byte gzip header, before any payload; the other two
        // cut the compressed data in the middle and at its very last byte.
        for (std::size_t cut : {std::size_t{1}, std::size_t{5}, whole.size() / 3, whole.size() - 1})
        {
            const Platform::Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            const Platform::Bytes decoded = gzip ? CompressionUtils::GZipDecompressData(part, 0, 0)
                                                 : CompressionUtils::ZipDecompressData(part);
            // This must be fatal: the prefix comparison below reads as many bytes from data as
            // were decoded.
            ASSERT_LE(decoded.size(), data.size()) << gzip << " " << cut;
            EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), data.begin())) << gzip << " " << cut;
            // With one byte missing, more than 90000 of the 100000 bytes must still come out, so
            // output already decoded may not be dropped at the end of input.
            if (cut == whole.size() - 1)
            {
                // Only the trailer (gzip) or the last bits (raw) are missing.
                EXPECT_GT(decoded.size(), data.size() * 9 / 10);
            }
        }
    }
}

TEST(CompressionUtilsTest, CorruptDataRaisesIoError)
{
    const Platform::Bytes data = SampleData(10000);
    const Platform::Bytes gz = CompressionUtils::GZipCompressData(data);
    const Platform::Bytes raw = CompressionUtils::ZipCompressData(data);

    // A wrong wrapper: raw deflate and a zlib stream are not gzip members.
    EXPECT_THROW(CompressionUtils::GZipDecompressData(raw, 0, 0), Platform::IoError);
    Platform::Bytes zlibWrapped(compressBound(static_cast<uLong>(data.size())));
    // zlibSize goes in as the buffer's capacity and comes back as the length written, hence the
    // resize after the call.
    uLongf zlibSize = static_cast<uLongf>(zlibWrapped.size());
    ASSERT_EQ(compress(zlibWrapped.data(), &zlibSize, data.data(), static_cast<uLong>(data.size())), Z_OK);
    zlibWrapped.resize(zlibSize);
    EXPECT_THROW(CompressionUtils::GZipDecompressData(zlibWrapped, 0, 0), Platform::IoError);

    // The trailer's CRC-32 and length are checked.
    Platform::Bytes badCrc = gz;
    // The trailer is the CRC-32 followed by the length, four bytes each, low byte first. Size
    // minus 8 is thus the lowest CRC byte.
    badCrc[badCrc.size() - 8] ^= 0x01;
    EXPECT_THROW(CompressionUtils::GZipDecompressData(badCrc, 0, 0), Platform::IoError);
    Platform::Bytes badLength = gz;
    // The last byte is the top byte of the length, so the flip turns 10000 into 10000 + 16777216.
    badLength[badLength.size() - 1] ^= 0x01;
    EXPECT_THROW(CompressionUtils::GZipDecompressData(badLength, 0, 0), Platform::IoError);

    // A reserved block type (BTYPE 11) is a bad block.
    const Platform::Bytes badBlock{0x07, 0x00, 0x00};
    // Deflate reads bits from the low end: 0x07 is binary 111, a final-block flag of 1 and then
    // type 11. The gzip magic byte 0x1F has the same three low bits, so the member below fails on
    // its first block too.
    EXPECT_THROW(CompressionUtils::ZipDecompressData(badBlock), Platform::IoError);
    // The gzip member itself is no raw deflate stream.
    EXPECT_THROW(CompressionUtils::ZipDecompressData(gz), Platform::IoError);
}

TEST(CompressionUtilsTest, GzipHeaderCrcIsChecked)
{
    // A member with FHCRC set: right header CRC decodes, a wrong one is refused.
    const Platform::Bytes data = AsBytes("payload behind a header with its own CRC");
    const Platform::Bytes plain = CompressionUtils::GZipCompressData(data);
    // Ten bytes are the entire header here because the compressor writes no optional fields; the
    // header CRC belongs directly after them.
    Platform::Bytes withCrc(plain.begin(), plain.begin() + 10);
    // The flag is set before the checksum is taken, since the checksum covers the flag byte as
    // well.
    withCrc[3] |= 0x02;
    const auto headerCrc = static_cast<std::uint32_t>(crc32(0, withCrc.data(), 10));
    // The header CRC is the low 16 bits of the CRC-32, low byte first: 0x12345678 would be stored
    // as 78 56.
    withCrc.push_back(static_cast<std::uint8_t>(headerCrc));
    withCrc.push_back(static_cast<std::uint8_t>(headerCrc >> 8));
    withCrc.insert(withCrc.end(), plain.begin() + 10, plain.end());
    EXPECT_EQ(CompressionUtils::GZipDecompressData(withCrc, 0, 0), data);

    // Index 10 is the first CRC byte, and inverting it guarantees a mismatch.
    withCrc[10] ^= 0xFF;
    EXPECT_THROW(CompressionUtils::GZipDecompressData(withCrc, 0, 0), Platform::IoError);
}

TEST(CompressionUtilsTest, HighlyCompressibleDataGrowsTheOutputAsNeeded)
{
    // Deflate shrinks at most about 1032 to 1, so 8388608 zeros need roughly 8 KB, under the limit
    // of 16777. Raw data does not state its decoded size, so the decoder has to enlarge its output
    // while running.
    const Platform::Bytes zeros(8 << 20, 0);
    const Platform::Bytes raw = CompressionUtils::ZipCompressData(zeros);
    EXPECT_LT(raw.size(), zeros.size() / 500);
    EXPECT_EQ(CompressionUtils::ZipDecompressData(raw), zeros);
}
