/*
 * Pins the exact wire form of collections, fixed-width strings and enums in a binary data stream,
 * and what comes back when they are read. The same Serialize call writes or reads depending on the
 * stream it gets, so a test typically writes a value, compares the bytes, and reads them into a
 * variable that already holds something else, to show that old content is replaced. A counting
 * stream that is not a memory stream exercises the general path and shows how many calls reach the
 * stream. Damaged input is expected to fail with a particular error type.
 */
#include "StreamFixtures.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <gtest/gtest.h>

using namespace DataStreamTests;
using DataStream::Core::TOrderedDictionary;
using Platform::Bytes;
using Platform::OptionalString;
using Platform::OptionalVector;

namespace
{
using StringArray = OptionalVector<OptionalString>;
using StringDict = TOrderedDictionary<std::string, OptionalString>;

/// Counts the writes that reach the stream; not a memory stream, so nothing is short-cut.
class CountingStream final : public Platform::Stream
{
public:
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return true; }
    bool CanSeek() const override { return true; }
    bool IsOpen() const override { return true; }
    std::int64_t Length() const override { return m_Inner.Length(); }
    void SetLength(std::int64_t length) override { m_Inner.SetLength(length); }
    std::int64_t Position() const override { return m_Inner.Position(); }
    void SetPosition(std::int64_t position) override { m_Inner.SetPosition(position); }
    std::int64_t Seek(std::int64_t offset, Platform::SeekOrigin origin) override
    {
        return m_Inner.Seek(offset, origin);
    }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override
    {
        // Counts calls, not bytes, so one block of any size adds 1.
        ++reads;
        return m_Inner.Read(buffer, count);
    }
    void Write(const std::uint8_t* buffer, std::size_t count) override
    {
        ++writes;
        m_Inner.Write(buffer, count);
    }
    void Flush() override {}
    void Close() override {}
    int reads = 0;
    int writes = 0;

private:
    // Holds the data; the wrapper hides its type, so code that looks for a memory stream does not
    // find one.
    Platform::MemoryStream m_Inner;
};

/// Reads big-endian `wire` as an element array on the direct memory path and on the general
/// path (a stream that is not a memory stream) and expects `expected` from both.
template <class T> void ExpectBigEndianElements(const Bytes& wire, const std::vector<T>& expected)
{
    OptionalVector<T> direct;
    ReadWith(
        wire, [&](IDataStream& ds) { ds.SerializeElementArray(direct); }, Order::BigEndian);
    EXPECT_EQ(direct, expected) << sizeof(T) << "-byte elements, memory path";
    CountingStream source;
    // Fills the source through the stream itself, which moves the position to the end; it must go
    // back to 0 before the reader starts.
    source.Write(wire.data(), wire.size());
    source.SetPosition(0);
    DataStreamReader reader(source);
    reader.SetByteOrder(Order::BigEndian);
    OptionalVector<T> general;
    reader.SerializeElementArray(general);
    EXPECT_EQ(general, expected) << sizeof(T) << "-byte elements, general path";
}
} // namespace

TEST(DataStreamCollections, StringArraysReadEmptyAsMissingAndEmptyElementsAsMissing)
{
    struct Case
    {
        StringArray value;
        Bytes wire;
        // Kept apart from the written value because the wire form loses a distinction: a missing
        // array and an empty one are both the single byte 0, and a missing string and an empty one
        // are both length 0.
        StringArray readBack;
    };
    const Case cases[] = {
        {std::nullopt, B({0x00}), std::nullopt},
        {std::vector<OptionalString>{}, B({0x00}), std::nullopt},
        {std::vector<OptionalString>{std::string()}, B({0x01, 0x00}),
         std::vector<OptionalString>{std::nullopt}},
        {std::vector<OptionalString>{"a", std::nullopt, "bc"}, B({0x03, 0x01, 'a', 0x00, 0x02, 'b', 'c'}),
         std::vector<OptionalString>{"a", std::nullopt, "bc"}},
    };
    for (Order order : kBothOrders)
    {
        for (const Case& c : cases)
        {
            StringArray value = c.value;
            EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeUtf8StringArray(value); }, order), c.wire);
            // The old content shows that reading a zero count resets the array to missing instead
            // of leaving it alone.
            StringArray back = std::vector<OptionalString>{"stale"};
            ReadWith(
                c.wire, [&](IDataStream& ds) { ds.SerializeUtf8StringArray(back); }, order);
            EXPECT_EQ(back, c.readBack);
        }
    }
}

