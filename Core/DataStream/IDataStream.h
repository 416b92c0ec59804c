// The symmetric serializer's stream contract. A record has one routine that calls the
// Serialize… operations on its own fields in a fixed order: on a writing stream each call
// appends the field's encoding, on a reading stream the same call decodes the next bytes into
// the field. The order of the calls is the layout; there is no framing.
// Not thread-safe: a stream object is used by one thread at a time (its operations share a
// scratch buffer). Separate stream objects are independent.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/DataStream/IData.h"
#include "appbridge/DataStream/SevenBitInt.h"
#include "appbridge/DataStream/TOrderedDictionary.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/TextEncoding.h"
#include "appbridge/Platform/IO/Utf8Encoding.h"
#include "appbridge/Platform/Types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace DataStream::Core
{
class APPBRIDGE_API IDataStream
{
public:
    /// Byte order of multi-byte primitives and of element images on the wire.
    enum class EByteOrder : std::int32_t
    {
        LittleEndian = 0, ///< least significant byte first
        BigEndian = 1,    ///< most significant byte first
    };

    /// Free for the records' own routines (format revisions); the streams never use it.
    std::int32_t Version = 0;

    virtual ~IDataStream();
    IDataStream(const IDataStream&) = delete;
    IDataStream& operator=(const IDataStream&) = delete;

    /// May be changed at any time; applies to the operations that follow.
    EByteOrder ByteOrder() const { return m_ByteOrder; }
    void SetByteOrder(EByteOrder byteOrder) { m_ByteOrder = byteOrder; }

    // ---- The virtual contract, in slot order ----------------------------------------------

    virtual bool IsReader() const = 0;
    /// The underlying stream's position.
    virtual std::int64_t Tell() = 0;
    /// Moves the underlying stream to `offset` bytes from its start.
    virtual void Seek(std::int64_t offset) = 0;
    /// `len` bytes of memory at `data`; in BigEndian the whole block is reversed as one.
    virtual void SerializeOrderBytes(std::uint8_t* data, std::int32_t len) = 0;
    /// The array's bytes with no count in front; its length says how many move (a reader
    /// fills the caller's pre-sized array).
    virtual void SerializeBytes(Platform::Bytes& v) = 0;
    virtual void SerializeInt8(std::int8_t& v) = 0;
    virtual void SerializeUInt8(std::uint8_t& v) = 0;
    /// One byte: 1 for true, 0 for false; a reader takes any non-zero byte as true.
    virtual void SerializeBool(bool& v) = 0;
    virtual void SerializeInt16(std::int16_t& v) = 0;
    virtual void SerializeUInt16(std::uint16_t& v) = 0;
    virtual void SerializeInt32(std::int32_t& v) = 0;
    virtual void SerializeUInt32(std::uint32_t& v) = 0;
    virtual void SerializeInt64(std::int64_t& v) = 0;
    virtual void SerializeUInt64(std::uint64_t& v) = 0;
    /// 1 to 5 bytes, seven payload bits each, least significant group first; a negative value
    /// takes five bytes. Unaffected by the byte order.
    virtual void Serialize7BitEncodedInt(std::int32_t& v) = 0;
    virtual void SerializeFloat(float& v) = 0;
    virtual void SerializeDouble(double& v) = 0;
    /// The 7-bit encoded count of encoded bytes, then the bytes. A missing or empty string is
    /// written as the count 0 and always reads back as missing.
    virtual void SerializeString(Platform::OptionalString& v, const Platform::TextEncoding& encding) = 0;

    // ---- Strings and element collections --------------------------------------------------
    // Every counted collection starts with its count as a 7-bit integer; a missing and an
    // empty collection are both written as the count 0. What a reader makes of the count 0
    // is part of the format and is kept in the types: arrays (std::optional<std::vector>)
    // read back as missing, lists and dictionaries (plain containers) as empty. A reader
    // always replaces the collection with a new one. A count read from data of known length
    // is refused (EndOfDataError) before anything is allocated when its elements cannot fit
    // into the bytes left, reckoning one byte per string or presence-flagged record and the
    // image size per element; records without presence byte may take no bytes at all. Room
    // made before the elements are read never exceeds the bytes left in the source (a small
    // allowance for a source of unknown length); beyond it a collection grows as its
    // elements arrive, so a count the data does not back costs no more than the data read.

    /// SerializeString with UTF-8.
    void SerializeUtf8String(Platform::OptionalString& v);
    /// Exactly `len` bytes, no count: the encoded text cut or padded with zero bytes. A reader
    /// cuts the decoded text before its first U+0000; the result is never missing.
    void SerializeFixedString(std::string& v, std::int32_t len, const Platform::TextEncoding& encoding);
    void SerializeFixedUtf8String(std::string& v, std::int32_t len);
    /// Count, then each element with SerializeString (an empty element reads back missing).
    void SerializeStringArray(Platform::OptionalVector<Platform::OptionalString>& v,
                              const Platform::TextEncoding& encoding);
    /// The same wire form for an array held out of place (usually missing).
    void SerializeStringArray(Platform::BoxedOptional<std::vector<Platform::OptionalString>>& v,
                              const Platform::TextEncoding& encoding);
    void SerializeUtf8StringArray(Platform::OptionalVector<Platform::OptionalString>& v)
    {
        SerializeStringArray(v, Platform::TextEncoding::UTF8());
    }
    /// Count, then each element with SerializeString; the count 0 reads back as an empty list.
    void SerializeStringList(std::vector<Platform::OptionalString>& v,
                             const Platform::TextEncoding& encoding);
    void SerializeUtf8StringList(std::vector<Platform::OptionalString>& v);
    /// Count, the keys as a string array, the values as a string array. A key written as the
    /// empty string, or a repeated key, cannot be read back (ArgumentError).
    void SerializeStringDictionary(TOrderedDictionary<std::string, Platform::OptionalString>& v,
                                   const Platform::TextEncoding& encoding);

    /// `count` element images with no count in front: one block in LittleEndian, one reversed
    /// image per element in BigEndian. The count 0 moves nothing and reads back missing.
    template <PlainElement T> void SerializeElements(Platform::OptionalVector<T>& v, std::int32_t count);
    /// Count, then the elements as SerializeElements.
    template <PlainElement T> void SerializeElementArray(Platform::OptionalVector<T>& v);
    /// The same wire form for bytes kept in place.
    template <std::size_t N> void SerializeElementArray(Platform::OptionalSmallBytes<N>& v);
    /// The enumeration's number as a 7-bit encoded 32-bit integer, whatever its underlying
    /// width; a number outside the 32-bit range cannot be written (ArgumentOutOfRangeError).
    /// A reader stores the number read without checking that it names a member, so T should
    /// have a fixed underlying type (enum class, or enum E : int), for which every number of
    /// that type is a valid value; a narrower type keeps the low bits.
    template <class T>
    requires std::is_enum_v<T>
    void SerializeEnum(T& v);

    // ---- Records ---------------------------------------------------------------------------
    // A record nested in a record is one level deeper; beyond kMaxRecordDepth levels reading
    // and writing fail with FormatError, so that data nesting a record type in itself cannot
    // exhaust the stack of the thread that reads it. Only the operations below count levels:
    // a routine calling a field's Serialize itself does not.

    /// Levels of records nested in records that a stream accepts: ample for real records, and
    /// 64 levels of the deepest-framed kind (dictionaries of records) take about 30 KiB of
    /// stack in an optimised build, well within the 256 KiB of a small worker thread.
    static constexpr int kMaxRecordDepth = 64;

    /// A presence byte (SerializeBool), then the record's own bytes when present. A reader
    /// makes a new T for a present record.
    template <ClassRecord T> void SerializeStreamData(std::shared_ptr<T>& v);
    /// Count, then each element as SerializeStreamData; the count 0 reads back missing.
    template <ClassRecord T> void SerializeStreamDataArray(Platform::OptionalVector<std::shared_ptr<T>>& v);
    /// Count, then each element as SerializeStreamData; the count 0 reads back empty.
    template <ClassRecord T> void SerializeStreamDataList(std::vector<std::shared_ptr<T>>& v);
    /// Count, the keys as a string array, the values as SerializeStreamDataArray.
    template <ClassRecord T>
    void SerializeStreamDataDictionary(TOrderedDictionary<std::string, std::shared_ptr<T>>& v,
                                       const Platform::TextEncoding& encoding);
    /// Count n, the keys as a string array, then the n values as SerializeElements.
    template <PlainElement T>
    void SerializeStringElementDictionary(TOrderedDictionary<std::string, T>& v,
                                          const Platform::TextEncoding& encoding);
    /// Count, then each element's own bytes with no presence bytes; the count 0 reads back
    /// missing. A reader fills default-made elements in place.
    template <CreatableRecord T> void SerializeDataArray(Platform::OptionalVector<T>& v);
    /// Records held by reference: written like the value form (a missing element is an error,
    /// NullReferenceError). They cannot be read back this way: a reader makes an array of
    /// missing records and fails on the first one. Read such data with SerializeDataList.
    template <Record T> void SerializeDataArray(Platform::OptionalVector<std::shared_ptr<T>>& v);
    /// Count, then each element's own bytes with no presence bytes; the count 0 reads back
    /// missing. A reader appends a new T for each element and then fills it.
    template <CreatableRecord T> void SerializeDataList(Platform::OptionalVector<T>& v);
    template <CreatableRecord T> void SerializeDataList(Platform::OptionalVector<std::shared_ptr<T>>& v);

protected:
    IDataStream() = default;

    /// A reader over data of known length names its source here, so that counts read from
    /// the data are checked against what remains before anything is allocated.
    void SetCountLimitSource(const Platform::Stream* source);
    /// Refuses a count read from the data: FormatError when negative, EndOfDataError when
    /// `count` elements of at least `minElementBytes` bytes each cannot fit into what remains
    /// of a source of known length.
    void CheckCount(std::int64_t count, std::size_t minElementBytes) const
    {
        // The common case, a memory source with enough bytes left, is decided here (by a
        // product, which cannot overflow for element sizes below 2^32, not a division).
        if (count > 0 && m_CountLimitMemory != nullptr && minElementBytes - 1 < 0xFFFFFFFFu &&
            static_cast<std::uint64_t>(count) * minElementBytes <= m_CountLimitMemory->RemainingBytes())
        {
            return;
        }
        CheckCountAgainstSource(count, minElementBytes);
    }
    /// Moves the count of a collection: a writer writes `size` (refusing one beyond the 32-bit
    /// range), a reader reads it and checks it with CheckCount. `reading` is IsReader(), asked
    /// once per operation.
    std::int32_t SerializeCount(bool reading, std::size_t size, std::size_t minElementBytes)
    {
        std::int32_t count = 0;
        Platform::MemoryStream* memory = FastMemory();
        if (!reading)
        {
            count = CountOf(size);
            if (memory != nullptr)
            {
                WriteSevenBitFast(*memory, count);
            }
            else
            {
                Serialize7BitEncodedInt(count);
            }
            return count;
        }
        if (memory != nullptr)
        {
            count = ReadSevenBitFast(*memory);
        }
        else
        {
            Serialize7BitEncodedInt(count);
        }
        CheckCount(count, minElementBytes);
        return count;
    }
    /// `size` as a count, or ArgumentOutOfRangeError beyond the 32-bit range.
    static std::int32_t CountOf(std::size_t size)
    {
        if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        {
            ThrowCountTooLarge(size);
        }
        return static_cast<std::int32_t>(size);
    }
    /// SerializeCount for an array that may be null (a std::optional or BoxedOptional of a
    /// vector): a null or empty array is written as count 0, and a count of 0 reads back as null.
    template <class Array>
    std::int32_t SerializeArrayCount(bool reading, Array& v, std::size_t minElementBytes)
    {
        const std::int32_t count = SerializeCount(reading, v.has_value() ? v->size() : 0, minElementBytes);
        if (count == 0 && reading)
        {
            v.reset();
        }
        return count;
    }
    /// An array that may be null, element by element: the count, then `each(element, index)`
    /// for every element; a reader appends a default element before each call.
    template <class Array, class Each>
    void SerializeArrayEach(Array& v, std::size_t minElementBytes, Each each)
    {
        const bool reading = Reading();
        const std::int32_t count = SerializeArrayCount(reading, v, minElementBytes);
        if (count == 0)
        {
            return;
        }
        const auto n = static_cast<std::size_t>(count);
        if (reading)
        {
            auto& elements = v.emplace();
            elements.reserve(InitialReserve(n, sizeof(elements[0])));
            for (std::size_t i = 0; i < n; ++i)
            {
                each(elements.emplace_back(), i);
            }
            return;
        }
        for (std::size_t i = 0; i < n; ++i)
        {
            each((*v)[i], i);
        }
    }
    /// How many of `count` elements of `elementSize` bytes of memory a reader makes room for
    /// before reading them: no more memory than the bytes left in a source of known length
    /// (or a few KiB), or than a fixed allowance when the length is not known.
    std::size_t InitialReserve(std::size_t count, std::size_t elementSize) const
    {
        if (m_CountLimitMemory != nullptr && elementSize < 0xFFFFFFFFu && count <= 0x7FFFFFFFu &&
            count * elementSize <= m_CountLimitMemory->RemainingBytes())
        {
            return count; // the common case: a memory source with the bytes behind the count
        }
        return std::min(count, std::max<std::size_t>(ReserveBudget() / elementSize, 1));
    }
    /// The record's own Serialize, one level deeper (FormatError beyond kMaxRecordDepth).
    template <class TRecord> void SerializeNested(TRecord& record)
    {
        if (m_RecordDepth >= kMaxRecordDepth)
        {
            ThrowTooDeep();
        }
        ++m_RecordDepth;
        struct Leave
        {
            int& depth;
            ~Leave() { --depth; }
        } leave{m_RecordDepth};
        record.Serialize(*this);
    }
    /// SerializeElements with IsReader() already asked.
    template <PlainElement T>
    void MoveElements(bool reading, Platform::OptionalVector<T>& v, std::int32_t count);
    /// Reads `count` element images into `v`, which grows as they arrive (in one block when
    /// the bytes left in the source are known to hold them).
    template <PlainElement T> void ReadElements(std::vector<T>& v, std::size_t count);
    /// Moves `count` element images of `elementSize` bytes at `image`: one block in
    /// LittleEndian, one reversed image per element in BigEndian.
    void MoveImages(std::uint8_t* image, std::size_t count, std::size_t elementSize);
    /// Adds the pair i of a dictionary being read; missing or short arrays and bad keys fail.
    template <class TValue>
    static void AddReadPair(TOrderedDictionary<std::string, TValue>& dictionary,
                            const Platform::OptionalVector<Platform::OptionalString>& keys,
                            const Platform::OptionalVector<TValue>& values, std::size_t i);
    template <class TValue>
    static Platform::OptionalVector<Platform::OptionalString>
    KeysOf(const TOrderedDictionary<std::string, TValue>& v);
    template <class TValue>
    static Platform::OptionalVector<TValue> ValuesOf(const TOrderedDictionary<std::string, TValue>& v);

    // ---- The direct memory path ------------------------------------------------------------

    /// A concrete stream over a memory stream offers it here. While the object is exactly of
    /// `streamType` (no derived class that might override the raw-data operations), the
    /// primitives and counts move their bytes straight to or from the memory stream instead of
    /// through the scratch buffer and the raw-data calls; the bytes, the positions reached and
    /// the errors raised are the same.
    void OfferMemoryFastPath(Platform::MemoryStream* memory, const std::type_info& streamType);
    /// The memory stream to use directly, or null for the general path.
    Platform::MemoryStream* FastMemory()
    {
        if (!m_FastResolved)
        {
            ResolveFastPath();
        }
        return m_FastMemory;
    }
    /// `count` bytes taken from the memory stream, or EndOfDataError (having consumed the rest).
    static const std::uint8_t* TakeFast(Platform::MemoryStream& memory, std::size_t count)
    {
        const std::uint8_t* bytes = memory.TryTake(count);
        if (bytes == nullptr)
        {
            ThrowEndOfData();
        }
        return bytes;
    }
    /// A 7-bit encoded integer decoded straight from the memory stream's bytes.
    static std::int32_t ReadSevenBitFast(Platform::MemoryStream& memory)
    {
        std::size_t length = 0;
        std::int32_t value = 0;
        const SevenBitDecode outcome = Decode7BitEncodedInt(memory.Unread(), length, value);
        if (outcome != SevenBitDecode::Ok || !memory.IsOpen())
        {
            ThrowSevenBitFault(memory, outcome, length);
        }
        memory.Skip(length);
        return value;
    }
    /// A 7-bit encoded integer encoded straight into the memory stream.
    static void WriteSevenBitFast(Platform::MemoryStream& memory, std::int32_t v)
    {
        auto value = static_cast<std::uint32_t>(v);
        if (value < 0x80)
        {
            *memory.WriteInPlace(1) = static_cast<std::uint8_t>(value);
            return;
        }
        std::uint8_t encoded[5];
        std::size_t length = 0;
        while (value > 0x7F)
        {
            encoded[length++] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        encoded[length++] = static_cast<std::uint8_t>(value);
        std::memcpy(memory.WriteInPlace(length), encoded, length);
    }
    [[noreturn]] static void ThrowEndOfData();
    /// Copies the `len` bytes of one image from `data` to `target` in the stream's byte order.
    void StoreInOrder(std::uint8_t* target, const std::uint8_t* data, std::size_t len) const
    {
        if (m_ByteOrder == EByteOrder::BigEndian)
        {
            std::reverse_copy(data, data + len, target);
        }
        else
        {
            std::memcpy(target, data, len);
        }
    }
    /// IsReader(), without a virtual call when the direct path is taken (the class is known).
    bool Reading() { return FastMemory() != nullptr ? m_FastReading : IsReader(); }
    /// SerializeString of a reader on the direct path: the count, then the string decoded from
    /// the bytes in place.
    void ReadStringFast(Platform::MemoryStream& memory, Platform::OptionalString& v,
                        const Platform::TextEncoding& encoding)
    {
        // The common case decided on one view of the bytes: a one-byte count and all the
        // string's bytes behind it. Anything else takes the careful way below.
        const Platform::ByteView unread = memory.Unread();
        if (!unread.empty() && unread[0] - 1u < 0x7Fu && unread[0] < unread.size() && memory.IsOpen())
        {
            const Platform::ByteView bytes = unread.subspan(1, unread[0]);
            memory.Skip(1 + bytes.size());
            DecodeString(bytes, v, encoding);
            return;
        }
        const std::int32_t count = ReadSevenBitFast(memory);
        if (count == 0)
        {
            v.reset();
            return;
        }
        CheckCount(count, 1);
        const auto n = static_cast<std::size_t>(count);
        DecodeString(Platform::ByteView(TakeFast(memory, n), n), v, encoding);
    }
    /// `v` decoded from `bytes` (ASCII, the common case of UTF-8, needs no decoding at all).
    static void DecodeString(Platform::ByteView bytes, Platform::OptionalString& v,
                             const Platform::TextEncoding& encoding)
    {
        if (typeid(encoding) == typeid(Platform::Utf8Encoding) && Platform::Utf8Encoding::IsAscii(bytes))
        {
            v.emplace(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        else
        {
            v = encoding.GetString(bytes);
        }
    }
    /// SerializeString, on the direct path when reading.
    void MoveString(Platform::OptionalString& v, const Platform::TextEncoding& encoding)
    {
        Platform::MemoryStream* memory = FastMemory();
        if (memory != nullptr && m_FastReading)
        {
            ReadStringFast(*memory, v, encoding);
            return;
        }
        SerializeString(v, encoding);
    }

    EByteOrder m_ByteOrder = EByteOrder::LittleEndian;

private:
    void CheckCountAgainstSource(std::int64_t count, std::size_t minElementBytes) const;
    /// Whether the source's length is known, and then the bytes left in it.
    bool RemainingInSource(std::uint64_t& remaining) const;
    /// The memory a reader may set aside before elements arrive (see InitialReserve).
    std::size_t ReserveBudget() const;
    [[noreturn]] static void ThrowTooDeep();
    [[noreturn]] static void ThrowCountTooLarge(std::size_t size);
    /// Raises what reading a 7-bit integer from `memory` meets: a closed stream, the end of the
    /// data (having consumed the rest) or a fifth byte with its top bit set (FormatError).
    [[noreturn]] static void ThrowSevenBitFault(Platform::MemoryStream& memory, SevenBitDecode outcome,
                                                std::size_t length);
    void ResolveFastPath();

    const Platform::Stream* m_CountLimitSource = nullptr;
    const Platform::MemoryStream* m_CountLimitMemory = nullptr;
    int m_RecordDepth = 0;
    Platform::MemoryStream* m_FastCandidate = nullptr;
    const std::type_info* m_FastStreamType = nullptr;
    Platform::MemoryStream* m_FastMemory = nullptr;
    bool m_FastReading = false;
    bool m_FastResolved = false;
};

// ---- Template definitions -----------------------------------------------------------------

template <PlainElement T>
void IDataStream::SerializeElements(Platform::OptionalVector<T>& v, std::int32_t count)
{
    MoveElements(IsReader(), v, count);
}

template <PlainElement T>
void IDataStream::MoveElements(bool reading, Platform::OptionalVector<T>& v, std::int32_t count)
{
    if (count < 0)
    {
        throw Platform::ArgumentOutOfRangeError("SerializeElements: negative count " + std::to_string(count));
    }
    if (count == 0)
    {
        if (reading)
        {
            v.reset();
        }
        return;
    }
    const auto n = static_cast<std::size_t>(count);
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / sizeof(T))
    {
        throw Platform::ArgumentOutOfRangeError(
            "SerializeElements: the elements exceed the 32-bit block size");
    }
    if (reading)
    {
        CheckCount(count, sizeof(T));
        if (Platform::MemoryStream* memory = FastMemory())
        {
            // The count fits the bytes left: the images are copied straight out of the stream.
            const std::uint8_t* images = TakeFast(*memory, n * sizeof(T));
            if constexpr (sizeof(T) == 1)
            {
                v.emplace(reinterpret_cast<const T*>(images), reinterpret_cast<const T*>(images) + n);
            }
            else
            {
                std::memcpy(static_cast<void*>(v.emplace(n).data()), images, n * sizeof(T));
                if (m_ByteOrder == EByteOrder::BigEndian)
                {
                    auto* image = reinterpret_cast<std::uint8_t*>(v->data());
                    for (std::size_t i = 0; i < n; ++i, image += sizeof(T))
                    {
                        std::reverse(image, image + sizeof(T));
                    }
                }
            }
            return;
        }
        ReadElements(v.emplace(), n);
        return;
    }
    if (!v.has_value())
    {
        throw Platform::NullArgumentError("SerializeElements: the array is missing");
    }
    else if (v->size() < n)
    {
        throw Platform::ArgumentOutOfRangeError("SerializeElements: the array holds fewer than " +
                                                std::to_string(count) + " elements");
    }
    if (Platform::MemoryStream* memory = FastMemory())
    {
        const auto* images = reinterpret_cast<const std::uint8_t*>(v->data());
        std::uint8_t* target = memory->WriteInPlace(n * sizeof(T));
        if (sizeof(T) == 1 || m_ByteOrder == EByteOrder::LittleEndian)
        {
            std::memcpy(target, images, n * sizeof(T));
            return;
        }
        for (std::size_t i = 0; i < n; ++i, images += sizeof(T), target += sizeof(T))
        {
            StoreInOrder(target, images, sizeof(T));
        }
        return;
    }
    MoveImages(reinterpret_cast<std::uint8_t*>(v->data()), n, sizeof(T));
}

template <PlainElement T> void IDataStream::ReadElements(std::vector<T>& v, std::size_t count)
{
    const std::size_t first = InitialReserve(count, sizeof(T));
    for (std::size_t done = 0; done < count;)
    {
        const std::size_t next = std::min(count, std::max(done * 2, first));
        v.resize(next);
        MoveImages(reinterpret_cast<std::uint8_t*>(v.data() + done), next - done, sizeof(T));
        done = next;
    }
}

template <PlainElement T> void IDataStream::SerializeElementArray(Platform::OptionalVector<T>& v)
{
    if constexpr (sizeof(T) == 1)
    {
        // Digests and other short byte arrays: a one-byte count and all the bytes behind it are
        // decided on one view of a memory stream's bytes. Anything else takes the way below.
        Platform::MemoryStream* memory = FastMemory();
        if (memory != nullptr && m_FastReading)
        {
            const Platform::ByteView unread = memory->Unread();
            if (!unread.empty() && unread[0] - 1u < 0x7Fu && unread[0] < unread.size() && memory->IsOpen())
            {
                const auto* bytes = reinterpret_cast<const T*>(unread.data() + 1);
                v.emplace(bytes, bytes + unread[0]);
                memory->Skip(1 + static_cast<std::size_t>(unread[0]));
                return;
            }
        }
    }
    const bool reading = Reading();
    const std::int32_t count = SerializeArrayCount(reading, v, sizeof(T));
    if (count == 0)
    {
        return;
    }
    MoveElements(reading, v, count);
}

template <std::size_t N> void IDataStream::SerializeElementArray(Platform::OptionalSmallBytes<N>& v)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.size(), 1);
    if (count == 0)
    {
        if (reading)
        {
            v.reset();
        }
        return;
    }
    const auto n = static_cast<std::size_t>(count);
    if (reading && InitialReserve(n, 1) < n)
    {
        // More bytes than a source of unknown length may be trusted with at once.
        std::vector<std::uint8_t> bytes;
        ReadElements(bytes, n);
        v = bytes;
        return;
    }
    if (reading)
    {
        v.emplace(n);
    }
    MoveImages(v.data(), n, 1);
}

template <class T>
requires std::is_enum_v<T>
void IDataStream::SerializeEnum(T& v)
{
    const bool reading = Reading();
    using Underlying = std::underlying_type_t<T>;
    std::int32_t number = 0;
    if (reading)
    {
        Serialize7BitEncodedInt(number);
        v = static_cast<T>(static_cast<Underlying>(number));
        return;
    }
    const auto value = static_cast<Underlying>(v);
    bool fits = false;
    if constexpr (std::is_signed_v<Underlying>)
    {
        const auto wide = static_cast<std::int64_t>(value);
        fits = wide >= std::numeric_limits<std::int32_t>::min() &&
               wide <= std::numeric_limits<std::int32_t>::max();
    }
    else
    {
        fits = static_cast<std::uint64_t>(value) <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    }
    if (!fits)
    {
        throw Platform::ArgumentOutOfRangeError(
            "SerializeEnum: value was either too large or too small for an Int32.");
    }
    number = static_cast<std::int32_t>(value);
    Serialize7BitEncodedInt(number);
}

template <ClassRecord T> void IDataStream::SerializeStreamData(std::shared_ptr<T>& v)
{
    const bool reading = Reading();
    bool present = v != nullptr;
    SerializeBool(present);
    if (!present)
    {
        if (reading)
        {
            v.reset();
        }
        return;
    }
    if (reading)
    {
        v = std::make_shared<T>();
    }
    SerializeNested(*v);
}

template <ClassRecord T>
void IDataStream::SerializeStreamDataArray(Platform::OptionalVector<std::shared_ptr<T>>& v)
{
    SerializeArrayEach(v, 1,
                       [this](std::shared_ptr<T>& element, std::size_t) { SerializeStreamData(element); });
}

template <ClassRecord T> void IDataStream::SerializeStreamDataList(std::vector<std::shared_ptr<T>>& v)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.size(), 1);
    if (reading)
    {
        v = std::vector<std::shared_ptr<T>>();
        v.reserve(InitialReserve(static_cast<std::size_t>(count), sizeof(std::shared_ptr<T>)));
        for (std::int32_t i = 0; i < count; ++i)
        {
            std::shared_ptr<T> slot;
            SerializeStreamData(slot);
            v.push_back(std::move(slot));
        }
        return;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        SerializeStreamData(v[i]);
    }
}

