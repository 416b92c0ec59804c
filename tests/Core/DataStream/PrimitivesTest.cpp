/*
 * Pins down the byte format and failure behaviour of the primitive operations of the data stream
 * reader and writer. Most tests pass a lambda to WriteWith and compare the bytes it returns with a
 * literal, then hand such bytes to ReadWith, whose result is the number of bytes consumed. The
 * same Serialize call serves both directions: a writer takes the value from its argument, a reader
 * overwrites it, so arguments are lvalues with chosen starting values. Later tests build readers
 * and writers directly on memory, file and pipe streams, to check positions, the scratch buffer
 * and stream lifetime. When no order is given, the expected bytes are little endian.
 */
#include "StreamFixtures.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileStream.h"
#include "appbridge/Platform/IO/TextEncoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>
#include <thread>

using namespace DataStreamTests;
using Platform::Bytes;
using Platform::OptionalString;

namespace
{
const Platform::TextEncoding& kUtf8 = Platform::TextEncoding::UTF8();

// Pairs a value with its exact encoding, so one row drives both the write check and the read
// check.
struct SevenBitCase
{
    std::int32_t value;
    Bytes wire;
};
} // namespace

TEST(DataStreamPrimitives, SevenBitIntegersMatchTheTableInBothOrders)
{
    // Each byte carries seven bits, lowest group first, with the high bit set while more follow.
    // 300 is 2 * 128 + 44, so it becomes 0x2C | 0x80 = 0xAC and then 0x02. Negative values are
    // encoded as their unsigned 32-bit pattern: -1 fills four groups of seven ones, which leaves
    // four bits, 0x0F, for the fifth byte. The rows at 127/128 and 16383/16384 sit on either side
    // of a length change.
    const SevenBitCase cases[] = {
        {0, B({0x00})},
        {127, B({0x7F})},
        {128, B({0x80, 0x01})},
        {300, B({0xAC, 0x02})},
        {16383, B({0xFF, 0x7F})},
        {16384, B({0x80, 0x80, 0x01})},
        {2147483647, B({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
        {-1, B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {std::numeric_limits<std::int32_t>::min(), B({0x80, 0x80, 0x80, 0x80, 0x08})},
    };
    for (Order order : kBothOrders)
    {
        for (const SevenBitCase& c : cases)
        {
            std::int32_t value = c.value;
            EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.Serialize7BitEncodedInt(value); }, order), c.wire)
                << c.value;
            // 12345 is not in the table, so a read that left the variable untouched would be
            // noticed.
            std::int32_t back = 12345;
            const auto consumed = ReadWith(
                c.wire, [&](IDataStream& ds) { ds.Serialize7BitEncodedInt(back); }, order);
            EXPECT_EQ(back, c.value);
            // The encoding has no length in front of it, so the reader must stop exactly at the
            // byte without the high bit; one byte too many would shift every later field.
            EXPECT_EQ(consumed, static_cast<std::int64_t>(c.wire.size()));
        }
    }
}

TEST(DataStreamPrimitives, SevenBitFifthByteKeepsFourBitsAndRefusesAContinuation)
{
    std::int32_t value = 0;
    // Four full groups supply 28 bits, so just four bits of the fifth byte have room in the
    // result. 0x7F is therefore cut to 0x0F, and the value is -1, the same as for the regular
    // encoding.
    ReadWith(B({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), [&](IDataStream& ds) { ds.Serialize7BitEncodedInt(value); });
    EXPECT_EQ(value, -1);
    // The fifth byte 0x80 asks for a sixth. That is a format error even though another byte is
    // present, which bounds the length of an encoding at five bytes.
    EXPECT_THROW(ReadWith(B({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x01}),
                          [&](IDataStream& ds) { ds.Serialize7BitEncodedInt(value); }),
                 Platform::FormatError);
    // Here the continuation is legal but the data stops, so the error is the one for missing data
    // and not the one for a bad format.
    EXPECT_THROW(ReadWith(B({0x80}), [&](IDataStream& ds) { ds.Serialize7BitEncodedInt(value); }),
                 Platform::EndOfDataError);
}

TEST(DataStreamPrimitives, MultiByteValuesFollowTheByteOrder)
{
    // One lambda performs the writes and the reads, so both directions are bound to use the same
    // field order. The parameters are references because a reader stores its results through them.
    auto all = [](IDataStream& ds, std::int16_t& a, std::uint16_t& b, std::int32_t& c, std::uint32_t& d,
                  std::int64_t& e, std::uint64_t& f, float& g, double& h)
    {
        ds.SerializeInt16(a);
        ds.SerializeUInt16(b);
        ds.SerializeInt32(c);
        ds.SerializeUInt32(d);
        ds.SerializeInt64(e);
        ds.SerializeUInt64(f);
        ds.SerializeFloat(g);
        ds.SerializeDouble(h);
    };
    // The integers have distinct bytes at their two ends, so a missing or partial swap changes the
    // output. The two floating-point values have simple patterns: 1.0f is 0x3F800000 and -2.0 is
    // 0xC000000000000000.
    std::int16_t a = 0x0102;
    std::uint16_t b = 0xFFFE;
    std::int32_t c = 0x01020304;
    std::uint32_t d = 0x80000001u;
    std::int64_t e = 0x0102030405060708;
    std::uint64_t f = 0xF0E0D0C0B0A09080ull;
    float g = 1.0f;
    double h = -2.0;
    const Bytes little = WriteWith([&](IDataStream& ds) { all(ds, a, b, c, d, e, f, g, h); });
    // The fields follow one another without padding or type marks: 2 + 2 + 4 + 4 + 8 + 8 + 4 + 8 =
    // 40 bytes.
    EXPECT_EQ(little, B({0x02, 0x01, 0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x01, 0,    0,    0x80, 8,    7,
                         6,    5,    4,    3,    2,    1,    0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0,
                         0x00, 0x00, 0x80, 0x3F, 0,    0,    0,    0,    0,    0,    0,    0xC0}));
    const Bytes big = WriteWith([&](IDataStream& ds) { all(ds, a, b, c, d, e, f, g, h); }, Order::BigEndian);
    // Bytes are reversed within each field, while the order of the fields stays the same.
    EXPECT_EQ(big, B({0x01, 0x02, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x80, 0,    0,    0x01, 1,    2,
                      3,    4,    5,    6,    7,    8,    0xF0, 0xE0, 0xD0, 0xC0, 0xB0, 0xA0, 0x90, 0x80,
                      0x3F, 0x80, 0x00, 0x00, 0xC0, 0,    0,    0,    0,    0,    0,    0}));
    // The writer left its values alone; a reader in the same order restores all of them.
    for (Order order : kBothOrders)
    {
        std::int16_t a2 = 0;
        std::uint16_t b2 = 0;
        std::int32_t c2 = 0;
        std::uint32_t d2 = 0;
        std::int64_t e2 = 0;
        std::uint64_t f2 = 0;
        float g2 = 0;
        double h2 = 0;
        ReadWith(
            order == Order::LittleEndian ? little : big,
            [&](IDataStream& ds) { all(ds, a2, b2, c2, d2, e2, f2, g2, h2); }, order);
        // Exact comparison is fine for the float and the double here, since the same bits are
        // expected back and neither value is a NaN.
        EXPECT_EQ(std::tie(a2, b2, c2, d2, e2, f2, g2, h2), std::tie(a, b, c, d, e, f, g, h));
    }
}

TEST(DataStreamPrimitives, SingleBytesAndBooleansIgnoreTheByteOrder)
{
    for (Order order : kBothOrders)
    {
        std::int8_t s = -2;
        std::uint8_t u = 0xAB;
        bool t = true;
        bool f = false;
        // -2 is 0xFE in two's complement, and the booleans take one byte each, written as 1 and 0.
        EXPECT_EQ(WriteWith(
                      [&](IDataStream& ds)
                      {
                          ds.SerializeInt8(s);
                          ds.SerializeUInt8(u);
                          ds.SerializeBool(t);
                          ds.SerializeBool(f);
                      },
                      order),
                  B({0xFE, 0xAB, 0x01, 0x00}));
        // Both flags start as the opposite of what the read should give, so each assertion depends
        // on the flag being assigned.
        bool fromTwo = false;
        bool fromZero = true;
        std::int8_t s2 = 0;
        // 0x02 is a byte the writer does not produce for true, yet it has to read as true: the
        // reader accepts more than the value 1.
        ReadWith(
            B({0x02, 0x00, 0xFE}),
            [&](IDataStream& ds)
            {
                ds.SerializeBool(fromTwo);
                ds.SerializeBool(fromZero);
                ds.SerializeInt8(s2);
            },
            order);
        EXPECT_TRUE(fromTwo);
        EXPECT_FALSE(fromZero);
        EXPECT_EQ(s2, -2);
    }
}

TEST(DataStreamPrimitives, FloatingPointBitPatternsSurviveExactly)
{
    for (Order order : kBothOrders)
    {
        // These values are easily lost by arithmetic or by a conversion on the way: negative zero,
        // infinity, the smallest subnormal and a NaN with payload bits 0x123.
        float values[] = {-0.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::denorm_min(), std::bit_cast<float>(0x7FC00123u)};
        const Bytes wire = WriteWith(
            [&](IDataStream& ds)
            {
                for (float& v : values)
                    ds.SerializeFloat(v);
            },
            order);
        float back[4] = {};
        ReadWith(
            wire,
            [&](IDataStream& ds)
            {
                for (float& v : back)
                    ds.SerializeFloat(v);
            },
            order);
        // The bits are compared because == would be wrong in both directions: -0.0f equals 0.0f
        // although the sign bit differs, and a NaN is unequal even to itself.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back[i]), std::bit_cast<std::uint32_t>(values[i]));
    }
}

TEST(DataStreamPrimitives, StringsCountEncodedBytesAndReadEmptyAsMissing)
{
    struct Case
    {
        // The value and the expected result are kept apart because they differ for an empty
        // string, which shares its encoding with a missing one and comes back as missing.
        OptionalString value;
        Bytes wire;
        OptionalString readBack;
    };
    // The count is itself a 7-bit encoded integer: 200 is 128 + 72, so it is written as 0x48 |
    // 0x80 = 0xC8 and then 0x01.
    Bytes twoHundred = B({0xC8, 0x01});
    twoHundred.insert(twoHundred.end(), 200, 'x');
    const Case cases[] = {
        {std::nullopt, B({0x00}), std::nullopt},
        {std::string(), B({0x00}), std::nullopt},
        {"abc", B({0x03, 0x61, 0x62, 0x63}), "abc"},
        {"\xC3\xA9", B({0x02, 0xC3, 0xA9}), "\xC3\xA9"},
        {std::string(200, 'x'), twoHundred, std::string(200, 'x')},
    };
    for (Order order : kBothOrders)
    {
        for (const Case& c : cases)
        {
            OptionalString value = c.value;
            EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeString(value, kUtf8); }, order), c.wire);
            // Writing must not normalize the caller's variable: an empty string is still present
            // afterwards, although its bytes equal those of a missing one.
            EXPECT_EQ(value, c.value);
            // The earlier content makes the zero-count rows meaningful, since the read has to
            // reset the variable to missing and not merely leave it alone.
            OptionalString back = "previous";
            ReadWith(
                c.wire, [&](IDataStream& ds) { ds.SerializeString(back, kUtf8); }, order);
            EXPECT_EQ(back, c.readBack);
        }
    }
    // Bytes that are not UTF-8 decode with replacement characters, they do not fail.
    OptionalString odd;
    ReadWith(B({0x02, 0x61, 0xFF}), [&](IDataStream& ds) { ds.SerializeString(odd, kUtf8); });
    // The invalid 0xFF becomes U+FFFD, which is EF BF BD in UTF-8, and the valid letter before it
    // is kept.
    EXPECT_EQ(odd, "a\xEF\xBF\xBD");
}