TEST(DataStreamCollections, StringListsReadEmptyAsANewEmptyList)
{
    // A list is a plain vector and has no missing state, so the zero byte that makes an array
    // missing gives an empty list here.
    std::vector<OptionalString> empty;
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeUtf8StringList(empty); }), B({0x00}));
    std::vector<OptionalString> back = {"stale", "values"};
    ReadWith(B({0x00}), [&](IDataStream& ds) { ds.SerializeUtf8StringList(back); });
    EXPECT_TRUE(back.empty());

    std::vector<OptionalString> list = {"x", std::string(), "yz"};
    const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeUtf8StringList(list); });
    EXPECT_EQ(wire, B({0x03, 0x01, 'x', 0x00, 0x02, 'y', 'z'}));
    back = {"stale"};
    ReadWith(wire, [&](IDataStream& ds) { ds.SerializeUtf8StringList(back); });
    EXPECT_EQ(back, (std::vector<OptionalString>{"x", std::nullopt, "yz"}));
}

TEST(DataStreamCollections, StringDictionariesWriteKeysThenValuesInInsertionOrder)
{
    // The bytes are the pair count 1, then the key array (count 1, length 1, 'k') and the value
    // array (count 1, length 1, 'v').
    StringDict single = {{"k", "v"}};
    EXPECT_EQ(WriteWith([&](IDataStream& ds)
                        { ds.SerializeStringDictionary(single, Platform::TextEncoding::UTF8()); }),
              B({0x01, 0x01, 0x01, 0x6B, 0x01, 0x01, 0x76}));

    // The keys are out of alphabetical order on purpose: b, a, c on the wire shows that insertion
    // order is kept and nothing is sorted.
    StringDict dict = {{"b", "2"}, {"a", std::nullopt}, {"c", std::string()}};
    const Bytes wire = WriteWith([&](IDataStream& ds)
                                 { ds.SerializeStringDictionary(dict, Platform::TextEncoding::UTF8()); });
    // The count 3 stands three times: for the dictionary, for the key array and for the value
    // array. The last two values, one missing and one empty, are both a zero length.
    EXPECT_EQ(wire, B({0x03, 0x03, 0x01, 'b', 0x01, 'a', 0x01, 'c', 0x03, 0x01, '2', 0x00, 0x00}));
    StringDict back = {{"stale", "x"}};
    ReadWith(wire,
             [&](IDataStream& ds) { ds.SerializeStringDictionary(back, Platform::TextEncoding::UTF8()); });
    // The empty string written for "c" comes back as missing; that changes the value but not the
    // bytes of a second write.
    const StringDict expected = {{"b", "2"}, {"a", std::nullopt}, {"c", std::nullopt}};
    EXPECT_EQ(back, expected);
    // Read and written again, the dictionary gives the same bytes.
    EXPECT_EQ(WriteWith([&](IDataStream& ds)
                        { ds.SerializeStringDictionary(back, Platform::TextEncoding::UTF8()); }),
              wire);

    StringDict none = {{"stale", "x"}};
    ReadWith(B({0x00}),
             [&](IDataStream& ds) { ds.SerializeStringDictionary(none, Platform::TextEncoding::UTF8()); });
    EXPECT_EQ(none.Count(), 0u);
}

