/*
 * Checks how whole records and collections of records are laid out, restored, copied and compared.
 * Each record type has one Serialize routine that names its fields in order, and the same routine
 * runs against a writer or a reader, so the order of calls is the wire format. Item and Point
 * serve the tests with hand-written bytes, while Everything combines many operations for round
 * trips, truncation and copying. Pointer records in the StreamData operations carry a presence
 * byte and may be null; the Data operations store bare records. The last tests run a plain reader
 * and a derived one over the same input and require equal outcomes.
 */
#include "StreamFixtures.h"
#include "appbridge/DataStream/DataStreamUtils.h"
#include "appbridge/DataStream/IData.h"
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>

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
/// A class record: an id and a name.
class Item : public IClassData
{
public:
    // Reads that create records start from this state, id 0 and no name, and then fill it through
    // Serialize.
    Item() = default;
    Item(std::int32_t id, OptionalString name) : id(id), name(std::move(name)) {}

    void Serialize(IDataStream& ds) override
    {
        // Four bytes of id come first, then the name as a counted string. Swapping these calls
        // would change the format for both directions at once and break the bytes that ItemBytes
        // builds.
        ds.SerializeInt32(id);
        ds.SerializeUtf8String(name);
    }
    JsonValue ToJson(JsonValue node) override
    {
        node["id"] = id;
        // A missing name becomes JSON null, while an empty one stays an empty string. JSON thus
        // keeps a distinction that the binary form loses.
        node["name"] = name ? JsonValue(*name) : JsonValue();
        return node;
    }
    void FromJson(const JsonValue& node) override
    {
        // Both keys have to be present: at does not insert or default a missing key, and a null
        // name is the way to say that there is none.
        id = node.at("id").get<std::int32_t>();
        name = node.at("name").is_null() ? OptionalString() : node.at("name").get<std::string>();
    }

    std::int32_t id = 0;
    OptionalString name;
};

/// A record class derived from Item with a field of its own.
class TaggedItem : public Item
{
public:
    void Serialize(IDataStream& ds) override
    {
        // The base fields go first, so the bytes begin exactly like those of an Item and the tag
        // follows as one extra byte.
        Item::Serialize(ds);
        ds.SerializeUInt8(tag);
    }
    std::uint8_t tag = 0;
};

/// A value record.
struct Point : IData
{
    // Needed so that a collection can be sized from its count first and its elements filled in
    // place afterwards.
    Point() = default;
    Point(std::int16_t x, std::int16_t y) : x(x), y(y) {}
    void Serialize(IDataStream& ds) override
    {
        // A point is always two 16-bit values, four bytes, with no count or marker of its own; the
        // size check on point lists relies on this.
        ds.SerializeInt16(x);
        ds.SerializeInt16(y);
    }
    JsonValue ToJson(JsonValue node) override
    {
        node["x"] = x;
        node["y"] = y;
        return node;
    }
    void FromJson(const JsonValue& node) override
    {
        x = node.at("x").get<std::int16_t>();
        y = node.at("y").get<std::int16_t>();
    }
    // Lets whole optional vectors of points be compared directly in the tests.
    bool operator==(const Point& other) const { return x == other.x && y == other.y; }

    std::int16_t x = 0;
    std::int16_t y = 0;
};

using ItemPtr = std::shared_ptr<Item>;

// Builds the expected little-endian bytes of an Item by hand, independently of the code under
// test. ItemBytes(0x0102, "ab") gives 02 01 00 00, the count 02, then 'a' and 'b'. The count is a
// single byte, so names must stay below 128 bytes.
Bytes ItemBytes(std::int32_t id, const std::string& name)
{
    Bytes bytes =
        B({id & 0xFF, (id >> 8) & 0xFF, (id >> 16) & 0xFF, (id >> 24) & 0xFF, static_cast<int>(name.size())});
    bytes.insert(bytes.end(), name.begin(), name.end());
    return bytes;
}

