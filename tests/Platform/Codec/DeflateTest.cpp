/*
 * Checks the two ways of decompressing deflate data, whole-buffer and streaming, against each
 * other and against zlib's behaviour, on intact, randomly damaged and hand-built streams.
 * Generated samples are compressed and then damaged, while the malformed table builds its streams
 * bit by bit or edits a good gzip member. An exception or an incomplete result counts as a
 * refusal, and the refusal test runs once per table entry. Random data comes from fixed seeds, so
 * a failing round or case can be repeated exactly.
 */
#include "appbridge/Platform/Codec/Deflate.h"

#include "DeflateBitWriter.h"
#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Codec/Inflate.h"
#include "appbridge/Platform/Errors.h"

#include <functional>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <optional>
#include <random>
#include <string>

namespace
{
// About a third of the bytes are random and the rest follow the cycle "abcde" by position, so the
// data compresses but still holds plenty of literals. The same size and seed give the same bytes,
// which callers rely on to rebuild a payload.
Platform::Bytes Sample(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Platform::Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        data[i] =
            random() % 3 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>('a' + i % 5);
    }
    return data;
}

// Turns a refusal into an empty optional so that two decoders can be compared with ==. A decoder
// that returns no bytes is still different from one that throws. Only IoError is caught: another
// exception type escapes and fails the test.
std::optional<Platform::Bytes> Outcome(Platform::ByteView data, Platform::DeflateWrapper wrapper,
                                       bool streaming)
{
    try
    {
        return streaming ? Platform::Deflate::DecompressStreaming(data, wrapper, 1000)
                         : Platform::Deflate::Decompress(data, wrapper);
    }
    catch (const Platform::IoError&)
    {
        return std::nullopt;
    }
}
} // namespace