TEST(DataStreamCollections, BadDictionaryDataFailsAtTheFirstBadPairAndKeepsTheEarlierOnes)
{
    // An empty-string key can be written...
    StringDict withEmptyKey = {{"a", "x"}, {"", "y"}};
    const Bytes wire = WriteWith(
        [&](IDataStream& ds) { ds.SerializeStringDictionary(withEmptyKey, Platform::TextEncoding::UTF8()); });
    EXPECT_EQ(wire, B({0x02, 0x02, 0x01, 'a', 0x00, 0x02, 0x01, 'x', 0x01, 'y'}));

    struct Case
    {
        const char* what;
        Bytes wire;
        // Pairs are added one at a time, so those before the bad one stay in the dictionary after
        // the error.
        std::size_t pairsKept;
    };
    // The first case reuses the bytes written above. In the second, a/x is added and the second
    // 'a' is refused. In the third, the count says 2 but the key array holds one key, so the
    // second pair has no key. In the last, the key array is the zero byte of a missing array, so
    // not even the first pair can be formed.
    const Case cases[] = {
        {"empty-string key", wire, 1},
        {"repeated key", B({0x02, 0x02, 0x01, 'a', 0x01, 'a', 0x02, 0x01, 'x', 0x01, 'y'}), 1},
        {"key array shorter than the count", B({0x02, 0x01, 0x01, 'a', 0x02, 0x01, 'x', 0x01, 'y'}), 1},
        {"key array missing", B({0x01, 0x00, 0x01, 0x01, 'v'}), 0},
    };
    for (const Case& c : cases)
    {
        StringDict back;
        bool failed = false;
        // Caught by hand because either of two error types is accepted, which EXPECT_THROW cannot
        // express. Another Platform::Error leaves the flag false and the case fails.
        try
        {
            ReadWith(c.wire, [&](IDataStream& ds)
                     { ds.SerializeStringDictionary(back, Platform::TextEncoding::UTF8()); });
        }
        catch (const Platform::Error& error)
        {
            failed = dynamic_cast<const Platform::ArgumentError*>(&error) != nullptr ||
                     dynamic_cast<const Platform::NullReferenceError*>(&error) != nullptr;
        }
        EXPECT_TRUE(failed) << c.what;
        EXPECT_EQ(back.Count(), c.pairsKept) << c.what;
    }
}

TEST(DataStreamCollections, FixedStringsAreCutOrPaddedToTheWidth)
{
    struct WriteCase
    {
        std::string value;
        std::int32_t width;
        Bytes wire;
    };
    // The width counts bytes, not characters, and neither a length nor a terminator is added:
    // "abcdef" in 4 bytes is just "abcd". The two-byte character C3 A9 in a width of 1 leaves only
    // C3, and a width of 0 writes nothing.
    const WriteCase writes[] = {
        {"ab", 4, B({0x61, 0x62, 0x00, 0x00})},
        {"abcdef", 4, B({0x61, 0x62, 0x63, 0x64})},
        {"\xC3\xA9", 1, B({0xC3})}, // cut inside a character
        {"", 2, B({0x00, 0x00})},
        {"x", 0, Bytes()},
    };
    for (const WriteCase& c : writes)
    {
        std::string value = c.value;
        EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeFixedUtf8String(value, c.width); }), c.wire);
    }
    struct ReadCase
    {
        Bytes wire;
        std::string value;
    };
    // The text ends at the first zero byte, so the 0x63 after it is dropped; without a zero the
    // whole width is text.
    const ReadCase reads[] = {
        {B({0x61, 0x62, 0x00, 0x63}), "ab"},
        {B({0x61, 0x62, 0x63, 0x64}), "abcd"},
        {B({0x00, 0x00, 0x00, 0x00}), ""},
    };
    for (const ReadCase& c : reads)
    {
        std::string value = "stale";
        const auto consumed =
            ReadWith(c.wire, [&](IDataStream& ds) { ds.SerializeFixedUtf8String(value, 4); });
        EXPECT_EQ(value, c.value);
        // The full width is consumed even when the text is shorter, so the next field starts at
        // the right place.
        EXPECT_EQ(consumed, 4);
    }
    std::string value;
    // A negative width is refused when writing; below, one byte where four are due ends in an
    // end-of-data error, not in a shortened string.
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeFixedUtf8String(value, -1); }),
                 Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(ReadWith(B({0x61}), [&](IDataStream& ds) { ds.SerializeFixedUtf8String(value, 4); }),
                 Platform::EndOfDataError);
}