// Joins expected fragments in order, so a test can put counts and presence bytes between the
// records.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/// A record using every collection and record operation, for round trips in both orders.
class Everything : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        // The calls follow the order of the member declarations. A new field needs a call here, a
        // value in MakeEverything and a check in the round-trip test; without the call it would
        // silently keep its default after a read.
        ds.SerializeBool(flag);
        ds.Serialize7BitEncodedInt(size);
        ds.SerializeDouble(ratio);
        // The sample code takes 4 bytes in UTF-8, less than the length of 6 given here, and the
        // round trip expects it back at its own length.
        ds.SerializeFixedUtf8String(code, 6);
        ds.SerializeUtf8StringArray(paths);
        ds.SerializeUtf8StringList(tags);
        ds.SerializeStringDictionary(labels, Platform::TextEncoding::UTF8());
        ds.SerializeElementArray(digest);
        ds.SerializeElementArray(weights);
        ds.SerializeEnum(kind);
        ds.SerializeStreamData(owner);
        ds.SerializeStreamDataArray(items);
        ds.SerializeStreamDataList(itemList);
        ds.SerializeStreamDataDictionary(itemsByName, Platform::TextEncoding::UTF8());
        ds.SerializeStringElementDictionary(counts, Platform::TextEncoding::UTF8());
        ds.SerializeDataArray(points);
        ds.SerializeDataList(pointList);
        // Pointers go through the list form here because SerializeDataArray does not create the
        // records it reads into, and would fail on null pointers.
        ds.SerializeDataList(ownedItems);
    }
    // These two only satisfy the interface: the node passes through unchanged and nothing is read
    // from it. JSON conversion is tested with Item.
    JsonValue ToJson(JsonValue node) override { return node; }
    void FromJson(const JsonValue&) override {}

    // The underlying type is a signed byte, and 100 differs from the default, so an enum that was
    // not read would show up.
    enum class Kind : std::int8_t
    {
        None = 0,
        Special = 100,
    };

    bool flag = false;
    std::int32_t size = 0;
    double ratio = 0;
    std::string code;
    // An optional collection can be missing as well as empty; a plain vector such as tags has just
    // the empty state. A zero count is read back accordingly.
    OptionalVector<OptionalString> paths;
    std::vector<OptionalString> tags;
    TOrderedDictionary<std::string, OptionalString> labels;
    OptionalVector<std::uint8_t> digest;
    OptionalVector<float> weights;
    Kind kind = Kind::None;
    ItemPtr owner;
    OptionalVector<ItemPtr> items;
    std::vector<ItemPtr> itemList;
    TOrderedDictionary<std::string, ItemPtr> itemsByName;
    TOrderedDictionary<std::string, std::int32_t> counts;
    OptionalVector<Point> points;
    OptionalVector<Point> pointList;
    OptionalVector<ItemPtr> ownedItems;
};

// Every call builds new objects with the same values, so two results serialize alike but share no
// records. Each value differs from the default of its field, so a skipped field is noticed. Empty
// strings and empty optional collections are avoided, as they would come back as missing and break
// the direct comparisons.
std::shared_ptr<Everything> MakeEverything()
{
    auto e = std::make_shared<Everything>();
    e->flag = true;
    e->size = 123456;
    e->ratio = 0.25;
    e->code = "ab\xC3\xA9";
    e->paths = std::vector<OptionalString>{"a/b.png", std::nullopt};
    e->tags = {"x", "y"};
    e->labels = {{"en", "hello"}, {"fr", std::nullopt}};
    e->digest = std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF};
    e->weights = std::vector<float>{1.5f, -2.0f};
    e->kind = Everything::Kind::Special;
    e->owner = std::make_shared<Item>(7, "owner");
    // The null comes last here and first in the list below, so a wrong presence byte would be
    // noticed at either end of a collection.
    e->items = std::vector<ItemPtr>{std::make_shared<Item>(1, "one"), nullptr};
    e->itemList = {nullptr, std::make_shared<Item>(2, "two")};
    e->itemsByName = {{"three", std::make_shared<Item>(3, "three")}, {"none", nullptr}};
    e->counts = {{"k", 1}, {"m", -5}};
    e->points = std::vector<Point>{{1, 2}, {-3, 4}};
    e->pointList = std::vector<Point>{{5, 6}};
    e->ownedItems = std::vector<ItemPtr>{std::make_shared<Item>(9, "nine")};
    return e;
}
} // namespace

