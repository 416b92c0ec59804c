// Data that nests records without end, counts that the data does not back, and sources of
// unknown length: reading must fail with the project's errors, on a small thread stack, and
// cost memory in proportion to what was actually read.
#include "AllocationProbe.h"
#include "StreamFixtures.h"
#include "appbridge/DataStream/DataStreamUtils.h"
#include "appbridge/Platform/Errors.h"

#include <array>
#include <exception>
#include <functional>
#include <gtest/gtest.h>
#include <pthread.h>

using namespace DataStreamTests;
using DataStream::Core::DataStreamUtils;
using DataStream::Core::IClassData;
using DataStream::Core::IData;
using DataStream::Core::TOrderedDictionary;
using Platform::Bytes;
using Platform::JsonValue;
using Platform::OptionalString;
using Platform::OptionalVector;

namespace
{
constexpr int kMaxDepth = IDataStream::kMaxRecordDepth;

// The stack of a small worker thread. AddressSanitizer surrounds every local with red zones,
// which makes these frames up to nine times larger, so it gets four times the room.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStack = 1024 * 1024;
#else
constexpr std::size_t kSmallStack = 256 * 1024;
#endif

// ---- Records that nest themselves -----------------------------------------------------------

enum class Nesting
{
    Single,      // SerializeStreamData
    StreamList,  // SerializeStreamDataList
    StreamArray, // SerializeStreamDataArray
    DataList,    // SerializeDataList
    Dictionary,  // SerializeStreamDataDictionary
};

template <Nesting K> class Node : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        if constexpr (K == Nesting::Single)
            ds.SerializeStreamData(child);
        else if constexpr (K == Nesting::StreamList)
            ds.SerializeStreamDataList(list);
        else if constexpr (K == Nesting::StreamArray)
            ds.SerializeStreamDataArray(array);
        else if constexpr (K == Nesting::DataList)
            ds.SerializeDataList(array);
        else
            ds.SerializeStreamDataDictionary(byName, Platform::TextEncoding::UTF8());
    }
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}

    /// Makes `next` the one child of this node.
    void Adopt(std::shared_ptr<Node> next)
    {
        child = next;
        list = {next};
        array = std::vector<std::shared_ptr<Node>>{next};
        byName = {{"k", next}};
    }

    std::shared_ptr<Node> child;
    std::vector<std::shared_ptr<Node>> list;
    OptionalVector<std::shared_ptr<Node>> array;
    TOrderedDictionary<std::string, std::shared_ptr<Node>> byName;
};

/// The bytes of a node with `levels` nodes nested below it, one in the other.
template <Nesting K> Bytes Chain(int levels)
{
    Bytes level;
    switch (K)
    {
    case Nesting::Single:
        level = B({0x01});
        break;
    case Nesting::StreamList:
    case Nesting::StreamArray:
        level = B({0x01, 0x01});
        break;
    case Nesting::DataList:
        level = B({0x01});
        break;
    case Nesting::Dictionary:
        level = B({0x01, 0x01, 0x01, 'k', 0x01, 0x01});
        break;
    }
    Bytes bytes;
    bytes.reserve(level.size() * static_cast<std::size_t>(levels) + 1);
    for (int i = 0; i < levels; ++i)
        bytes.insert(bytes.end(), level.begin(), level.end());
    bytes.push_back(0x00);
    return bytes;
}

/// Runs `work` on a thread with a stack of `stackBytes`, as a small worker thread has, and
/// raises again what it raised.
void RunOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work)
{
    struct Job
    {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void*
        {
            auto* running = static_cast<Job*>(argument);
            try
            {
                (*running->work)();
            }
            catch (...)
            {
                running->error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(created, 0);
    pthread_join(thread, nullptr);
    if (job.error)
        std::rethrow_exception(job.error);
}

template <Nesting K> void CheckNestingLimit(const char* name)
{
    SCOPED_TRACE(name);
    using N = Node<K>;
    // As deep as allowed: read, and written again to the same bytes.
    const Bytes deepest = Chain<K>(kMaxDepth);
    N top;
    EXPECT_EQ(ReadWith(deepest, [&](IDataStream& ds) { top.Serialize(ds); }),
              static_cast<std::int64_t>(deepest.size()));
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { top.Serialize(ds); }), deepest);

    // One level more is refused, in either direction.
    N tooDeep;
    EXPECT_THROW(ReadWith(Chain<K>(kMaxDepth + 1), [&](IDataStream& ds) { tooDeep.Serialize(ds); }),
                 Platform::FormatError);
    auto root = std::make_shared<N>();
    auto last = root;
    for (int i = 0; i < kMaxDepth + 1; ++i)
    {
        auto next = std::make_shared<N>();
        last->Adopt(next);
        last = next;
    }
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { root->Serialize(ds); }), Platform::FormatError);

    // 200,000 levels of data on a worker thread with a small stack: refused, not a crash.
    const Bytes hostile = Chain<K>(200000);
    EXPECT_THROW(RunOnThreadWithStack(kSmallStack,
                                      [&]
                                      {
                                          N victim;
                                          ReadWith(hostile, [&](IDataStream& ds) { victim.Serialize(ds); });
                                      }),
                 Platform::FormatError);
}