TEST(DataStreamCollections, ElementArraysMoveImagesInTheStreamsByteOrder)
{
    // Two 16-bit fields without padding make a 4-byte image, so the expected bytes hold nothing
    // undefined.
    struct Pair
    {
        std::int16_t first;
        std::int16_t second;
        bool operator==(const Pair&) const = default;
    };
    for (Order order : kBothOrders)
    {
        // Single bytes have no order to reverse, so both byte orders must give the same wire form.
        OptionalVector<std::uint8_t> bytes = std::vector<std::uint8_t>{1, 2, 3};
        EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(bytes); }, order),
                  B({3, 1, 2, 3}));
    }
    // 256 is 00 01 00 00 in little-endian and 00 00 01 00 in big-endian. The leading count is a
    // 7-bit number and reads the same in both.
    OptionalVector<std::int32_t> ints = std::vector<std::int32_t>{1, 256};
    const Bytes little = WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(ints); });
    EXPECT_EQ(little, B({0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    const Bytes big = WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(ints); }, Order::BigEndian);
    EXPECT_EQ(big, B({0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x00}));
    OptionalVector<std::int32_t> back;
    ReadWith(
        big, [&](IDataStream& ds) { ds.SerializeElementArray(back); }, Order::BigEndian);
    EXPECT_EQ(back, ints);
    // Every width is reversed on reading, element by element.
    ExpectBigEndianElements<std::uint16_t>(B({0x02, 0x01, 0x02, 0xA0, 0xB0}), {0x0102, 0xA0B0});
    ExpectBigEndianElements<std::int32_t>(B({0x01, 0xFF, 0xFF, 0xFF, 0xFE}), {-2});
    ExpectBigEndianElements<std::int64_t>(
        B({0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
        {0x0102030405060708, -2});
    ExpectBigEndianElements<double>(B({0x01, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), {1.0});

    // A structure's image is reversed as a whole in BigEndian, fields included.
    OptionalVector<Pair> pairs = std::vector<Pair>{{0x0102, 0x0304}};
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(pairs); }, Order::BigEndian),
              B({0x01, 0x03, 0x04, 0x01, 0x02}));
    OptionalVector<Pair> pairsBack;
    ReadWith(
        B({0x01, 0x03, 0x04, 0x01, 0x02}), [&](IDataStream& ds) { ds.SerializeElementArray(pairsBack); },
        Order::BigEndian);
    EXPECT_EQ(pairsBack, pairs);

    // Missing and empty arrays share the zero byte, and both are read back as missing.
    for (OptionalVector<double> empty :
         {OptionalVector<double>(), OptionalVector<double>(std::vector<double>{})})
    {
        EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(empty); }), B({0x00}));
        OptionalVector<double> emptyBack = std::vector<double>{1.0};
        ReadWith(B({0x00}), [&](IDataStream& ds) { ds.SerializeElementArray(emptyBack); });
        EXPECT_FALSE(emptyBack.has_value());
    }
}