TEST(DataStreamRecords, StreamDataWritesAPresenceByteFirst)
{
    ItemPtr none;
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeStreamData(none); }), B({0x00}));
    // The pointer starts out set, so the zero presence byte has to clear it actively.
    ItemPtr back = std::make_shared<Item>();
    ReadWith(B({0x00}), [&](IDataStream& ds) { ds.SerializeStreamData(back); });
    EXPECT_EQ(back, nullptr);

    ItemPtr item = std::make_shared<Item>(0x0102, "ab");
    const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeStreamData(item); });
    // The result is 01 for presence, then 02 01 00 00 for the id and 02 'a' 'b' for the name.
    EXPECT_EQ(wire, Concat({B({0x01}), ItemBytes(0x0102, "ab")}));
    ReadWith(wire, [&](IDataStream& ds) { ds.SerializeStreamData(back); });
    ASSERT_NE(back, nullptr);
    // The pointer was null before this read, so the reader created the record itself; it must be a
    // separate object from the one written.
    EXPECT_NE(back, item);
    EXPECT_EQ(back->id, 0x0102);
    EXPECT_EQ(back->name, "ab");
}

TEST(DataStreamRecords, ANullInTheMiddleOfAListComesBackAsNull)
{
    std::vector<ItemPtr> list = {std::make_shared<Item>(1, "a"), nullptr, std::make_shared<Item>(3, "c")};
    const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeStreamDataList(list); });
    // After the count of 3, every element has its own presence byte. The null is the single byte
    // 0x00, and the 0x01 after it already belongs to the third element.
    EXPECT_EQ(wire, Concat({B({0x03, 0x01}), ItemBytes(1, "a"), B({0x00, 0x01}), ItemBytes(3, "c")}));
    std::vector<ItemPtr> back;
    ReadWith(wire, [&](IDataStream& ds) { ds.SerializeStreamDataList(back); });
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0]->id, 1);
    EXPECT_EQ(back[1], nullptr);
    EXPECT_EQ(back[2]->name, "c");

    // The array form uses the same bytes as the list form; the two differ in how they represent an
    // empty result.
    OptionalVector<ItemPtr> array = list;
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeStreamDataArray(array); }), wire);
    OptionalVector<ItemPtr> arrayBack;
    ReadWith(wire, [&](IDataStream& ds) { ds.SerializeStreamDataArray(arrayBack); });
    ASSERT_TRUE(arrayBack.has_value());
    EXPECT_EQ((*arrayBack)[1], nullptr);
}