// ---- Records that take no bytes, and records much larger than their bytes -------------------

struct NoFields : IData
{
    void Serialize(IDataStream&) override {}
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}
};

class NoFieldsRecord : public IClassData
{
public:
    void Serialize(IDataStream&) override {}
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}
};

/// Ends with collections of field-less records, so its bytes end with their counts.
class Holder : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        ds.SerializeDataArray(values);
        ds.SerializeDataList(records);
    }
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}

    OptionalVector<NoFields> values;
    OptionalVector<std::shared_ptr<NoFieldsRecord>> records;
};

/// 4 KiB in memory, one byte on the wire.
struct Wide : IData
{
    void Serialize(IDataStream& ds) override { ds.Serialize7BitEncodedInt(small); }
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}

    std::int32_t small = 0;
    std::array<std::uint8_t, 4096> unused{};
};

/// A class record of one 7-bit integer.
class Small : public IClassData
{
public:
    void Serialize(IDataStream& ds) override { ds.Serialize7BitEncodedInt(value); }
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}
    std::int32_t value = 0;
};

struct Pair : IData
{
    void Serialize(IDataStream& ds) override
    {
        ds.SerializeInt16(a);
        ds.SerializeInt16(b);
    }
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}
    std::int16_t a = 0;
    std::int16_t b = 0;
};

/// A source that reads forward only and knows no length, like a pipe.
class ForwardOnlyStream final : public Platform::Stream
{
public:
    explicit ForwardOnlyStream(Bytes bytes) : m_Inner(std::move(bytes), false) {}
    bool CanRead() const override { return true; }
    bool CanWrite() const override { return false; }
    bool CanSeek() const override { return false; }
    bool IsOpen() const override { return true; }
    std::int64_t Length() const override { return Refuse(); }
    void SetLength(std::int64_t) override { Refuse(); }
    std::int64_t Position() const override { return Refuse(); }
    void SetPosition(std::int64_t) override { Refuse(); }
    std::int64_t Seek(std::int64_t, Platform::SeekOrigin) override { return Refuse(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override { return m_Inner.Read(buffer, count); }
    void Write(const std::uint8_t*, std::size_t) override { Refuse(); }
    void Flush() override {}
    void Close() override {}

private:
    [[noreturn]] static std::int64_t Refuse() { throw Platform::InvalidOperationError("Illegal seek"); }
    Platform::MemoryStream m_Inner;
};

Bytes SevenBit(std::int32_t value)
{
    return WriteWith([&](IDataStream& ds) { ds.Serialize7BitEncodedInt(value); });
}
} // namespace

TEST(DataStreamHostileInput, RecordsNestNoDeeperThanTheLimitEvenOnASmallStack)
{
    CheckNestingLimit<Nesting::Single>("stream data");
    CheckNestingLimit<Nesting::StreamList>("stream data list");
    CheckNestingLimit<Nesting::StreamArray>("stream data array");
    CheckNestingLimit<Nesting::DataList>("data list");
    CheckNestingLimit<Nesting::Dictionary>("stream data dictionary");
}

TEST(DataStreamHostileInput, FieldlessRecordsReadBackAtTheEndOfTheData)
{
    auto holder = std::make_shared<Holder>();
    holder->values = std::vector<NoFields>(3);
    holder->records = std::vector<std::shared_ptr<NoFieldsRecord>>{std::make_shared<NoFieldsRecord>(),
                                                                   std::make_shared<NoFieldsRecord>()};
    const Bytes wire = WriteWith([&](IDataStream& ds) { holder->Serialize(ds); });
    EXPECT_EQ(wire, B({0x03, 0x02}));
    Holder back;
    EXPECT_EQ(ReadWith(wire, [&](IDataStream& ds) { back.Serialize(ds); }), 2);
    ASSERT_TRUE(back.values.has_value());
    EXPECT_EQ(back.values->size(), 3u);
    ASSERT_TRUE(back.records.has_value());
    EXPECT_EQ(back.records->size(), 2u);

    const auto copy = DataStreamUtils::DeepCopyClassData(holder);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->values->size(), 3u);
    EXPECT_EQ(copy->records->size(), 2u);
    EXPECT_NE((*copy->records)[0], (*holder->records)[0]);
}