template <ClassRecord T>
void IDataStream::SerializeStreamDataDictionary(TOrderedDictionary<std::string, std::shared_ptr<T>>& v,
                                                const Platform::TextEncoding& encoding)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.Count(), 1);
    if (reading)
    {
        v = TOrderedDictionary<std::string, std::shared_ptr<T>>();
    }
    if (count == 0)
    {
        return;
    }
    Platform::OptionalVector<Platform::OptionalString> keys = reading ? std::nullopt : KeysOf(v);
    Platform::OptionalVector<std::shared_ptr<T>> values = reading ? std::nullopt : ValuesOf(v);
    SerializeStringArray(keys, encoding);
    SerializeStreamDataArray(values);
    if (reading)
    {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        {
            AddReadPair(v, keys, values, i);
        }
    }
}

template <PlainElement T>
void IDataStream::SerializeStringElementDictionary(TOrderedDictionary<std::string, T>& v,
                                                   const Platform::TextEncoding& encoding)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.Count(), 1);
    if (reading)
    {
        v = TOrderedDictionary<std::string, T>();
    }
    if (count == 0)
    {
        return;
    }
    Platform::OptionalVector<Platform::OptionalString> keys = reading ? std::nullopt : KeysOf(v);
    Platform::OptionalVector<T> values = reading ? std::nullopt : ValuesOf(v);
    SerializeStringArray(keys, encoding);
    MoveElements(reading, values, count);
    if (reading)
    {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        {
            AddReadPair(v, keys, values, i);
        }
    }
}