TEST(DataStreamRecords, EmptyCollectionsReadBackAsTheirKindPrescribes)
{
    // Every collection starts with one element, so the checks below prove that a zero count clears
    // or resets it.
    std::vector<ItemPtr> streamList = {std::make_shared<Item>()};
    OptionalVector<ItemPtr> streamArray = std::vector<ItemPtr>{nullptr};
    OptionalVector<Point> dataArray = std::vector<Point>{{1, 1}};
    OptionalVector<Point> dataList = std::vector<Point>{{1, 1}};
    TOrderedDictionary<std::string, ItemPtr> streamDict = {{"x", nullptr}};
    TOrderedDictionary<std::string, std::int32_t> elementDict = {{"x", 1}};
    // Six zero bytes serve six calls: an empty collection is one count byte, and even the
    // dictionaries store nothing after it.
    ReadWith(B({0, 0, 0, 0, 0, 0}),
             [&](IDataStream& ds)
             {
                 ds.SerializeStreamDataList(streamList);
                 ds.SerializeStreamDataArray(streamArray);
                 ds.SerializeDataArray(dataArray);
                 ds.SerializeDataList(dataList);
                 ds.SerializeStreamDataDictionary(streamDict, Platform::TextEncoding::UTF8());
                 ds.SerializeStringElementDictionary(elementDict, Platform::TextEncoding::UTF8());
             });
    // The plain list and the dictionaries come back empty, while the optional collections come
    // back as missing.
    EXPECT_TRUE(streamList.empty());
    EXPECT_FALSE(streamArray.has_value());
    EXPECT_FALSE(dataArray.has_value());
    EXPECT_FALSE(dataList.has_value());
    EXPECT_EQ(streamDict.Count(), 0u);
    EXPECT_EQ(elementDict.Count(), 0u);

    // Missing and empty collections are written alike.
    OptionalVector<Point> missing;
    OptionalVector<Point> empty = std::vector<Point>{};
    std::vector<ItemPtr> emptyList;
    // Each of the three costs one zero byte, so a reader cannot tell missing from empty.
    EXPECT_EQ(WriteWith(
                  [&](IDataStream& ds)
                  {
                      ds.SerializeDataArray(missing);
                      ds.SerializeDataList(empty);
                      ds.SerializeStreamDataList(emptyList);
                  }),
              B({0, 0, 0}));
}

TEST(DataStreamRecords, DictionariesOfRecordsAndOfPlainValues)
{
    TOrderedDictionary<std::string, ItemPtr> dict = {{"a", std::make_shared<Item>(1, "x")},
                                                     {"b", std::make_shared<Item>(2, "y")}};
    const Bytes wire = WriteWith([&](IDataStream& ds)
                                 { ds.SerializeStreamDataDictionary(dict, Platform::TextEncoding::UTF8()); });
    // Keys and values are stored in separate runs, not in pairs. First comes the pair count 2,
    // then the keys with their own count 2, then the values with a third count 2 and a presence
    // byte before each record.
    EXPECT_EQ(wire, Concat({B({0x02, 0x02, 0x01, 'a', 0x01, 'b', 0x02, 0x01}), ItemBytes(1, "x"), B({0x01}),
                            ItemBytes(2, "y")}));
    TOrderedDictionary<std::string, ItemPtr> back;
    ReadWith(wire, [&](IDataStream& ds)
             { ds.SerializeStreamDataDictionary(back, Platform::TextEncoding::UTF8()); });
    ASSERT_EQ(back.Count(), 2u);
    EXPECT_EQ(back.At("b")->name, "y");
    // Entries keep the order in which they were stored.
    EXPECT_EQ(back.begin()->first, "a");

    TOrderedDictionary<std::string, std::int32_t> counts = {{"k", 1}};
    // Plain values have no count of their own: one pair, one key, the key "k" with length 1, and
    // then directly the four bytes of the value.
    EXPECT_EQ(WriteWith([&](IDataStream& ds)
                        { ds.SerializeStringElementDictionary(counts, Platform::TextEncoding::UTF8()); }),
              B({0x01, 0x01, 0x01, 0x6B, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(WriteWith([&](IDataStream& ds)
                        { ds.SerializeStringElementDictionary(counts, Platform::TextEncoding::UTF8()); },
                        Order::BigEndian),
              B({0x01, 0x01, 0x01, 0x6B, 0x00, 0x00, 0x00, 0x01}));

    // A repeated key fails at the pair that repeats; the earlier pair stays.
    const Bytes repeated = B({0x02, 0x02, 0x01, 'k', 0x01, 'k', 1, 0, 0, 0, 2, 0, 0, 0});
    // The input holds two complete keys and two complete values, 1 and 2, so the error comes from
    // the repeated key and not from missing data.
    TOrderedDictionary<std::string, std::int32_t> countsBack;
    EXPECT_THROW(
        ReadWith(repeated, [&](IDataStream& ds)
                 { ds.SerializeStringElementDictionary(countsBack, Platform::TextEncoding::UTF8()); }),
        Platform::ArgumentError);
    // The dictionary is filled pair by pair and not rolled back, so callers can find it partly
    // filled after an error.
    EXPECT_EQ(countsBack.Count(), 1u);
    EXPECT_EQ(countsBack.At("k"), 1);
}

TEST(DataStreamRecords, ValueRecordsAreFilledInPlaceWithoutPresenceBytes)
{
    OptionalVector<Point> points = std::vector<Point>{{1, -1}, {0x0102, 3}};
    for (Order order : kBothOrders)
    {
        const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeDataList(points); }, order);
        // One count byte and two points of four bytes each: 1 + 2 * 4 = 9. Presence bytes would
        // have made it 11.
        EXPECT_EQ(wire.size(), 9u);
        EXPECT_EQ(wire[0], 0x02);
        OptionalVector<Point> back;
        ReadWith(
            wire, [&](IDataStream& ds) { ds.SerializeDataList(back); }, order);
        EXPECT_EQ(back, points);
        // Bytes written by the list form are read by the array form as well, so the two are
        // interchangeable for value records.
        OptionalVector<Point> arrayBack;
        ReadWith(
            wire, [&](IDataStream& ds) { ds.SerializeDataArray(arrayBack); }, order);
        EXPECT_EQ(arrayBack, points);
    }
    // The second point shows the byte order: 0x0102 is written as 02 01, and the -1 before it as
    // FF FF.
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { ds.SerializeDataArray(points); }),
              B({0x02, 0x01, 0x00, 0xFF, 0xFF, 0x02, 0x01, 0x03, 0x00}));
}

