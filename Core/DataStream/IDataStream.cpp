/*
 * Holds the non-template half of the symmetric serializer: limits on counts read from data, the
 * choice of the direct memory path, and the string operations. Each collection routine asks once
 * whether it is reading, moves the count, and then either rebuilds the collection or walks the
 * existing one. Counts pass the source check before room is made for elements, and the fast path
 * is settled at the first operation that asks for it.
 */
#include "appbridge/DataStream/IDataStream.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/IO/Stream.h"

#include <algorithm>
#include <cstring>

namespace DataStream::Core
{
namespace
{
// Memory a reader sets aside for a collection before its elements arrive: at least this much
// in a source of known length (where it may be all that is left), and this much in a source
// of unknown length, whose bytes cannot vouch for a count.
constexpr std::size_t kReserveFloorBytes = 4096;
constexpr std::size_t kUnknownLengthReserveBytes = 64 * 1024;
} // namespace

IDataStream::~IDataStream() = default;

void IDataStream::SetCountLimitSource(const Platform::Stream* source)
{
    // Both pointers describe one source; the typed one is null unless it is a memory stream. With
    // a null source only negative counts are refused.
    m_CountLimitSource = source;
    m_CountLimitMemory = dynamic_cast<const Platform::MemoryStream*>(source);
}

void IDataStream::CheckCountAgainstSource(std::int64_t count, std::size_t minElementBytes) const
{
    // A five-byte 7-bit integer can decode to a negative number, so this is reachable from the
    // data itself.
    if (count < 0)
    {
        throw Platform::FormatError("Negative count in the data: " + std::to_string(count));
    }
    std::uint64_t remaining = 0;
    // An element size of 0 marks records that may take no bytes, for which the bytes left prove
    // nothing.
    if (minElementBytes == 0 || count == 0 || !RemainingInSource(remaining))
    {
        return;
    }
    // count < 2^63 and a sane element size: compare by division to stay clear of overflow.
    if (static_cast<std::uint64_t>(count) > remaining / minElementBytes)
    {
        throw Platform::EndOfDataError("Count " + std::to_string(count) + " exceeds the " +
                                       std::to_string(remaining) + " bytes left in the stream.");
    }
}

bool IDataStream::RemainingInSource(std::uint64_t& remaining) const
{
    // On false the output is left untouched, so callers must test the result before using it.
    if (m_CountLimitMemory != nullptr)
    {
        remaining = m_CountLimitMemory->RemainingBytes();
        return true;
    }
    if (m_CountLimitSource != nullptr && m_CountLimitSource->IsOpen() && m_CountLimitSource->CanSeek())
    {
        remaining = static_cast<std::uint64_t>(m_CountLimitSource->Remaining());
        return true;
    }
    return false;
}

std::size_t IDataStream::ReserveBudget() const
{
    std::uint64_t remaining = 0;
    if (!RemainingInSource(remaining))
    {
        return kUnknownLengthReserveBytes;
    }
    // With 100 bytes left the budget is 4096; with 1 MiB left it is 1 MiB. InitialReserve divides
    // this by the element's size in memory, so an unknown length and 32-byte elements give room
    // for 2048 at first.
    return static_cast<std::size_t>(std::max<std::uint64_t>(remaining, kReserveFloorBytes));
}

void IDataStream::ThrowTooDeep()
{
    throw Platform::FormatError("Records are nested deeper than " + std::to_string(kMaxRecordDepth) +
                                " levels.");
}

void IDataStream::ThrowCountTooLarge(std::size_t size)
{
    // CountOf gets here before the count is written, so a refused collection leaves no partial
    // output.
    throw Platform::ArgumentOutOfRangeError("Collection too large for a 32-bit count: " +
                                            std::to_string(size));
}

void IDataStream::OfferMemoryFastPath(Platform::MemoryStream* memory, const std::type_info& streamType)
{
    m_FastCandidate = memory;
    m_FastStreamType = &streamType;
    // Clearing the flag makes the next FastMemory call decide again, so a later offer replaces an
    // earlier one.
    m_FastResolved = false;
}

void IDataStream::ResolveFastPath()
{
    // Decided on first use, once construction is over and typeid sees the final class.
    m_FastMemory =
        m_FastCandidate != nullptr && typeid(*this) == *m_FastStreamType ? m_FastCandidate : nullptr;
    m_FastReading = IsReader();
    m_FastResolved = true;
}

void IDataStream::ThrowEndOfData()
{
    throw Platform::EndOfDataError("Unable to read beyond the end of the stream.");
}

void IDataStream::ThrowSevenBitFault(Platform::MemoryStream& memory, SevenBitDecode outcome,
                                     std::size_t length)
{
    if (!memory.IsOpen())
    {
        memory.TryTake(1); // raises the closed-stream error
    }
    // Moves past the bytes the decoder examined before raising the error, so the stream ends up
    // where the general path would leave it.
    memory.Skip(length);
    if (outcome == SevenBitDecode::TooLong)
    {
        throw Platform::FormatError("Too many bytes in what should have been a 7-bit encoded integer.");
    }
    ThrowEndOfData();
}

void IDataStream::MoveImages(std::uint8_t* image, std::size_t count, std::size_t elementSize)
{
    // Reversing two 4-byte numbers as one 8-byte block would also swap the numbers, so BigEndian
    // needs one call per element. The casts to 32 bits rely on callers keeping the block within
    // that range, as MoveElements does.
    if (m_ByteOrder == EByteOrder::LittleEndian)
    {
        SerializeOrderBytes(image, static_cast<std::int32_t>(count * elementSize));
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        SerializeOrderBytes(image + i * elementSize, static_cast<std::int32_t>(elementSize));
    }
}

void IDataStream::SerializeUtf8String(Platform::OptionalString& v)
{
    SerializeString(v, Platform::TextEncoding::UTF8());
}

void IDataStream::SerializeFixedString(std::string& v, std::int32_t len,
                                       const Platform::TextEncoding& encoding)
{
    if (len < 0)
    {
        throw Platform::ArgumentOutOfRangeError("SerializeFixedString: negative width " +
                                                std::to_string(len));
    }
    const auto width = static_cast<std::size_t>(len);
    if (!IsReader())
    {
        // With width 5, "abc" becomes its three bytes and two zeros; with width 2 only "ab" is
        // kept. The caller's string is not changed.
        const Platform::Bytes text = encoding.GetBytes(v);
        Platform::Bytes field(width, 0);
        // Longer text is cut at a byte boundary, possibly inside a character.
        std::copy_n(text.begin(), std::min(text.size(), width), field.begin());
        SerializeBytes(field);
        return;
    }
    // Checked before the buffer is allocated, so a width larger than the data left fails without
    // claiming the memory.
    CheckCount(len, 1);
    Platform::Bytes field(width);
    SerializeBytes(field);
    std::string text = encoding.GetString(field);
    // The search runs on decoded text because encodings such as UTF-16 have zero bytes inside
    // ordinary characters. Text that itself contains U+0000 therefore reads back shortened.
    const std::size_t end = text.find('\0');
    if (end != std::string::npos)
    {
        text.resize(end);
    }
    v = std::move(text);
}

void IDataStream::SerializeFixedUtf8String(std::string& v, std::int32_t len)
{
    SerializeFixedString(v, len, Platform::TextEncoding::UTF8());
}

void IDataStream::SerializeStringArray(Platform::OptionalVector<Platform::OptionalString>& v,
                                       const Platform::TextEncoding& encoding)
{
    // The 1 is the least an element can take: a missing string is still a one-byte count.
    SerializeArrayEach(v, 1,
                       [this, &encoding](Platform::OptionalString& element, std::size_t)
                       { MoveString(element, encoding); });
}

void IDataStream::SerializeStringArray(Platform::BoxedOptional<std::vector<Platform::OptionalString>>& v,
                                       const Platform::TextEncoding& encoding)
{
    SerializeArrayEach(v, 1,
                       [this, &encoding](Platform::OptionalString& element, std::size_t)
                       { MoveString(element, encoding); });
}

void IDataStream::SerializeStringList(std::vector<Platform::OptionalString>& v,
                                      const Platform::TextEncoding& encoding)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.size(), 1);
    if (reading)
    {
        // Replaced even for a count of 0, so old entries never survive a read. If an element fails
        // to decode, the list holds those read before it.
        v = std::vector<Platform::OptionalString>();
        v.reserve(InitialReserve(static_cast<std::size_t>(count), sizeof(Platform::OptionalString)));
        for (std::int32_t i = 0; i < count; ++i)
        {
            Platform::OptionalString element;
            MoveString(element, encoding);
            v.push_back(std::move(element));
        }
        return;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    {
        SerializeString(v[i], encoding);
    }
}

