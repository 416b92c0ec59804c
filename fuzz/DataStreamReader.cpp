// Runs a DataStreamReader over arbitrary bytes through a record that uses every operation
// of the streams, a tree of records nesting themselves among them. The first byte picks the
// byte order. Whatever the bytes, reading ends with a result or one of the project's errors:
// no crash (nesting is refused beyond its limit), no leak, and no allocation beyond a small
// multiple of the input (counts are checked against what is left, and what is reserved is
// bounded by it). The same bytes read from a source of unknown length (which cannot vouch for
// any count) must give the same outcome and the same record. A record that was read is
// written and read again until its bytes settle, which must take at most two rounds; a deep
// copy of it must compare equal.
#include "appbridge/DataStream/DataStreamReader.h"

#include "appbridge/DataStream/DataStreamUtils.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/DataStream/IData.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <cstdlib>

using namespace DataStream::Core;
using Platform::OptionalString;
using Platform::OptionalVector;

namespace
{
class Leaf : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        ds.Serialize7BitEncodedInt(id);
        ds.SerializeUtf8String(name);
    }
    Platform::JsonValue ToJson(Platform::JsonValue node) override { return node; }
    void FromJson(const Platform::JsonValue&) override {}

    std::int32_t id = 0;
    OptionalString name;
};

struct Pair : IData
{
    void Serialize(IDataStream& ds) override
    {
        ds.SerializeInt16(a);
        ds.SerializeUInt8(b);
    }
    Platform::JsonValue ToJson(Platform::JsonValue node) override { return node; }
    void FromJson(const Platform::JsonValue&) override {}

    std::int16_t a = 0;
    std::uint8_t b = 0;
};

/// A record that nests itself, as deep as the data says.
class Tree : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        ds.SerializeUInt8(tag);
        ds.SerializeStreamDataList(children);
    }
    Platform::JsonValue ToJson(Platform::JsonValue node) override { return node; }
    void FromJson(const Platform::JsonValue&) override {}

    std::uint8_t tag = 0;
    std::vector<std::shared_ptr<Tree>> children;
};

/// Reads forward only and knows no length, like a pipe.
class ForwardOnlyStream final : public Platform::Stream
{
public:
    explicit ForwardOnlyStream(Platform::ByteView bytes) : m_Inner(bytes, false) {}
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

enum class Kind : std::uint8_t
{
    First = 1,
};

class Everything : public IClassData
{
public:
    void Serialize(IDataStream& ds) override
    {
        ds.SerializeInt8(i8);
        ds.SerializeUInt8(u8);
        ds.SerializeBool(flag);
        ds.SerializeInt16(i16);
        ds.SerializeUInt16(u16);
        ds.SerializeInt32(i32);
        ds.SerializeUInt32(u32);
        ds.SerializeInt64(i64);
        ds.SerializeUInt64(u64);
        ds.Serialize7BitEncodedInt(packed);
        ds.SerializeFloat(f);
        ds.SerializeDouble(d);
        ds.SerializeBytes(raw);
        ds.SerializeOrderBytes(block, sizeof block);
        ds.SerializeString(text, Platform::TextEncoding::UTF8());
        ds.SerializeFixedUtf8String(code, 5);
        ds.SerializeUtf8StringArray(strings);
        ds.SerializeUtf8StringList(stringList);
        ds.SerializeStringDictionary(labels, Platform::TextEncoding::UTF8());
        ds.SerializeElements(fixedElements, 2);
        ds.SerializeElementArray(numbers);
        ds.SerializeElementArray(bytes);
        ds.SerializeEnum(kind);
        ds.SerializeStreamData(leaf);
        ds.SerializeStreamDataArray(leaves);
        ds.SerializeStreamDataList(leafList);
        ds.SerializeStreamDataDictionary(leafDict, Platform::TextEncoding::UTF8());
        ds.SerializeStringElementDictionary(counts, Platform::TextEncoding::UTF8());
        ds.SerializeDataArray(pairs);
        ds.SerializeDataList(pairList);
        ds.SerializeDataList(ownedLeaves);
        ds.SerializeStreamData(tree);
        // Last: its reading form fails on any non-empty array.
        ds.SerializeDataArray(unreadableLeaves);
    }
    Platform::JsonValue ToJson(Platform::JsonValue node) override { return node; }
    void FromJson(const Platform::JsonValue&) override {}

    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    bool flag = false;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    std::int32_t packed = 0;
    float f = 0;
    double d = 0;
    Platform::Bytes raw = Platform::Bytes(3);
    std::uint8_t block[6] = {};
    OptionalString text;
    std::string code;
    OptionalVector<OptionalString> strings;
    std::vector<OptionalString> stringList;
    TOrderedDictionary<std::string, OptionalString> labels;
    OptionalVector<std::uint32_t> fixedElements = std::vector<std::uint32_t>(2);
    OptionalVector<std::int64_t> numbers;
    OptionalVector<std::uint8_t> bytes;
    Kind kind = Kind::First;
    std::shared_ptr<Leaf> leaf;
    OptionalVector<std::shared_ptr<Leaf>> leaves;
    std::vector<std::shared_ptr<Leaf>> leafList;
    TOrderedDictionary<std::string, std::shared_ptr<Leaf>> leafDict;
    TOrderedDictionary<std::string, double> counts;
    OptionalVector<Pair> pairs;
    OptionalVector<Pair> pairList;
    OptionalVector<std::shared_ptr<Leaf>> ownedLeaves;
    std::shared_ptr<Tree> tree;
    OptionalVector<std::shared_ptr<Leaf>> unreadableLeaves;
};

using Order = IDataStream::EByteOrder;

Platform::Bytes Write(Everything& record, Order order)
{
    Platform::MemoryStream stream;
    DataStreamWriter writer(stream);
    writer.SetByteOrder(order);
    record.Serialize(writer);
    return stream.TakeBytes();
}

/// Reads a record from a memory stream, or from a source of unknown length; false when the
/// data is refused with one of the project's errors.
bool Read(Platform::ByteView data, Everything& record, Order order, bool unknownLength = false)
{
    Platform::MemoryStream memory(data, false);
    ForwardOnlyStream forward(data);
    DataStreamReader reader(unknownLength ? static_cast<Platform::Stream&>(forward) : memory);
    reader.SetByteOrder(order);
    try
    {
        record.Serialize(reader);
        return true;
    }
    catch (const Platform::Error&)
    {
        return false;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
    {
        return 0;
    }
    const Order order = (data[0] & 1) != 0 ? Order::BigEndian : Order::LittleEndian;
    const Platform::ByteView input(data + 1, size - 1);
    auto record = std::make_shared<Everything>();
    const bool read = Read(input, *record, order);
    Everything fromUnknownLength;
    if (Read(input, fromUnknownLength, order, true) != read ||
        (read && Write(fromUnknownLength, order) != Write(*record, order)))
    {
        std::abort();
    }
    if (!read)
    {
        return 0;
    }
    // What was read writes and reads back stably. One round may still change the bytes: a
    // fixed-width string cut inside a character reads back with a replacement character,
    // which is cut again when written. From the second round on the bytes must not change.
    const Platform::Bytes first = Write(*record, order);
    auto again = std::make_shared<Everything>();
    if (!Read(first, *again, order))
    {
        std::abort();
    }
    const Platform::Bytes second = Write(*again, order);
    Everything third;
    if (!Read(second, third, order) || Write(third, order) != second)
    {
        std::abort();
    }
    const auto copy = DataStreamUtils::DeepCopyClassData(again);
    if (!DataStreamUtils::DataEquals(copy, again))
    {
        std::abort();
    }
    return 0;
}