TEST(DataStreamRecords, ClassRecordsInADataArrayCanBeWrittenButNotRead)
{
    OptionalVector<ItemPtr> items = std::vector<ItemPtr>{std::make_shared<Item>(1, "a")};
    const Bytes wire = WriteWith([&](IDataStream& ds) { ds.SerializeDataArray(items); });
    // There is no presence byte between the count and the record, unlike in the StreamData forms.
    EXPECT_EQ(wire, Concat({B({0x01}), ItemBytes(1, "a")}));
    OptionalVector<ItemPtr> back;
    // The read sizes the array from the count, which leaves null pointers in it, and then fails
    // when it has to fill the first one.
    EXPECT_THROW(ReadWith(wire, [&](IDataStream& ds) { ds.SerializeDataArray(back); }),
                 Platform::NullReferenceError);
    // The array was already assigned when the error came, so it holds one null element and is not
    // missing.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ((*back)[0], nullptr);
    // The list form creates the records, so it reads the same bytes.
    ReadWith(wire, [&](IDataStream& ds) { ds.SerializeDataList(back); });
    EXPECT_EQ((*back)[0]->name, "a");

    // Without a presence byte the format cannot express a null element, so both forms refuse to
    // write one.
    OptionalVector<ItemPtr> withNull = std::vector<ItemPtr>{nullptr};
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeDataArray(withNull); }),
                 Platform::NullReferenceError);
    EXPECT_THROW(WriteWith([&](IDataStream& ds) { ds.SerializeDataList(withNull); }),
                 Platform::NullReferenceError);
}