void IDataStream::SerializeUtf8StringList(std::vector<Platform::OptionalString>& v)
{
    SerializeStringList(v, Platform::TextEncoding::UTF8());
}

void IDataStream::SerializeStringDictionary(TOrderedDictionary<std::string, Platform::OptionalString>& v,
                                            const Platform::TextEncoding& encoding)
{
    const bool reading = Reading();
    const std::int32_t count = SerializeCount(reading, v.Count(), 1);
    if (reading)
    {
        // Must come before the return below, or reading an empty dictionary would keep the old
        // entries.
        v = TOrderedDictionary<std::string, Platform::OptionalString>();
    }
    if (count == 0)
    {
        return;
    }
    // A reader starts with missing arrays, which the calls below fill; a writer works on copies of
    // its keys and values.
    Platform::OptionalVector<Platform::OptionalString> keys = reading ? std::nullopt : KeysOf(v);
    Platform::OptionalVector<Platform::OptionalString> values = reading ? std::nullopt : ValuesOf(v);
    // Each array writes its own count too, so two pairs are laid out as 2, 2, key, key, 2, value,
    // value, while an empty dictionary is a single 0.
    SerializeStringArray(keys, encoding);
    SerializeStringArray(values, encoding);
    if (reading)
    {
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        {
            // The array counts come from the data and may differ from the outer one; AddReadPair
            // raises an error if either array is missing or too short for index i. Pairs are added
            // in wire order.
            AddReadPair(v, keys, values, i);
        }
    }
}
} // namespace DataStream::Core