TEST(DataStreamPrimitives, SerializeBytesMovesExactlyTheArrayLength)
{
    // The data is longer than the request: zero bytes go to the empty array and five to the other,
    // so 6 and 7 must remain unread. No count is stored, so the caller has to size the array
    // before reading.
    const Bytes wire = B({1, 2, 3, 4, 5, 6, 7});
    Bytes none;
    Bytes five(5);
    const auto consumed = ReadWith(wire,
                                   [&](IDataStream& ds)
                                   {
                                       ds.SerializeBytes(none);
                                       ds.SerializeBytes(five);
                                   });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(five, B({1, 2, 3, 4, 5}));
    EXPECT_EQ(consumed, 5);
    for (Order order : kBothOrders)
    {
        Bytes data = B({9, 8, 7});
        EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeBytes(data); }, order), B({9, 8, 7}));
    }
}

TEST(DataStreamPrimitives, OrderBytesReverseTheWholeBlockInBigEndian)
{
    // The block is treated as one value five bytes wide, which shows that the reversal is not
    // limited to the usual widths of 2, 4 and 8.
    std::uint8_t block[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeOrderBytes(block, 5); }), B({1, 2, 3, 4, 5}));
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeOrderBytes(block, 5); }, Order::BigEndian),
              B({5, 4, 3, 2, 1}));
    // The big-endian write must not reverse the caller's array in place; otherwise, writing the
    // same block twice would give different bytes.
    EXPECT_EQ(Bytes(block, block + 5), B({1, 2, 3, 4, 5}));
    std::uint8_t back[5] = {};
    ReadWith(
        B({5, 4, 3, 2, 1}), [&](IDataStream& ds) { ds.SerializeOrderBytes(back, 5); }, Order::BigEndian);
    EXPECT_EQ(Bytes(back, back + 5), B({1, 2, 3, 4, 5}));
}