template <CreatableRecord T> void IDataStream::SerializeDataArray(Platform::OptionalVector<T>& v)
{
    // A record may take no bytes on the wire, so the count says nothing about the bytes left.
    SerializeArrayEach(v, 0, [this](T& element, std::size_t) { SerializeNested(element); });
}

template <Record T> void IDataStream::SerializeDataArray(Platform::OptionalVector<std::shared_ptr<T>>& v)
{
    SerializeArrayEach(v, 0,
                       [this](std::shared_ptr<T>& element, std::size_t i)
                       {
                           if (element == nullptr)
                           {
                               throw Platform::NullReferenceError("SerializeDataArray: element " +
                                                                  std::to_string(i) + " is missing");
                           }
                           SerializeNested(*element);
                       });
}

template <CreatableRecord T> void IDataStream::SerializeDataList(Platform::OptionalVector<T>& v)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeArrayCount(reading, v, 0);
    if (count == 0)
    {
        return;
    }
    if (reading)
    {
        v.emplace();
        v->reserve(InitialReserve(static_cast<std::size_t>(count), sizeof((*v)[0])));
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        if (reading)
        {
            v->emplace_back();
        }
        SerializeNested((*v)[i]);
    }
}

template <CreatableRecord T>
void IDataStream::SerializeDataList(Platform::OptionalVector<std::shared_ptr<T>>& v)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeArrayCount(reading, v, 0);
    if (count == 0)
    {
        return;
    }
    if (reading)
    {
        v.emplace();
        v->reserve(InitialReserve(static_cast<std::size_t>(count), sizeof((*v)[0])));
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        if (reading)
        {
            v->push_back(std::make_shared<T>());
        }
        if ((*v)[i] == nullptr)
        {
            throw Platform::NullReferenceError("SerializeDataList: element " + std::to_string(i) +
                                               " is missing");
        }
        SerializeNested(*(*v)[i]);
    }
}

