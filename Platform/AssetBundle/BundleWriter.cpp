/*
 * Collects dependencies and assets, then serialises them as a header, a table and a data block. An
 * asset is checked, compressed and checksummed when it is added, so building only lays out
 * finished bytes and leaves the writer unchanged. The table is put together before the header
 * because the header carries its size and checksum. Assets keep the order they were added in, both
 * in the table and in the data.
 */
#include "appbridge/Platform/AssetBundle/BundleWriter.h"

#include "appbridge/Platform/AssetBundle/BundleNames.h"
#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Text/LowerCase.h"

#include <algorithm>
#include <lz4.h>
#include <lz4hc.h>

namespace Platform
{
namespace
{
// Packing runs once, loading many times: the high-compression encoder costs only packing time
// and decodes as fast as the plain one.
constexpr int kLz4Level = LZ4HC_CLEVEL_DEFAULT;

Bytes CompressLz4(ByteView bytes)
{
    // The bound is LZ4's worst case for this input size, so the encoder cannot run out of room.
    // LZ4 takes int sizes, hence the casts; the caller checks the size limit first.
    Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(bytes.size()))));
    const int written =
        LZ4_compress_HC(reinterpret_cast<const char*>(bytes.data()), reinterpret_cast<char*>(out.data()),
                        static_cast<int>(bytes.size()), static_cast<int>(out.size()), kLz4Level);
    if (written <= 0)
        throw FormatError("LZ4 could not compress an asset.");
    out.resize(static_cast<std::size_t>(written));
    return out;
}

void AppendString(Bytes& out, std::string_view text)
{
    // The prefix has 16 bits, so text must stay within 65535 bytes or the length would wrap. "ab"
    // becomes 02 00 61 62, with no terminator.
    LittleEndian::Append<std::uint16_t>(out, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
} // namespace

void BundleWriter::AddDependency(std::string path)
{
    if (!BundleNames::IsWellFormedPath(path))
        throw ArgumentError("A bundle dependency must be a UTF-8 path of 1 to 1024 bytes: '" + path + "'.");
    if (m_Dependencies.size() >= BundleFormat::kMaxDependencies)
        throw ArgumentError("A bundle has too many dependencies.");
    m_Dependencies.push_back(std::move(path));
}

void BundleWriter::AddAsset(std::string_view name, BundleFormat::AssetType type, ByteView bytes)
{
    // Lower-casing comes before the checks, so the length limit and the duplicate search apply to
    // the name as stored: "Icon" and "icon" collide.
    std::string lower = Text::ToLowerInvariant(name);
    if (!BundleNames::IsWellFormedAssetName(lower))
        throw ArgumentError("An asset name must be UTF-8 of 1 to 1024 bytes: '" + std::string(name) + "'.");
    if (!BundleFormat::IsKnownAssetType(static_cast<std::uint16_t>(type)))
        throw ArgumentError("Unknown asset type.");
    if (bytes.size() > BundleFormat::kMaxAssetSize)
        throw ArgumentError("The asset '" + lower + "' is larger than a bundle can hold.");
    if (m_Entries.size() >= BundleFormat::kMaxAssets)
        throw ArgumentError("A bundle holds at most 2^20 assets.");
    for (const Entry& entry : m_Entries)
        if (entry.Name == lower)
            throw ArgumentError("The bundle already holds an asset named '" + lower + "'.");

    Entry entry{std::move(lower), type, BundleFormat::Codec::Lz4, bytes.size(), 0, {}};
    if (!bytes.empty())
        entry.Stored = CompressLz4(bytes);
    // LZ4 must win by at least one byte: 100 bytes that pack to 100 are kept raw. An empty asset
    // skips the encoder and lands here too, since 0 >= 0.
    if (entry.Stored.size() >= bytes.size())
    {
        entry.Codec = BundleFormat::Codec::Stored;
        entry.Stored.assign(bytes.begin(), bytes.end());
    }
    // The checksum covers the bytes as stored, after the codec is settled, so it can be verified
    // without decompressing.
    entry.Checksum = Crc32::Update(0, entry.Stored);
    m_Entries.push_back(std::move(entry));
}

Bytes BundleWriter::Build() const
{
    // Checked here and not in AddAsset because SetHoldsScenes may be called after assets are
    // added. A bundle without assets passes with either flag.
    for (const Entry& entry : m_Entries)
        if ((entry.Type == BundleFormat::AssetType::Scene) != m_HoldsScenes)
            throw InvalidOperationError(
                m_HoldsScenes ? "A scene bundle holds scenes only; '" + entry.Name + "' is not one."
                              : "The scene '" + entry.Name + "' needs a bundle that holds scenes.");

    Bytes table;
    for (const std::string& path : m_Dependencies)
        AppendString(table, path);
    // Offsets count from the start of the data block, not of the bundle. Stored sizes 10, 0 and 5
    // give offsets 0, 10 and 10, and a final total of 15.
    std::uint64_t offset = 0;
    for (const Entry& entry : m_Entries)
    {
        AppendString(table, entry.Name);
        LittleEndian::Append<std::uint16_t>(table, static_cast<std::uint16_t>(entry.Type));
        LittleEndian::Append<std::uint8_t>(table, static_cast<std::uint8_t>(entry.Codec));
        // This zero byte completes the 32 fixed bytes that follow each name (2+1+1+8+8+8+4); an
        // asset named "icon" takes 2+4+32 = 38 table bytes.
        LittleEndian::Append<std::uint8_t>(table, 0);
        LittleEndian::Append<std::uint64_t>(table, offset);
        LittleEndian::Append<std::uint64_t>(table, entry.Stored.size());
        LittleEndian::Append<std::uint64_t>(table, entry.Size);
        LittleEndian::Append<std::uint32_t>(table, entry.Checksum);
        offset += entry.Stored.size();
    }

    Bytes out(BundleFormat::kMagic.begin(), BundleFormat::kMagic.end());
    out.reserve(BundleFormat::kHeaderSize + table.size() + offset);
    LittleEndian::Append<std::uint16_t>(out, BundleFormat::kFormatVersion);
    LittleEndian::Append<std::uint16_t>(out, m_HoldsScenes ? BundleFormat::kFlagHoldsScenes : 0);
    LittleEndian::Append<std::uint32_t>(out, static_cast<std::uint32_t>(m_Entries.size()));
    LittleEndian::Append<std::uint32_t>(out, static_cast<std::uint32_t>(m_Dependencies.size()));
    LittleEndian::Append<std::uint32_t>(out, static_cast<std::uint32_t>(table.size()));
    LittleEndian::Append<std::uint64_t>(out, offset);
    LittleEndian::Append<std::uint32_t>(out, Crc32::Update(0, table));
    // Must stay the last header field: the checksum is computed before its own bytes are appended,
    // so it covers everything from the magic to the table checksum.
    LittleEndian::Append<std::uint32_t>(out, Crc32::Update(0, ByteView(out.data(), out.size())));
    out.insert(out.end(), table.begin(), table.end());
    // Must walk the entries in the same order as the table loop, without gaps, or the offsets
    // written there point at the wrong bytes.
    for (const Entry& entry : m_Entries)
        out.insert(out.end(), entry.Stored.begin(), entry.Stored.end());
    return out;
}
} // namespace Platform