namespace
{
// Exposes the scratch buffer, which the reader keeps to itself.
class PeekingReader : public DataStreamReader
{
public:
    using DataStreamReader::DataStreamReader;
    // Reports the current length of the buffer, so a test can tell when a read enlarged it.
    std::size_t CacheSize() const { return m_DataCache.size(); }
};
} // namespace

TEST(DataStreamPrimitives, ScratchBufferGrowsToTheLargestBlockAndNeverShrinks)
{
    // The reads below need 8 + 100 + 4 + 50 = 162 bytes, so 200 are enough. With all bytes equal,
    // the later integer check does not depend on where in the data the read begins.
    Platform::MemoryStream stream(Bytes(200, 0x11));
    PeekingReader reader(stream);
    // Eight bytes hold the widest primitive, so the 64-bit read that follows needs no growth.
    EXPECT_EQ(reader.CacheSize(), 8u);
    std::int64_t wide = 0;
    reader.SerializeInt64(wide);
    EXPECT_EQ(reader.CacheSize(), 8u);
    std::uint8_t block[100];
    reader.ReadData(block, 100);
    EXPECT_EQ(reader.CacheSize(), 100u);
    std::int32_t small = 0;
    // Smaller reads reuse the enlarged buffer. The integer must be built from its own four bytes,
    // whatever the larger block left behind.
    reader.SerializeInt32(small);
    reader.ReadData(block, 50);
    EXPECT_EQ(reader.CacheSize(), 100u);
    EXPECT_EQ(small, 0x11111111);

    // A string has an array of its own: a long one leaves the scratch buffer as it was.
    OptionalString text = std::string(1000, 'x');
    Platform::MemoryStream strings(WriteWith([&](IDataStream& ds) { ds.SerializeString(text, kUtf8); }));
    PeekingReader stringReader(strings);
    OptionalString back;
    stringReader.SerializeString(back, kUtf8);
    EXPECT_EQ(back, text);
    EXPECT_EQ(stringReader.CacheSize(), 8u);
}