template <class TValue>
void IDataStream::AddReadPair(TOrderedDictionary<std::string, TValue>& dictionary,
                              const Platform::OptionalVector<Platform::OptionalString>& keys,
                              const Platform::OptionalVector<TValue>& values, std::size_t i)
{
    if (!keys.has_value() || !values.has_value())
    {
        throw Platform::NullReferenceError("Dictionary data: the key or value array is missing");
    }
    if (i >= keys->size() || i >= values->size())
    {
        throw Platform::ArgumentOutOfRangeError("Dictionary data: index was outside the bounds of the array");
    }
    const Platform::OptionalString& key = (*keys)[i];
    if (!key.has_value())
    {
        throw Platform::ArgumentError("Dictionary data: a key is missing (written as an empty string)");
    }
    if (!dictionary.TryAdd(*key, (*values)[i]))
    {
        throw Platform::ArgumentError("An item with the same key has already been added. Key: " + *key);
    }
}

template <class TValue>
Platform::OptionalVector<Platform::OptionalString>
IDataStream::KeysOf(const TOrderedDictionary<std::string, TValue>& v)
{
    std::vector<Platform::OptionalString> keys;
    keys.reserve(v.Count());
    for (const auto& entry : v)
    {
        keys.emplace_back(entry.first);
    }
    return keys;
}

template <class TValue>
Platform::OptionalVector<TValue> IDataStream::ValuesOf(const TOrderedDictionary<std::string, TValue>& v)
{
    std::vector<TValue> values;
    values.reserve(v.Count());
    for (const auto& entry : v)
    {
        values.push_back(entry.second);
    }
    return values;
}
} // namespace DataStream::Core