TEST(DataStreamRecords, OneRoutineRoundTripsEveryOperationInBothOrders)
{
    const auto original = MakeEverything();
    for (Order order : kBothOrders)
    {
        const Bytes wire = WriteWith([&](IDataStream& ds) { original->Serialize(ds); }, order);
        // A fresh record for each order, so nothing restored in the first round can hide a failure
        // in the second.
        Everything back;
        const auto consumed = ReadWith(
            wire, [&](IDataStream& ds) { back.Serialize(ds); }, order);
        // Consuming every byte shows that no operation reads less than it wrote, which matching
        // values alone would not prove.
        EXPECT_EQ(consumed, static_cast<std::int64_t>(wire.size()));
        EXPECT_TRUE(back.flag);
        EXPECT_EQ(back.size, 123456);
        EXPECT_EQ(back.ratio, 0.25);
        EXPECT_EQ(back.code, "ab\xC3\xA9");
        // The second path was written as missing, which takes the same form as an empty string and
        // reads as missing again; with an empty string in the original this comparison would fail.
        EXPECT_EQ(back.paths, original->paths);
        EXPECT_EQ(back.tags, original->tags);
        EXPECT_EQ(back.labels, original->labels);
        EXPECT_EQ(back.digest, original->digest);
        EXPECT_EQ(back.weights, original->weights);
        EXPECT_EQ(back.kind, Everything::Kind::Special);
        EXPECT_EQ(back.owner->name, "owner");
        EXPECT_EQ((*back.items)[0]->id, 1);
        EXPECT_EQ((*back.items)[1], nullptr);
        EXPECT_EQ(back.itemList[0], nullptr);
        EXPECT_EQ(back.itemsByName.At("three")->id, 3);
        EXPECT_EQ(back.itemsByName.At("none"), nullptr);
        EXPECT_EQ(back.counts, original->counts);
        EXPECT_EQ(back.points, original->points);
        EXPECT_EQ(back.pointList, original->pointList);
        EXPECT_EQ((*back.ownedItems)[0]->name, "nine");
        // Written again, the copy gives the very same bytes.
        EXPECT_EQ(WriteWith([&](IDataStream& ds) { back.Serialize(ds); }, order), wire);
    }
    // Only the multi-byte values differ between the orders.
    EXPECT_NE(WriteWith([&](IDataStream& ds) { original->Serialize(ds); }),
              WriteWith([&](IDataStream& ds) { original->Serialize(ds); }, Order::BigEndian));
}

TEST(DataStreamRecords, TruncatedRecordsAndHostileRecordCountsFail)
{
    const auto original = MakeEverything();
    const Bytes wire = WriteWith([&](IDataStream& ds) { original->Serialize(ds); });
    // Each input is a true prefix of the data, from zero bytes upwards in steps of three. The last
    // field needs its bytes too, so even the longest prefix has to fail.
    for (std::size_t cut = 0; cut < wire.size(); cut += 3)
    {
        Everything back;
        EXPECT_THROW(
            ReadWith(Bytes(wire.begin(), wire.begin() + cut), [&](IDataStream& ds) { back.Serialize(ds); }),
            Platform::EndOfDataError)
            << cut;
    }
    // The count decodes to 2^31 - 1 with a single byte behind it. Each collection form has to
    // report missing data for such a count.
    const Bytes huge = B({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01});
    OptionalVector<ItemPtr> items;
    std::vector<ItemPtr> list;
    OptionalVector<Point> points;
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeStreamDataArray(items); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeStreamDataList(list); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeDataArray(points); }),
                 Platform::EndOfDataError);
    EXPECT_THROW(ReadWith(huge, [&](IDataStream& ds) { ds.SerializeDataList(points); }),
                 Platform::EndOfDataError);
}