TEST(DataStreamPrimitives, StreamsStartAtThePositionAndLeaveTheStreamOpen)
{
    // The leading 0xEE lies before the start position. A reader that rewound on construction would
    // pick it up and not give 42, which is 0x2A.
    Platform::MemoryStream stream(B({0xEE, 0x2A, 0x00, 0x00, 0x00}));
    stream.SetPosition(1);
    {
        DataStreamReader reader(stream);
        EXPECT_TRUE(reader.IsReader());
        EXPECT_EQ(reader.ByteOrder(), Order::LittleEndian);
        EXPECT_EQ(reader.Version, 0);
        EXPECT_EQ(reader.Tell(), 1);
        std::int32_t value = 0;
        reader.SerializeInt32(value);
        EXPECT_EQ(value, 42);
        // Seek takes a position in the underlying stream and not an offset from where the reader
        // began, so 0 reaches the byte in front of the start position.
        reader.Seek(0);
        std::uint8_t first = 0;
        reader.SerializeUInt8(first);
        EXPECT_EQ(first, 0xEE);
    }
    // The reader has been destroyed by now. It borrows the stream, so the stream's owner can go on
    // using it, as the writer below does.
    EXPECT_TRUE(stream.IsOpen());
    {
        DataStreamWriter writer(stream);
        EXPECT_FALSE(writer.IsReader());
        // Writing two bytes at position 4 of a five-byte stream overwrites the last byte and
        // extends the stream by one, hence the position 6 afterwards.
        writer.Seek(4);
        std::uint16_t tail = 0xBBAA;
        writer.SerializeUInt16(tail);
        EXPECT_EQ(writer.Tell(), 6);
    }
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(stream.ToArray(), B({0xEE, 0x2A, 0x00, 0x00, 0xAA, 0xBB}));
}