TEST(DataStreamHostileInput, LargeRecordsReserveNoMoreThanTheDataHolds)
{
    // A count of 1,000,000 one-byte records, backed by a megabyte of which only ten bytes
    // decode: the reader must not set aside 4 GB for records that never arrive.
    Bytes input = SevenBit(1000000);
    input.insert(input.end(), 10, 0x01);
    input.resize(input.size() + 1000000 - 10, 0xFF);
    AllocationProbe::Limit limit(64u << 20);
    OptionalVector<Wide> records;
    EXPECT_THROW(ReadWith(input, [&](IDataStream& ds) { ds.SerializeDataList(records); }),
                 Platform::FormatError);
    EXPECT_THROW(ReadWith(input, [&](IDataStream& ds) { ds.SerializeDataArray(records); }),
                 Platform::FormatError);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->size(), 11u); // the ten that decoded and the one that failed
    EXPECT_LE(limit.Largest(), 2u << 20);
}

TEST(DataStreamHostileInput, SourcesOfUnknownLengthGrowAsTheBytesArrive)
{
    const auto& utf8 = Platform::TextEncoding::UTF8();
    struct Case
    {
        const char* name;
        std::function<void(IDataStream&)> read;
    };
    OptionalString text;
    OptionalVector<OptionalString> strings;
    std::vector<OptionalString> stringList;
    TOrderedDictionary<std::string, OptionalString> dictionary;
    OptionalVector<std::uint8_t> bytes; // wider elements beyond 2^31 bytes are refused outright
    Platform::OptionalSmallBytes<16> smallBytes;
    OptionalVector<std::shared_ptr<Small>> records;
    std::vector<std::shared_ptr<Small>> recordList;
    OptionalVector<Pair> pairs;
    const Case cases[] = {
        {"string", [&](IDataStream& ds) { ds.SerializeString(text, utf8); }},
        {"string array", [&](IDataStream& ds) { ds.SerializeStringArray(strings, utf8); }},
        {"string list", [&](IDataStream& ds) { ds.SerializeStringList(stringList, utf8); }},
        {"string dictionary", [&](IDataStream& ds) { ds.SerializeStringDictionary(dictionary, utf8); }},
        {"element array", [&](IDataStream& ds) { ds.SerializeElementArray(bytes); }},
        {"bytes kept in place", [&](IDataStream& ds) { ds.SerializeElementArray(smallBytes); }},
        {"stream data array", [&](IDataStream& ds) { ds.SerializeStreamDataArray(records); }},
        {"stream data list", [&](IDataStream& ds) { ds.SerializeStreamDataList(recordList); }},
        {"data array", [&](IDataStream& ds) { ds.SerializeDataArray(pairs); }},
        {"data list", [&](IDataStream& ds) { ds.SerializeDataList(pairs); }},
    };
    // The largest count there is, with three bytes behind it.
    Bytes input = SevenBit(0x7FFFFFFF);
    input.insert(input.end(), {'a', 'b', 'c'});
    for (const Case& c : cases)
    {
        AllocationProbe::Limit limit(16u << 20);
        ForwardOnlyStream source(input);
        DataStreamReader reader(source);
        EXPECT_THROW(c.read(reader), Platform::EndOfDataError) << c.name;
        EXPECT_LE(limit.Largest(), 1u << 20) << c.name;
    }

    // What the data does hold reads as from any other source, also beyond the first allowance.
    Bytes big(300000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>('a' + i % 26);
    OptionalString bigText = std::string(big.begin(), big.end());
    OptionalVector<std::int64_t> manyNumbers = std::vector<std::int64_t>(50000);
    for (std::size_t i = 0; i < manyNumbers->size(); ++i)
        (*manyNumbers)[i] = static_cast<std::int64_t>(i) * 0x0102030405 - 7;
    OptionalVector<std::int64_t> numbers;
    for (const Order order : kBothOrders)
    {
        const Bytes wire = WriteWith(
            [&](IDataStream& ds)
            {
                ds.SerializeString(bigText, utf8);
                ds.SerializeElementArray(manyNumbers);
            },
            order);
        ForwardOnlyStream source(wire);
        DataStreamReader reader(source);
        reader.SetByteOrder(order);
        reader.SerializeString(text, utf8);
        reader.SerializeElementArray(numbers);
        EXPECT_EQ(text, bigText);
        EXPECT_EQ(numbers, manyNumbers);
    }
}