// Records kept in large numbers hold a byte array in place and a string array out of place;
// on the wire both are exactly the plain arrays.
TEST(DataStreamCollections, ArraysHeldInPlaceOrOutOfPlaceHaveThePlainArraysWireForm)
{
    // The sizes sit around the in-place capacity of 16: nothing, one byte, exactly full, and one
    // byte too many.
    const OptionalVector<std::uint8_t> byteCases[] = {std::nullopt, Bytes{}, Bytes{7}, Bytes(16, 0xA5),
                                                      Bytes(17, 0x5A)};
    for (const Order order : kBothOrders)
        for (const auto& plain : byteCases)
        {
            const std::string name = (plain ? std::to_string(plain->size()) : std::string("missing")) +
                                     (order == Order::BigEndian ? " big-endian" : " little-endian");
            // The Serialize calls take a reference they may also write through, so the const case
            // is copied first.
            auto plainCopy = plain;
            Platform::OptionalSmallBytes<16> small;
            small = plain;
            // The plain array's bytes are the yardstick; the compact holder must match them
            // instead of a list spelled out here.
            const Bytes wire =
                WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(plainCopy); }, order);
            EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElementArray(small); }, order), wire)
                << name;

            Platform::OptionalSmallBytes<16> back(Platform::ByteView(Bytes{1, 2, 3}));
            EXPECT_EQ(ReadWith(
                          wire, [&](IDataStream& ds) { ds.SerializeElementArray(back); }, order),
                      static_cast<std::int64_t>(wire.size()))
                << name;
            // A present but empty array becomes missing, just as the plain array does, so the
            // expected value is folded the same way.
            EXPECT_EQ(back.ToOptionalBytes(), plain && !plain->empty() ? plain : std::nullopt) << name;
        }

    const StringArray stringCases[] = {std::nullopt, StringArray{std::vector<OptionalString>{}},
                                       StringArray{{"a.bundle", std::nullopt, "ü"}}};
    for (const auto& plain : stringCases)
    {
        auto plainCopy = plain;
        // The boxed array goes through the overload that takes an encoding; with UTF-8 it must
        // match the plain UTF-8 call.
        Platform::BoxedOptional<std::vector<OptionalString>> boxed;
        boxed = plain;
        const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeUtf8StringArray(plainCopy); });
        EXPECT_EQ(WriteWith([&](IDataStream& ds)
                            { ds.SerializeStringArray(boxed, Platform::TextEncoding::UTF8()); }),
                  wire);
        Platform::BoxedOptional<std::vector<OptionalString>> back(std::vector<OptionalString>{"old"});
        ReadWith(wire,
                 [&](IDataStream& ds) { ds.SerializeStringArray(back, Platform::TextEncoding::UTF8()); });
        EXPECT_EQ(back, plain && !plain->empty() ? plain : std::nullopt);
    }

    // A count the data cannot hold fails before anything is allocated, as for the plain array.
    Platform::OptionalSmallBytes<16> refused;
    // 0x11 claims 17 bytes, of which only two follow.
    EXPECT_THROW(ReadWith(B({0x11, 1, 2}), [&](IDataStream& ds) { ds.SerializeElementArray(refused); }),
                 Platform::EndOfDataError);
}

TEST(DataStreamCollections, SerializeElementsTakesItsCountFromTheCaller)
{
    OptionalVector<std::uint16_t> values = std::vector<std::uint16_t>{0x0102, 0x0304, 0x0506};
    // No count goes on the wire: asked for 2 of the 3 values, the writer emits just their four
    // bytes. A reader must therefore know the number from elsewhere.
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElements(values, 2); }, Order::BigEndian),
              B({0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeElements(values, 0); }), Bytes());
    OptionalVector<std::uint16_t> back = values;
    // A count of 0 consumes nothing, not even the byte that is there, and turns the array, which
    // held three values, into a missing one.
    EXPECT_EQ(ReadWith(B({0xAA}), [&](IDataStream& ds) { ds.SerializeElements(back, 0); }), 0);
    EXPECT_FALSE(back.has_value());

    OptionalVector<std::uint16_t> missing;
    // Asking for an element of a missing array is a null argument; asking for more than the three
    // present, or for a negative number, is a range error. Nothing is padded or cut to fit.
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeElements(missing, 1); }),
                 Platform::NullArgumentError);
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeElements(values, 4); }),
                 Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeElements(values, -1); }),
                 Platform::ArgumentOutOfRangeError);
}

TEST(DataStreamCollections, LittleEndianElementBlocksCostOneWriteBigEndianOnePerElement)
{
    OptionalVector<std::int32_t> values = std::vector<std::int32_t>(100, 7);
    // Not a memory stream, so the number of calls seen is the number the writer makes.
    // Little-endian data can go out as one block of 400 bytes, while big-endian elements are
    // reversed and written one by one.
    CountingStream little;
    DataStreamWriter littleWriter(little);
    littleWriter.SerializeElements(values, 100);
    EXPECT_EQ(little.writes, 1);

    CountingStream big;
    DataStreamWriter bigWriter(big);
    bigWriter.SetByteOrder(Order::BigEndian);
    bigWriter.SerializeElements(values, 100);
    EXPECT_EQ(big.writes, 100);

    // The block written above is the input now; rewinding lets the reader fetch all 100 elements
    // in a single call.
    little.SetPosition(0);
    DataStreamReader reader(little);
    OptionalVector<std::int32_t> back;
    reader.SerializeElements(back, 100);
    EXPECT_EQ(little.reads, 1);
    EXPECT_EQ(back, values);
}