TEST(DataStreamRecords, DeepCopiesAreIndependentAndOfTheNamedType)
{
    // A null pointer is a valid argument, and its copy is null.
    EXPECT_EQ(DataStreamUtils::DeepCopyClassData(ItemPtr()), nullptr);
    const auto original = MakeEverything();
    const auto copy = DataStreamUtils::DeepCopyClassData(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, original);
    // The nested record must be a new object as well; a copied pointer would make the changes
    // below reach the original.
    EXPECT_NE(copy->owner, original->owner);
    // Everything has no equality operator, so the serialized bytes stand in for a comparison of
    // all its fields.
    EXPECT_EQ(WriteWith([&](IDataStream& ds) { copy->Serialize(ds); }),
              WriteWith([&](IDataStream& ds) { original->Serialize(ds); }));
    copy->owner->name = "changed";
    copy->tags.push_back("more");
    EXPECT_EQ(original->owner->name, "owner");
    EXPECT_EQ(original->tags.size(), 2u);

    auto tagged = std::make_shared<TaggedItem>();
    tagged->id = 5;
    tagged->tag = 9;
    // The pointer's static type is Item while the object is a TaggedItem; the copy follows the
    // type named in the call.
    const ItemPtr asBase = tagged;
    const ItemPtr baseCopy = DataStreamUtils::DeepCopyClassData<Item>(asBase);
    // The dereferenced pointer gives the dynamic type, which proves that the copy is a plain Item.
    // The id survives, while the tag has no place in the copied type.
    EXPECT_EQ(typeid(*baseCopy), typeid(Item));
    EXPECT_EQ(baseCopy->id, 5);

    std::vector<ItemPtr> list = {std::make_shared<Item>(1, "a"), nullptr};
    const auto listCopy = DataStreamUtils::DeepCopyClassDataList(list);
    ASSERT_EQ(listCopy.size(), 2u);
    EXPECT_NE(listCopy[0], list[0]);
    EXPECT_EQ(listCopy[0]->name, "a");
    EXPECT_EQ(listCopy[1], nullptr);
    // A missing list stays missing and does not turn into an empty one.
    EXPECT_FALSE(DataStreamUtils::DeepCopyClassDataList(OptionalVector<ItemPtr>()).has_value());

    // "z" is stored before "a", so a copy that sorted its keys would be caught by the check on the
    // first entry.
    TOrderedDictionary<std::string, ItemPtr> dict = {{"z", std::make_shared<Item>(26, "z")}, {"a", nullptr}};
    const auto dictCopy = DataStreamUtils::DeepCopyClassDataStringDict(dict);
    ASSERT_EQ(dictCopy.Count(), 2u);
    EXPECT_EQ(dictCopy.begin()->first, "z");
    EXPECT_NE(dictCopy.At("z"), dict.At("z"));
    EXPECT_EQ(dictCopy.At("z")->id, 26);
    EXPECT_EQ(dictCopy.At("a"), nullptr);
    EXPECT_FALSE(DataStreamUtils::DeepCopyClassDataStringDict(
                     std::optional<TOrderedDictionary<std::string, ItemPtr>>())
                     .has_value());
}

TEST(DataStreamRecords, DataEqualsComparesSerializations)
{
    const ItemPtr a = std::make_shared<Item>(1, "a");
    // Identical pointers and two nulls count as equal, while a null on just one side is unequal
    // whichever side it is on.
    EXPECT_TRUE(DataStreamUtils::DataEquals(a, a));
    EXPECT_TRUE(DataStreamUtils::DataEquals(ItemPtr(), ItemPtr()));
    EXPECT_FALSE(DataStreamUtils::DataEquals(a, ItemPtr()));
    EXPECT_FALSE(DataStreamUtils::DataEquals(ItemPtr(), a));
    // These are two separate objects, so their content decides, not their address.
    EXPECT_TRUE(DataStreamUtils::DataEquals(a, std::make_shared<Item>(1, "a")));
    EXPECT_FALSE(DataStreamUtils::DataEquals(a, std::make_shared<Item>(1, "b")));
    // An empty and a missing name serialize alike, so they are equal.
    EXPECT_TRUE(
        DataStreamUtils::DataEquals(std::make_shared<Item>(1, ""), std::make_shared<Item>(1, std::nullopt)));
    // Two independent builds are equal even though all their nested records are different objects.
    EXPECT_TRUE(DataStreamUtils::DataEquals(MakeEverything(), MakeEverything()));
}

TEST(DataStreamRecords, RecordsConvertToAndFromJson)
{
    Item item(4, "four");
    const JsonValue node = item.ToJson(JsonValue::object());
    // "id" comes before "name" both alphabetically and in order of assignment, so the expected
    // text holds for either way of ordering keys.
    EXPECT_EQ(node.dump(), R"({"id":4,"name":"four"})");
    Item back;
    back.FromJson(node);
    EXPECT_EQ(back.id, 4);
    EXPECT_EQ(back.name, "four");
}