// The fast decoder is a fast path only: on damaged input it must agree with zlib's streaming
// decoder, whose outcome (data, partial data or an error) is the reference.
TEST(DeflateTest, WholeBufferAndStreamingDecodersAgreeOnDamagedInput)
{
    // One generator serves both wrappers and all rounds, so the damage in a round depends on the
    // draws before it. Adding or removing a draw changes every later case.
    std::mt19937 random(11);
    for (const auto wrapper : {Platform::DeflateWrapper::Raw, Platform::DeflateWrapper::Gzip})
    {
        for (unsigned round = 0; round < 400; ++round)
        {
            // The round number sets both size and seed: round 0 compresses 2000 bytes, round 399
            // compresses 7187.
            Platform::Bytes stream = Platform::Deflate::Compress(Sample(2000 + round * 13, round), wrapper);
            switch (round % 4)
            {
            case 0: // flip a few bits
                for (int flips = 0; flips < 3; ++flips)
                {
                    // Two flips can hit the same bit and cancel out. That does no harm, because
                    // the check is for agreement and not for an error.
                    stream[random() % stream.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
                }
                break;
            case 1: // cut short
                // The remainder is below the current size, so at least one byte goes, and the
                // stream may become empty.
                stream.resize(random() % stream.size());
                break;
            case 2: // trailing bytes
                stream.insert(stream.end(), {0xAA, 0x55, 0x00, 0xFF});
                break;
            default: // overwrite a run
            {
                const std::size_t at = random() % stream.size();
                // The run is up to eight bytes and stops at the end of the stream, so the size
                // stays the same.
                for (std::size_t i = at; i < std::min(stream.size(), at + 8); ++i)
                {
                    stream[i] = static_cast<std::uint8_t>(random());
                }
            }
            }
            EXPECT_EQ(Outcome(stream, wrapper, false), Outcome(stream, wrapper, true))
                << "wrapper " << static_cast<int>(wrapper) << " round " << round;
        }
    }
}

TEST(DeflateTest, StreamingChunkSizeDoesNotChangeTheResult)
{
    const Platform::Bytes data = Sample(70000, 2);
    const Platform::Bytes raw = Platform::Deflate::Compress(data, Platform::DeflateWrapper::Raw);
    // The sizes run from a single byte to more than the whole 70000-byte payload, so the decoder
    // has to carry its state across many chunks as well as finish within one.
    for (std::size_t chunk : {1, 2, 4095, 81920, 1 << 20})
    {
        EXPECT_EQ(Platform::Deflate::DecompressStreaming(raw, Platform::DeflateWrapper::Raw, chunk), data)
            << chunk;
    }
}

namespace
{
using DeflateTesting::BitWriter;

// The stream is built by a callback, so the work and any expectation inside it run within the test
// that uses the case. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct MalformedStream
{
    std::string name;
    std::function<Platform::Bytes()> build;
    Platform::DeflateWrapper wrapper = Platform::DeflateWrapper::Raw;
};

// Wraps the caller's symbols in one final block and adds the end-of-block symbol 256 itself.
// Callers write only the part under test, including the distance after a length symbol.
Platform::Bytes FixedBlock(const std::function<void(BitWriter&)>& symbols)
{
    BitWriter bits;
    bits.Bits(1, 1); // final
    bits.Bits(1, 2); // fixed codes
    symbols(bits);
    bits.FixedLiteral(256);
    return bits.Finish();
}

// Literal/length lengths for 'a' (1 bit), end of block and one more symbol (2 bits each).
std::vector<int> ThreeSymbolLengths(std::size_t count, int third)
{
    // Lengths 1, 2 and 2 use up the code space exactly (1/2 + 1/4 + 1/4), so the code is complete.
    // `count` must exceed both 256 and `third`, and `third` must be neither 'a' nor 256. With
    // `third` 257, the codes are 0 for 'a', 10 for 256 and 11 for 257.
    std::vector<int> lengths(count, 0);
    lengths['a'] = 1;
    lengths[256] = 2;
    lengths[static_cast<std::size_t>(third)] = 2;
    return lengths;
}

// The header and the callback's codes come from the same length vectors, so the body matches what
// the header declares. `litLengths` needs at least 257 entries: the header stores the size minus
// 257, and entry 256 is read below.
Platform::Bytes DynamicBlock(std::vector<int> litLengths, std::vector<int> distLengths,
                             const std::function<void(BitWriter&, const std::vector<std::uint32_t>&,
                                                      const std::vector<std::uint32_t>&)>& symbols,
                             bool dropLength15 = false)
{
    BitWriter bits;
    bits.DynamicHeader(true, litLengths, distLengths, dropLength15);
    const auto lit = BitWriter::CanonicalCodes(litLengths);
    const auto dist = BitWriter::CanonicalCodes(distLengths);
    symbols(bits, lit, dist);
    // A block whose code has no end-of-block symbol ends right after the callback's symbols.
    if (litLengths[256] > 0)
        bits.Code(lit[256], litLengths[256]);
    return bits.Finish();
}

// A gzip member around `raw` whose trailer matches what a lenient decoder makes of it.
Platform::Bytes GzipAroundLenientDecode(const Platform::Bytes& raw)
{
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    Platform::Bytes out(1 << 16);
    std::size_t produced = 0;
    // The trailer is computed from what libdeflate really produces, so neither checksum nor length
    // can give the bad stream away. If libdeflate refused it, the case would prove nothing, hence
    // the expectation on the status. Output above 65536 bytes would fail here too.
    const auto status = libdeflate_deflate_decompress(decompressor, raw.data(), raw.size(), out.data(),
                                                      out.size(), &produced);
    libdeflate_free_decompressor(decompressor);
    EXPECT_EQ(status, LIBDEFLATE_SUCCESS) << "the case no longer shows a lenient decoder";
    out.resize(produced);
    // No optional header fields are flagged, so the deflate data starts right after these ten
    // bytes.
    static constexpr std::uint8_t kHeader[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0x03};
    Platform::Bytes member(std::begin(kHeader), std::end(kHeader));
    member.reserve(member.size() + raw.size() + 8);
    member.insert(member.end(), raw.begin(), raw.end());
    const std::uint32_t crc = Platform::Crc32::Update(0, out);
    const auto size = static_cast<std::uint32_t>(out.size());
    // Gzip stores the CRC first and then the length, each with its low byte first: a length of 259
    // becomes 03 01 00 00.
    for (std::uint32_t field : {crc, size})
        for (int shift = 0; shift < 32; shift += 8)
            member.push_back(static_cast<std::uint8_t>(field >> shift));
    return member;
}

// A fresh valid member for each caller to damage. Without optional header fields in play, the
// cases below can address the header from the front and the eight trailer bytes from the back.
Platform::Bytes GoodGzip()
{
    return Platform::Deflate::Compress(Sample(3000, 9), Platform::DeflateWrapper::Gzip);
}

// The table is a local static, so it is built on the first call and does not depend on the order
// in which globals are initialised.
const std::vector<MalformedStream>& MalformedStreams()
{
    static const std::vector<MalformedStream> kCases = {
        {"FixedLengthSymbol286",
         []
         {
             return FixedBlock(
                 [](BitWriter& b)
                 {
                     b.FixedLiteral('a');
                     // Symbol 286 has a codeword in the fixed code (0xC6, eight bits) but no
                     // length assigned to it. The 'a' before it and the distance after it give a
                     // decoder that accepts it a complete match to copy.
                     b.FixedLiteral(286);
                     b.FixedDistance(0);
                 });
         }},
        {"FixedLengthSymbol287",
         []
         {
             return FixedBlock(
                 [](BitWriter& b)
                 {
                     b.FixedLiteral('a');
                     b.FixedLiteral(287);
                     b.FixedDistance(0);
                 });
         }},
        {"FixedDistanceSymbol30",
         []
         {
             // 40000 bytes of history first, so that distance 32769 is not beyond the output.
             BitWriter bits;
             bits.StoredBlock(false, Platform::Bytes(20000, 'x'));
             bits.StoredBlock(false, Platform::Bytes(20000, 'y'));
             bits.Bits(1, 1);
             bits.Bits(1, 2);
             bits.FixedLiteral(257);
             bits.FixedDistance(30);
             // Thirteen zero bits stand where distance codes 28 and 29 have their extra bits. A
             // decoder that treats 30 like those stays in step and reaches the end of the block,
             // so it gets no accidental error to stop it.
             bits.Bits(0, 13);
             bits.FixedLiteral(256);
             return bits.Finish();
         }},
        {"DistanceBeyondTheOutput",
         []
         {
             return FixedBlock(
                 [](BitWriter& b)
                 {
                     b.FixedLiteral('a');
                     b.FixedLiteral(257);
                     // Distance symbol 1 means two bytes back, but only one byte has been written.
                     b.FixedDistance(1);
                 });
         }},
        {"MoreThan286LengthCodes",
         []
         {
             // The header field can express up to 288 codes, while deflate allows 286. The code
             // itself is complete, so the count is what has to be refused.
             return DynamicBlock(ThreeSymbolLengths(287, 286), {1, 1},
                                 [](BitWriter& b, const auto& lit, const auto&) { b.Code(lit['a'], 1); });
         }},
        {"MoreThan30DistanceCodes",
         []
         {
             return DynamicBlock(ThreeSymbolLengths(257, 'b'), std::vector<int>(31, 5),
                                 [](BitWriter& b, const auto& lit, const auto&) { b.Code(lit['a'], 1); });
         }},
        {"NoEndOfBlockCode",
         []
         {
             // Two one-bit codes already fill the code space, so the code is complete and only the
             // missing symbol 256 is wrong.
             std::vector<int> lengths(257, 0);
             lengths['a'] = 1;
             lengths['b'] = 1;
             return DynamicBlock(lengths, {1, 1},
                                 [](BitWriter& b, const auto& lit, const auto&) { b.Code(lit['a'], 1); });
         }},
        {"UnusedHalfOfASingleDistanceCode",
         []
         {
             // One distance code of one bit: zlib gives it the code 0, and 1 is invalid.
             std::vector<int> dist(1, 1);
             return DynamicBlock(ThreeSymbolLengths(258, 257), dist,
                                 [](BitWriter& b, const auto& lit, const auto&)
                                 {
                                     b.Code(lit['a'], 1);
                                     // Symbol 257 is a match of three bytes, so the next bit is
                                     // read as a distance code.
                                     b.Code(lit[257], 2);
                                     b.Code(1, 1);
                                 });
         }},
        {"IncompleteCodeLengthCode",
         []
         {
             // Without length 15, fifteen of the sixteen four-bit codes remain. The lengths sent
             // here are only 0, 1 and 2, so the header can still be written in full.
             return DynamicBlock(
                 ThreeSymbolLengths(257, 'b'), {1, 1},
                 [](BitWriter& b, const auto& lit, const auto&) { b.Code(lit['a'], 1); }, true);
         }},
        {"LengthRepeatWithNothingToRepeat",
         []
         {
             // Code-length symbols 0 to 14 and 16 (the repeat), four bits each; the first
             // length read is a repeat of the previous one, of which there is none.
             static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
             BitWriter bits;
             bits.Bits(1, 1);
             bits.Bits(2, 2);
             // Zero in both fields means 257 literal/length codes and one distance code, so 258
             // lengths follow: three from the repeat, 254 from the loop and one for the distance.
             bits.Bits(0, 5);
             bits.Bits(0, 5);
             bits.Bits(19 - 4, 4);
             for (int symbol : kOrder)
                 bits.Bits(symbol == 17 || symbol == 18 || symbol == 15 ? 0 : 4, 3);
             bits.Code(15, 4); // symbol 16, the last of the sixteen codes
             bits.Bits(0, 2);  // three lengths
             // The rest is valid if those three were zeros: 'a' and end of block one bit
             // each, one distance code of one bit, then 'a' and the end of the block.
             for (int symbol = 3; symbol < 257; ++symbol)
                 bits.Code(symbol == 'a' || symbol == 256 ? 1 : 0, 4);
             bits.Code(1, 4);
             bits.Code(0, 1);
             bits.Code(1, 1);
             return bits.Finish();
         }},
        {"IncompleteLiteralCode",
         []
         {
             // Three two-bit codes leave the codeword 11 unused. The body never writes it, so the
             // refusal has to come from checking the lengths.
             std::vector<int> lengths(257, 0);
             lengths['a'] = 2;
             lengths['b'] = 2;
             lengths[256] = 2;
             return DynamicBlock(lengths, {1, 1},
                                 [](BitWriter& b, const auto& lit, const auto&) { b.Code(lit['a'], 2); });
         }},
        {"IncompleteDistanceCode",
         []
         {
             // Two two-bit codes fill half of the space. Deflate tolerates an incomplete distance
             // code only when it is a single one-bit code, and the body uses a codeword that does
             // exist.
             return DynamicBlock(ThreeSymbolLengths(258, 257), {2, 2},
                                 [](BitWriter& b, const auto& lit, const auto& dist)
                                 {
                                     b.Code(lit['a'], 1);
                                     b.Code(lit[257], 2);
                                     b.Code(dist[0], 2);
                                 });
         }},
        {"GzipAroundSymbol286WithMatchingTrailer",
         []
         {
             return GzipAroundLenientDecode(FixedBlock(
                 [](BitWriter& b)
                 {
                     b.FixedLiteral('a');
                     b.FixedLiteral(286);
                     b.FixedDistance(0);
                 }));
         },
         Platform::DeflateWrapper::Gzip},
        {"GzipWrongCrc",
         []
         {
             auto m = GoodGzip();
             // The trailer's first four bytes are the CRC, so this changes its lowest bit.
             m[m.size() - 8] ^= 1;
             return m;
         },
         Platform::DeflateWrapper::Gzip},
        {"GzipWrongLength",
         []
         {
             auto m = GoodGzip();
             // The last four bytes hold the length, low byte first, so 3000 becomes 3001.
             m[m.size() - 4] ^= 1;
             return m;
         },
         Platform::DeflateWrapper::Gzip},
        {"GzipReservedFlag",
         []
         {
             auto m = GoodGzip();
             // Bit 5 of the flags byte is one of the three that gzip reserves and requires to be
             // zero.
             m[3] |= 0x20;
             return m;
         },
         Platform::DeflateWrapper::Gzip},
        {"GzipUnknownMethod",
         []
         {
             auto m = GoodGzip();
             m[2] = 7;
             return m;
         },
         Platform::DeflateWrapper::Gzip},
        {"GzipMagic",
         []
         {
             auto m = GoodGzip();
             m[1] = 0x8C;
             return m;
         },
         Platform::DeflateWrapper::Gzip},
    };
    return kCases;
}

class DeflateRefusalTest : public testing::TestWithParam<MalformedStream>
{
};
} // namespace

// Every stream zlib refuses is refused, whichever decoder ran first: the container has no
// checksum of its own, so a lenient decoder would turn corrupt data into wrong data.
TEST_P(DeflateRefusalTest, RefusesWhatZlibRefuses)
{
    const Platform::Bytes stream = GetParam().build();
    const auto wrapper = GetParam().wrapper;
    // The streaming decoder goes first to confirm that the case is malformed by zlib's standard;
    // the checks below mean little if this one fails.
    EXPECT_THROW(Platform::Deflate::DecompressStreaming(stream, wrapper), Platform::IoError)
        << "zlib accepts the case";
    EXPECT_THROW(Platform::Deflate::Decompress(stream, wrapper), Platform::IoError);
    EXPECT_THROW(Platform::Deflate::Decompress(stream, wrapper, 1), Platform::IoError);
    // DecodeRaw takes bare deflate data, so the gzip cases do not apply. It reports a refusal in
    // its result and not by throwing.
    if (wrapper == Platform::DeflateWrapper::Raw)
    {
        // The fast decoder refuses on its own, not only through zlib behind it.
        Platform::Bytes output;
        EXPECT_FALSE(Platform::Inflate::DecodeRaw(stream, output, 0).complete);
    }
}

// The fast decoder decodes valid streams exactly and says how many bytes they take, whatever
// block kinds the encoder chose and whatever follows the stream; cut short, it gives up.
TEST(InflateTest, DecodesValidStreamsAndMeasuresThem)
{
    BitWriter stored;
    stored.StoredBlock(false, Platform::Bytes(1000, 'x'));
    // The stream ends in an empty final block, so the last five bytes yield no output but still
    // count towards the input size: 1005 + 5 = 1010 bytes.
    stored.StoredBlock(true, Platform::Bytes{});
    struct Case
    {
        Platform::Bytes stream;
        Platform::Bytes payload;
    };
    std::vector<Case> cases{{stored.Finish(), Platform::Bytes(1000, 'x')}};
    for (std::size_t size : {1, 100, 70000, 300000})
    {
        const Platform::Bytes payload = Sample(size, 5);
        cases.push_back({Platform::Deflate::Compress(payload, Platform::DeflateWrapper::Raw), payload});
    }
    for (const Case& c : cases)
    {
        Platform::Bytes followed = c.stream;
        // A decoder that reads ahead has to give back what it did not use, or the reported input
        // size would include some of these bytes.
        followed.insert(followed.end(), {0xFF, 0x00, 0x12});
        // No reservation, the exact size, and 1 MiB, which is more than the largest payload. The
        // output must end up at the payload's size in each case.
        for (const std::size_t reservation : {std::size_t{0}, c.payload.size(), std::size_t{1} << 20})
        {
            Platform::Bytes output;
            const auto decoded = Platform::Inflate::DecodeRaw(followed, output, reservation);
            EXPECT_TRUE(decoded.complete) << c.payload.size();
            EXPECT_EQ(decoded.inputSize, c.stream.size());
            EXPECT_TRUE(output == c.payload) << c.payload.size() << ", reservation " << reservation;
        }
        Platform::Bytes output;
        // The cut is made in the original stream, not in the copy with bytes added, so nothing
        // follows that could stand in for the missing byte.
        EXPECT_FALSE(
            Platform::Inflate::DecodeRaw(Platform::ByteView(c.stream).first(c.stream.size() - 1), output, 0)
                .complete)
            << "cut short, " << c.payload.size();
    }
}

// The generator names each test after its case, such as
// Malformed/DeflateRefusalTest.RefusesWhatZlibRefuses/GzipMagic, so one case can be run by a
// filter and keeps its name when the table is reordered.
INSTANTIATE_TEST_SUITE_P(Malformed, DeflateRefusalTest, testing::ValuesIn(MalformedStreams()),
                         [](const testing::TestParamInfo<MalformedStream>& info) { return info.param.name; });