TEST(DataStreamCollections, EnumsTravelAsSevenBitNumbersWhateverTheirWidth)
{
    // 300 does not fit in 7 bits: its low seven bits, 0x2C, go first with the continuation bit set
    // (0xAC), then the rest, 2. The byte order and the width of the enum change nothing.
    enum class Narrow : std::uint16_t
    {
        Big = 300,
    };
    enum class Wide : std::int64_t
    {
        Big = 300,
        Minus = -1,
        TooBig = 0x100000000,
    };
    enum class Unsigned : std::uint32_t
    {
        High = 0x80000000u,
    };
    Narrow narrow = Narrow::Big;
    Wide wide = Wide::Big;
    Wide minus = Wide::Minus;
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeEnum(narrow); }), B({0xAC, 0x02}));
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeEnum(wide); }, Order::BigEndian), B({0xAC, 0x02}));
    // -1 travels as a 32-bit number even from a 64-bit enum: four bytes of seven set bits make 28,
    // and 0x0F carries the last four.
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeEnum(minus); }),
              B({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));

    // Values must fit a signed 32-bit number. 0x100000000 needs 33 bits, and 0x80000000 is one
    // above the largest, although it fits the enum's own unsigned type.
    Wide tooBig = Wide::TooBig;
    Unsigned high = Unsigned::High;
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeEnum(tooBig); }),
                 Platform::ArgumentOutOfRangeError);
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeEnum(high); }),
                 Platform::ArgumentOutOfRangeError);

    Narrow narrowBack{};
    Wide minusBack{};
    // Two numbers back to back: the first ends at 0x02, the first byte without the continuation
    // bit. The second must be sign-extended into the 64-bit enum, or it would come back as
    // 4294967295 instead of -1.
    ReadWith(B({0xAC, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
             [&](IDataStream& ds)
             {
                 ds.SerializeEnum(narrowBack);
                 ds.SerializeEnum(minusBack);
             });
    EXPECT_EQ(narrowBack, Narrow::Big);
    EXPECT_EQ(minusBack, Wide::Minus);
    // No check that the number names a member.
    Narrow unnamed{};
    ReadWith(B({0x05}), [&](IDataStream& ds) { ds.SerializeEnum(unnamed); });
    EXPECT_EQ(static_cast<int>(unnamed), 5);
}

TEST(DataStreamCollections, HostileCountsFailBeforeAllocating)
{
    // The first five bytes encode 2147483647, the largest signed 32-bit count, and only two bytes
    // follow. Each collection kind has to compare the count with what is left before it reserves
    // memory.
    const Bytes huge = B({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01, 0x61});
    StringArray strings;
    std::vector<OptionalString> list;
    StringDict dict;
    OptionalVector<std::int64_t> elements;
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeUtf8StringArray(strings); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeUtf8StringList(list); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds)
                          { ds.SerializeStringDictionary(dict, Platform::TextEncoding::UTF8()); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeElementArray(elements); }),
                 Platform::EndOfDataError);
    // Two 8-byte elements claimed, one present: the element size counts.
    EXPECT_THROW(ReadWith(B({0x02, 1, 2, 3, 4, 5, 6, 7, 8}),
                          [&](IDataStream& ds) { ds.SerializeElementArray(elements); }),
                 Platform::EndOfDataError);
    // Decodes to 0xFFFFFFFE, which is -2 as a signed number. A negative count is malformed data
    // and not a lack of it, hence the different error type.
    const Bytes negative = B({0xFE, 0xFF, 0xFF, 0xFF, 0x0F});
    EXPECT_THROW(ReadWith(negative, [&](IDataStream& ds) { ds.SerializeUtf8StringArray(strings); }),
                 Platform::FormatError);
    EXPECT_THROW(ReadWith(negative, [&](IDataStream& ds) { ds.SerializeElementArray(elements); }),
                 Platform::FormatError);
}