namespace
{
/// A reader of a derived class: it takes the general path through ReadData, not the direct
/// memory path of a plain DataStreamReader.
class GeneralPathReader : public DataStreamReader
{
public:
    using DataStreamReader::DataStreamReader;
};

// Holds what can be observed of one read attempt, so that two kinds of reader can be compared
// field by field.
struct Outcome
{
    // Stays empty when the read succeeds; otherwise it holds the type name of the error, so the
    // kind of failure is compared and not its message.
    std::string error;
    std::int64_t consumed = 0;
    // Stays empty when the read fails. After a success it stands for the whole content of the
    // record, which has no equality operator.
    Bytes rewritten;
};

// The reader type is the one thing that varies between two calls with the same arguments, so a
// difference in the outcomes comes from the path taken.
template <class TReader> Outcome ReadEverything(const Bytes& wire, Order order)
{
    Platform::MemoryStream stream(wire, false);
    TReader reader(stream);
    reader.SetByteOrder(order);
    Everything record;
    Outcome outcome;
    try
    {
        record.Serialize(reader);
        // Reached only when the complete record could be read; an error above skips it.
        outcome.rewritten = WriteWith([&](IDataStream& ds) { record.Serialize(ds); }, order);
    }
    catch (const Platform::Error& error)
    {
        outcome.error = error.TypeName();
    }
    // Taken after the handler, so failed reads report their position too. Both paths must stop at
    // the same byte, not just raise the same error.
    outcome.consumed = stream.Position();
    return outcome;
}
} // namespace

TEST(DataStreamRecords, DirectMemoryPathAgreesWithTheGeneralPath)
{
    for (Order order : kBothOrders)
    {
        const auto original = MakeEverything();
        const Bytes wire = WriteWith([&](IDataStream& ds) { original->Serialize(ds); }, order);
        std::vector<Bytes> inputs = {wire};
        // Every shorter prefix is tried, including the empty one, so the data ends once at each
        // possible place within a field.
        for (std::size_t cut = 0; cut < wire.size(); ++cut)
            inputs.emplace_back(wire.begin(), wire.begin() + cut);
        for (std::size_t at = 0; at < wire.size(); at += 7)
        {
            // Each damaged input starts from the intact bytes and has exactly one changed, so
            // damage does not add up.
            Bytes damaged = wire;
            damaged[at] = 0xFF; // long 7-bit runs, huge counts, odd bytes in strings
            inputs.push_back(damaged);
        }
        for (const Bytes& input : inputs)
        {
            const Outcome direct = ReadEverything<DataStreamReader>(input, order);
            const Outcome general = ReadEverything<GeneralPathReader>(input, order);
            EXPECT_EQ(direct.error, general.error) << input.size();
            EXPECT_EQ(direct.consumed, general.consumed) << input.size();
            EXPECT_EQ(direct.rewritten, general.rewritten) << input.size();
        }
        // Agreement alone would also hold if both readers failed in the same way, so this ties the
        // result to the original bytes.
        EXPECT_EQ(ReadEverything<DataStreamReader>(wire, order).rewritten, wire);
    }
}

TEST(DataStreamRecords, AClosedMemoryStreamFailsOnBothPaths)
{
    Platform::MemoryStream stream(B({1, 2, 3, 4}));
    // The stream is closed before the readers are built. Construction still succeeds, and the
    // error appears at the first read.
    stream.Close();
    DataStreamReader direct(stream);
    GeneralPathReader general(stream);
    std::int32_t value = 0;
    // Four bytes would be enough for the integer, so the error must come from the closed state and
    // not from a lack of data.
    EXPECT_THROW(direct.SerializeInt32(value), Platform::InvalidOperationError);
    EXPECT_THROW(general.SerializeInt32(value), Platform::InvalidOperationError);
    // The 7-bit integer is checked separately from the fixed-width one, so that both operations
    // report the closed stream on both paths.
    EXPECT_THROW(direct.Serialize7BitEncodedInt(value), Platform::InvalidOperationError);
    EXPECT_THROW(general.Serialize7BitEncodedInt(value), Platform::InvalidOperationError);
}