TEST(DataStreamPrimitives, TruncatedDataRaisesEndOfData)
{
    std::int32_t value = 0;
    // Three of the four bytes are there; a partial value must raise the error and not be filled up
    // with zeros.
    EXPECT_THROW(ReadWith(B({1, 2, 3}), [&](IDataStream& ds) { ds.SerializeInt32(value); }),
                 Platform::EndOfDataError);
    std::uint8_t byte = 0;
    EXPECT_THROW(ReadWith(Bytes(), [&](IDataStream& ds) { ds.SerializeUInt8(byte); }),
                 Platform::EndOfDataError);
    Bytes four(4);
    // The length comes from the array and not from the data, so asking for four bytes with two
    // left fails.
    EXPECT_THROW(ReadWith(B({1, 2}), [&](IDataStream& ds) { ds.SerializeBytes(four); }),
                 Platform::EndOfDataError);
}

TEST(DataStreamPrimitives, HostileStringCountsFailBeforeAllocating)
{
    OptionalString value;
    // A count of 2^31-1 with three bytes behind it: refused, not attempted.
    EXPECT_THROW(ReadWith(B({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 'a', 'b', 'c'}),
                          [&](IDataStream& ds) { ds.SerializeString(value, kUtf8); }),
                 Platform::EndOfDataError);
    // A negative count is corrupt data.
    EXPECT_THROW(ReadWith(B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
                          [&](IDataStream& ds) { ds.SerializeString(value, kUtf8); }),
                 Platform::FormatError);
    // The count that exactly fits is fine.
    ReadWith(B({0x03, 'a', 'b', 'c'}), [&](IDataStream& ds) { ds.SerializeString(value, kUtf8); });
    // The same variable went through both failed reads above, and a valid read still sets it
    // correctly.
    EXPECT_EQ(value, "abc");
}

