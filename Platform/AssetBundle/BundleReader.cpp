/*
 * Checks a whole bundle once and then hands out single assets from it. Open goes from the header
 * to the table and then to each asset's bytes, and each step relies on the sizes proved by the one
 * before, so the order of the checks matters. It also builds a name index that Find searches by
 * halves. ReadAsset copies stored bytes or unpacks an LZ4 block, after Lz4DecodedSize has
 * confirmed the claimed size. The reader shares ownership of the input, because entries hold only
 * offsets into it.
 */
#include "appbridge/Platform/AssetBundle/BundleReader.h"

#include "appbridge/Platform/AssetBundle/BundleNames.h"
#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Codec/Crc32.h"

#include <algorithm>
#include <cstring>
#include <lz4.h>
#include <optional>

namespace Platform
{
namespace
{
// Reads the table section front to back; any read past its end marks it failed.
class TableCursor
{
public:
    TableCursor(const std::uint8_t* p, std::size_t size) : m_P(p), m_End(p + size) {}

    template <class T> bool Read(T& value) noexcept
    {
        // Compares with the bytes left instead of moving the pointer first, so the cursor never
        // points past the end. A failed read leaves it where it was.
        if (static_cast<std::size_t>(m_End - m_P) < sizeof(T))
            return false;
        value = LittleEndian::Read<T>(m_P);
        m_P += sizeof(T);
        return true;
    }
    bool ReadString(std::string& text)
    {
        // A string is a 16-bit byte count followed by that many bytes, without a terminator: five
        // characters of ASCII take 7 bytes.
        std::uint16_t length = 0;
        if (!Read(length) || static_cast<std::size_t>(m_End - m_P) < length)
            return false;
        text.assign(reinterpret_cast<const char*>(m_P), length);
        m_P += length;
        return true;
    }
    std::size_t Remaining() const noexcept { return static_cast<std::size_t>(m_End - m_P); }

private:
    const std::uint8_t* m_P;
    const std::uint8_t* m_End;
};

// The smallest entries the table can hold are a bare length (an empty path or name, refused
// by name once read).
constexpr std::size_t kMinDependencySize = 2;
// This is 34 bytes and includes the name's two-byte length but not the name. Two dependencies and
// three assets therefore need a table of at least 2 * 2 + 3 * 34 = 106 bytes.
constexpr std::size_t kMinAssetEntrySize = BundleFormat::kAssetEntryFixedSize;

// The number of bytes the LZ4 block `block` decodes to, read from its sequences alone (each a
// literal run and a match, whose lengths the block spells out), or nothing when the block is
// not made of whole sequences or would exceed `limit`. One pass over the stored bytes that
// writes nothing, so that a block is not given the memory its table entry claims unless it
// really produces that much.
std::optional<std::uint64_t> Lz4DecodedSize(ByteView block, std::uint64_t limit)
{
    const std::uint8_t* p = block.data();
    const std::uint8_t* const end = p + block.size();
    // A length of 15 in the token goes on in bytes of 255 until a smaller one.
    const auto extend = [&](std::uint64_t& length) -> bool
    {
        // A length of 15 followed by the bytes 255 and 10 becomes 15 + 255 + 10 = 280. Stopping at
        // `limit` ends the scan early and keeps the sum from overflowing.
        for (;;)
        {
            if (p == end)
                return false;
            const std::uint8_t more = *p++;
            length += more;
            if (length > limit)
                return false;
            if (more != 255)
                return true;
        }
    };
    std::uint64_t total = 0;
    for (;;)
    {
        // A match must be followed by another sequence, so a block that ends right after one is
        // refused, as is an empty block.
        if (p == end)
            return std::nullopt;
        const std::uint8_t token = *p++;
        // The token's high four bits give the literal count and its low four bits the match
        // length. Token 0x32 means 3 literals and a match of 2 + 4 = 6 bytes, 9 bytes in all.
        std::uint64_t literals = token >> 4;
        if (literals == 15 && !extend(literals))
            return std::nullopt;
        if (literals > static_cast<std::uint64_t>(end - p))
            return std::nullopt;
        p += literals;
        total += literals;
        if (p == end)
            return total <= limit ? std::optional(total) : std::nullopt; // the last sequence has no match
        if (end - p < 2)
            return std::nullopt;
        // The offset says how far back in the output the match starts, so it can be neither zero
        // nor larger than what has been produced so far.
        const unsigned offset = p[0] | (p[1] << 8);
        p += 2;
        if (offset == 0 || offset > total)
            return std::nullopt;
        std::uint64_t match = token & 15;
        if (match == 15 && !extend(match))
            return std::nullopt;
        // The stored match length leaves out the minimum of four bytes.
        total += match + 4;
        if (total > limit)
            return std::nullopt;
    }
}
} // namespace

std::optional<BundleReader> BundleReader::Open(SharedBytes data, BundleRefusal& refusal)
{
    using namespace BundleFormat;
    auto refuse = [&](BundleRefusal why) -> std::optional<BundleReader>
    {
        refusal = why;
        return std::nullopt;
    };
    // A null pointer is reported like data that is too short.
    if (!data)
        return refuse(BundleRefusal::Truncated);
    const Bytes& bytes = *data;
    // Data shorter than the magic counts as truncated whatever its bytes are; BadMagic needs eight
    // bytes to compare.
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        return refuse(bytes.size() < kMagic.size() ? BundleRefusal::Truncated : BundleRefusal::BadMagic);
    if (bytes.size() < kHeaderSize)
        return refuse(BundleRefusal::Truncated);
    const std::uint8_t* header = bytes.data();
    // The checksum sits in the last four header bytes and covers the 36 before it. It is tested
    // before any field is used, so a damaged version number is reported as a bad checksum and not
    // as an unknown version.
    if (LittleEndian::Read<std::uint32_t>(header + kHeaderChecksumOffset) !=
        Crc32::Update(0, ByteView(header, kHeaderChecksumOffset)))
        return refuse(BundleRefusal::BadHeaderChecksum);
    const auto version = LittleEndian::Read<std::uint16_t>(header + 8);
    const auto flags = LittleEndian::Read<std::uint16_t>(header + 10);
    const auto assetCount = LittleEndian::Read<std::uint32_t>(header + 12);
    const auto dependencyCount = LittleEndian::Read<std::uint32_t>(header + 16);
    const auto tableSize = LittleEndian::Read<std::uint32_t>(header + 20);
    const auto dataSize = LittleEndian::Read<std::uint64_t>(header + 24);
    const auto tableChecksum = LittleEndian::Read<std::uint32_t>(header + 32);
    if (version != kFormatVersion)
        return refuse(BundleRefusal::UnknownVersion);
    if ((flags & ~kKnownFlags) != 0)
        return refuse(BundleRefusal::UnknownFlags);
    if (assetCount > kMaxAssets || dependencyCount > kMaxDependencies)
        return refuse(BundleRefusal::SizeBeyondLimit);
    // The sizes are subtracted, not added, so that a huge `dataSize` cannot wrap around. In a file
    // of 100 bytes, 60 follow the header; with a table of 20 the data must be exactly 40. A claim
    // of 41 is truncated and one of 39 leaves trailing bytes.
    const std::size_t afterHeader = bytes.size() - kHeaderSize;
    if (tableSize > afterHeader || dataSize > afterHeader - tableSize)
        return refuse(BundleRefusal::Truncated);
    if (dataSize < afterHeader - tableSize)
        return refuse(BundleRefusal::TrailingBytes);
    const std::uint8_t* table = header + kHeaderSize;
    if (Crc32::Update(0, ByteView(table, tableSize)) != tableChecksum)
        return refuse(BundleRefusal::BadTableChecksum);
    // The counts are checked against the table's size before anything is reserved for them.
    if (static_cast<std::uint64_t>(dependencyCount) * kMinDependencySize +
            static_cast<std::uint64_t>(assetCount) * kMinAssetEntrySize >
        tableSize)
        return refuse(BundleRefusal::MalformedTable);

    BundleReader reader;
    reader.m_HoldsScenes = (flags & kFlagHoldsScenes) != 0;
    reader.m_DataStart = kHeaderSize + tableSize;
    TableCursor cursor(table, tableSize);
    reader.m_Dependencies.resize(dependencyCount);
    for (std::string& path : reader.m_Dependencies)
    {
        if (!cursor.ReadString(path))
            return refuse(BundleRefusal::MalformedTable);
        if (!BundleNames::IsWellFormedPath(path))
            return refuse(BundleRefusal::BadName);
    }
    reader.m_Entries.resize(assetCount);
    // Where the next asset must start. It never exceeds `dataSize`, so the subtraction in the
    // range check below cannot wrap.
    std::uint64_t expectedOffset = 0;
    for (BundleEntry& entry : reader.m_Entries)
    {
        std::uint16_t type = 0;
        std::uint8_t codec = 0, reserved = 0;
        if (!cursor.ReadString(entry.Name) || !cursor.Read(type) || !cursor.Read(codec) ||
            !cursor.Read(reserved) || !cursor.Read(entry.Offset) || !cursor.Read(entry.StoredSize) ||
            !cursor.Read(entry.Size) || !cursor.Read(entry.Checksum) || reserved != 0)
            return refuse(BundleRefusal::MalformedTable);
        if (!BundleNames::IsWellFormedAssetName(entry.Name))
            return refuse(BundleRefusal::BadName);
        if (!IsKnownAssetType(type))
            return refuse(BundleRefusal::UnknownType);
        if (!IsKnownCodec(codec))
            return refuse(BundleRefusal::UnknownCodec);
        entry.Type = static_cast<AssetType>(type);
        entry.Codec = static_cast<Codec>(codec);
        // A bundle holds either scenes only or no scenes at all, and its header flag must agree
        // with each entry.
        if ((entry.Type == AssetType::Scene) != reader.m_HoldsScenes)
            return refuse(BundleRefusal::SceneFlagMismatch);
        // Assets lie one after the other in table order, filling the data section.
        if (entry.Offset != expectedOffset || entry.StoredSize > dataSize - expectedOffset)
            return refuse(BundleRefusal::OutsideData);
        // Stored sizes of 10 and 20 require offsets 0 and 10, and a data section of 30 bytes. Gaps
        // and overlaps are both refused.
        expectedOffset += entry.StoredSize;
        // Stored bytes must have equal sizes. An LZ4 block needs at least one byte and may claim
        // at most 255 times its stored size, so 100 bytes may claim up to 25500.
        const bool sizeFits = entry.Size <= kMaxAssetSize &&
                              (entry.Codec == Codec::Stored
                                   ? entry.Size == entry.StoredSize
                                   : entry.StoredSize > 0 && entry.Size <= entry.StoredSize * kMaxLz4Ratio);
        if (!sizeFits)
            return refuse(BundleRefusal::SizeBeyondLimit);
        // The entry's range was proved to lie inside the data above, so this read stays within the
        // buffer.
        if (Crc32::Update(0, ByteView(bytes.data() + reader.m_DataStart + entry.Offset, entry.StoredSize)) !=
            entry.Checksum)
            return refuse(BundleRefusal::BadAssetChecksum);
    }
    if (cursor.Remaining() != 0)
        return refuse(BundleRefusal::MalformedTable);
    // Catches data bytes left over after the last asset, and any data at all in a bundle without
    // assets.
    if (expectedOffset != dataSize)
        return refuse(BundleRefusal::OutsideData);

    // Indices are sorted instead of the entries, which must stay in table order: AssetBundle uses
    // an entry's position as its index into m_Loaded.
    reader.m_ByName.resize(assetCount);
    for (std::uint32_t i = 0; i < assetCount; ++i)
        reader.m_ByName[i] = i;
    std::sort(reader.m_ByName.begin(), reader.m_ByName.end(),
              [&](std::uint32_t a, std::uint32_t b)
              { return reader.m_Entries[a].Name < reader.m_Entries[b].Name; });
    // Sorting puts equal names side by side, so comparing neighbours finds every duplicate.
    for (std::size_t i = 1; i < reader.m_ByName.size(); ++i)
        if (reader.m_Entries[reader.m_ByName[i - 1]].Name == reader.m_Entries[reader.m_ByName[i]].Name)
            return refuse(BundleRefusal::DuplicateName);

    // Done last, when nothing can be refused any more. Moving the pointer does not move the bytes
    // it owns.
    reader.m_Data = std::move(data);
    refusal = BundleRefusal::None;
    return reader;
}

const BundleEntry* BundleReader::Find(std::string_view lowerCaseName) const
{
    // The search must compare names in the same order as the sort in Open. The pointer returned
    // points into m_Entries, and AssetBundle subtracts the start of that vector from it to get an
    // index.
    auto it = std::lower_bound(m_ByName.begin(), m_ByName.end(), lowerCaseName,
                               [&](std::uint32_t index, std::string_view name)
                               { return m_Entries[index].Name < name; });
    // The search stops at the first name not less than the wanted one, which may be a different
    // name.
    if (it == m_ByName.end() || m_Entries[*it].Name != lowerCaseName)
        return nullptr;
    return &m_Entries[*it];
}

// `entry` must come from this reader's own table: its offset and sizes are not checked again here,
// because Open has already done so.
std::optional<Bytes> BundleReader::ReadAsset(const BundleEntry& entry) const
{
    const std::uint8_t* stored = m_Data->data() + m_DataStart + entry.Offset;
    if (entry.Codec == BundleFormat::Codec::Stored)
        return Bytes(stored, stored + entry.StoredSize);
    // The claimed size may be up to 255 times the stored one: it is given memory only once the
    // block's own sequences add up to it.
    if (Lz4DecodedSize(ByteView(stored, entry.StoredSize), entry.Size) != entry.Size)
        return std::nullopt;
    // The size is at most kMaxAssetSize, which fits the int that LZ4 takes.
    Bytes out(entry.Size);
    const int decoded =
        LZ4_decompress_safe(reinterpret_cast<const char*>(stored), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(entry.StoredSize), static_cast<int>(out.size()));
    // LZ4 returns a negative number for a block it cannot decode and otherwise the count of bytes
    // written, which must match the table.
    if (decoded < 0 || static_cast<std::uint64_t>(decoded) != entry.Size)
        return std::nullopt;
    return out;
}

// The texts are literals, so the pointer stays valid. They have no capital or full stop because
// AssetBundle::Create puts them into the middle of its warning.
const char* Describe(BundleRefusal refusal) noexcept
{
    switch (refusal)
    {
    case BundleRefusal::None:
        return "no refusal";
    case BundleRefusal::Truncated:
        return "the data is truncated";
    case BundleRefusal::BadMagic:
        return "the data is not an asset bundle";
    case BundleRefusal::UnknownVersion:
        return "unknown format version";
    case BundleRefusal::UnknownFlags:
        return "unknown header flags";
    case BundleRefusal::BadHeaderChecksum:
        return "the header checksum does not match";
    case BundleRefusal::BadTableChecksum:
        return "the table checksum does not match";
    case BundleRefusal::MalformedTable:
        return "the table is malformed";
    case BundleRefusal::BadName:
        return "an asset name or dependency path is malformed";
    case BundleRefusal::DuplicateName:
        return "two assets have the same name";
    case BundleRefusal::UnknownType:
        return "unknown asset type";
    case BundleRefusal::UnknownCodec:
        return "unknown compression";
    case BundleRefusal::OutsideData:
        return "an asset lies outside its place in the data";
    case BundleRefusal::SizeBeyondLimit:
        return "a count or size is beyond the format's limits";
    case BundleRefusal::BadAssetChecksum:
        return "an asset checksum does not match";
    case BundleRefusal::SceneFlagMismatch:
        return "the scene flag does not match the assets";
    case BundleRefusal::TrailingBytes:
        return "bytes follow the data";
    }
    // Reached only by a value that matches no case, so the result is never null.
    return "unknown refusal";
}
} // namespace Platform