TEST(DataStreamPrimitives, FileStreamsCarryTheSameBytes)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/record.bin";
    std::int32_t number = 0x01020304;
    OptionalString text = "abc";
    {
        Platform::FileStream file = Platform::FileStream::Create(path);
        DataStreamWriter writer(file);
        writer.SetByteOrder(Order::BigEndian);
        writer.SerializeInt32(number);
        writer.SerializeString(text, kUtf8);
    }
    Platform::FileStream file = Platform::FileStream::OpenRead(path);
    // The integer appears in big-endian order, and the string's one-byte count of 3 follows
    // directly.
    EXPECT_EQ(file.ReadToEnd(), B({1, 2, 3, 4, 3, 'a', 'b', 'c'}));
    // ReadToEnd left the position at the end, so the reader would find no data without this step.
    file.SetPosition(0);
    DataStreamReader reader(file);
    reader.SetByteOrder(Order::BigEndian);
    std::int32_t number2 = 0;
    OptionalString text2;
    reader.SerializeInt32(number2);
    reader.SerializeString(text2, kUtf8);
    EXPECT_EQ(number2, number);
    EXPECT_EQ(text2, text);
    std::uint8_t nothing = 0;
    EXPECT_THROW(reader.SerializeUInt8(nothing), Platform::EndOfDataError);
    // The count check also works on a file: 200 bytes claimed, one left.
    file.Close();
    {
        Platform::FileStream out = Platform::FileStream::Create(path);
        out.Write(B({0xC8, 0x01, 'a'}));
    }
    Platform::FileStream hostile = Platform::FileStream::OpenRead(path);
    DataStreamReader hostileReader(hostile);
    EXPECT_THROW(hostileReader.SerializeString(text2, kUtf8), Platform::EndOfDataError);
    // The position is just behind the two count bytes: the refusal came before any of the string's
    // content was consumed.
    EXPECT_EQ(hostile.Position(), 2);
}

TEST(DataStreamPrimitives, APipeIsReadInOrderWithoutSeeking)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/pipe";
    // This has to stop the test on failure, because without the pipe the code below would no
    // longer be testing one.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::int32_t number = 7;
    OptionalString text = "through a pipe";
    Platform::OptionalVector<OptionalString> paths = std::vector<OptionalString>{"a", "b/c"};
    std::vector<OptionalString> tags = {"x"};
    Platform::OptionalVector<std::uint16_t> values = std::vector<std::uint16_t>{1, 0x0203};
    const Bytes wire = WriteWith(
        [&](IDataStream& ds)
        {
            ds.SerializeInt32(number);
            ds.SerializeString(text, kUtf8);
            ds.SerializeUtf8StringArray(paths);
            ds.SerializeUtf8StringList(tags);
            ds.SerializeElementArray(values);
        });
    // Opening one end of a named pipe normally waits for the other end. The writing side therefore
    // needs its own thread; opened in turn on a single thread, the first open would wait forever.
    std::thread writer(
        [&]
        {
            Platform::FileStream out = Platform::FileStream::Create(path);
            out.Write(wire);
        });
    Platform::FileStream in = Platform::FileStream::OpenRead(path);
    DataStreamReader reader(in);
    std::int32_t number2 = 0;
    OptionalString text2;
    Platform::OptionalVector<OptionalString> paths2;
    std::vector<OptionalString> tags2;
    Platform::OptionalVector<std::uint16_t> values2;
    reader.SerializeInt32(number2);
    reader.SerializeString(text2, kUtf8);
    reader.SerializeUtf8StringArray(paths2);
    reader.SerializeUtf8StringList(tags2);
    reader.SerializeElementArray(values2);
    std::uint8_t nothing = 0;
    // The end of the data becomes visible when the writer's stream is destroyed at the end of its
    // lambda. Until then a read on an empty pipe waits.
    EXPECT_THROW(reader.SerializeUInt8(nothing), Platform::EndOfDataError);
    // Joining after the reads means the pipe is being drained while the writer runs, so the writer
    // cannot be left waiting for space.
    writer.join();
    EXPECT_EQ(number2, number);
    EXPECT_EQ(text2, text);
    EXPECT_EQ(paths2, paths);
    EXPECT_EQ(tags2, tags);
    EXPECT_EQ(values2, values);
}
