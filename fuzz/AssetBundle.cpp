// Any bytes given as an asset bundle are refused with a documented reason or opened, never a
// crash. Each input is tried as it is and with its checksums made right, so that the fuzzer
// reaches the table and the assets and not only the checksum checks. What opens must round-trip: every asset
// decodes to its table size (or is the one documented per-asset failure), and the same assets, dependencies
// and scene flag written again by the writer open to the same bundle. The engine's bundle then loads every
// asset, whose bytes decode to an asset or are refused as data of another form.
#include "appbridge/Platform/AssetBundle/AssetBundle.h"

#include "appbridge/Platform/AssetBundle/BundleReader.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Log/EngineLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
class SilentSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

const bool g_SetUp = []
{
    Platform::EngineLog::SetSink(std::make_shared<SilentSink>());
    return true;
}();

void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

using namespace Platform;

// Rewrites every checksum the layout lets it find: each asset's (over the bytes its entry
// claims), the table's and the header's. Stops at the first entry it cannot read.
void FixChecksums(Bytes& b)
{
    if (b.size() < BundleFormat::kHeaderSize)
        return;
    const auto dependencies = LittleEndian::Read<std::uint32_t>(b.data() + 16);
    const auto assets = LittleEndian::Read<std::uint32_t>(b.data() + 12);
    const std::size_t tableSize = std::min<std::size_t>(LittleEndian::Read<std::uint32_t>(b.data() + 20),
                                                        b.size() - BundleFormat::kHeaderSize);
    const std::size_t table = BundleFormat::kHeaderSize, tableEnd = table + tableSize;
    const std::size_t dataStart = tableEnd;
    std::size_t at = table;
    auto skipString = [&]
    {
        if (at + 2 > tableEnd)
            return false;
        at += 2 + LittleEndian::Read<std::uint16_t>(b.data() + at);
        return at <= tableEnd;
    };
    bool ok = true;
    for (std::uint32_t i = 0; ok && i < dependencies && i < 1000; ++i)
        ok = skipString();
    for (std::uint32_t i = 0; ok && i < assets && i < 1000; ++i)
    {
        if (!skipString() || at + BundleFormat::kAssetEntryFixedSize > tableEnd)
            break;
        const auto offset = LittleEndian::Read<std::uint64_t>(b.data() + at + 6);
        const auto stored = LittleEndian::Read<std::uint64_t>(b.data() + at + 14);
        if (offset <= b.size() - dataStart && stored <= b.size() - dataStart - offset)
            LittleEndian::Write<std::uint32_t>(
                b.data() + at + 30, Crc32::Update(0, ByteView(b.data() + dataStart + offset, stored)));
        at += BundleFormat::kAssetEntryFixedSize;
    }
    LittleEndian::Write<std::uint32_t>(b.data() + 32,
                                       Crc32::Update(0, ByteView(b.data() + table, tableSize)));
    LittleEndian::Write<std::uint32_t>(
        b.data() + BundleFormat::kHeaderChecksumOffset,
        Crc32::Update(0, ByteView(b.data(), BundleFormat::kHeaderChecksumOffset)));
}

void Check(const Bytes& input)
{
    const std::uint8_t* data = input.data();
    const std::size_t size = input.size();
    auto bytes = std::make_shared<const Bytes>(data, data + size);
    BundleRefusal refusal = BundleRefusal::None;
    std::optional<BundleReader> reader = BundleReader::Open(bytes, refusal);
    if (!reader)
    {
        if (refusal == BundleRefusal::None || refusal > BundleRefusal::TrailingBytes)
            Fail("a refusal without a documented reason");
        return;
    }
    if (refusal != BundleRefusal::None)
        Fail("an opened bundle with a refusal");

    BundleWriter writer;
    writer.SetHoldsScenes(reader->HoldsScenes());
    for (const std::string& path : reader->Dependencies())
        writer.AddDependency(path);
    std::vector<Bytes> contents;
    for (const BundleEntry& entry : reader->Entries())
    {
        std::optional<Bytes> content = reader->ReadAsset(entry);
        if (content && content->size() != entry.Size)
            Fail("an asset decoded to another size than its table says");
        if (!content)
            return; // a block that passes its checksum but does not decode: a writer's fault
        writer.AddAsset(entry.Name, entry.Type, *content);
        contents.push_back(std::move(*content));
    }
    std::optional<BundleReader> again =
        BundleReader::Open(std::make_shared<const Bytes>(writer.Build()), refusal);
    if (!again)
        Fail("a bundle written again from what was read is refused");
    if (again->HoldsScenes() != reader->HoldsScenes() || again->Dependencies() != reader->Dependencies() ||
        again->Entries().size() != reader->Entries().size())
        Fail("the bundle written again differs");
    for (std::size_t i = 0; i < contents.size(); ++i)
    {
        const BundleEntry& entry = again->Entries()[i];
        if (entry.Name != reader->Entries()[i].Name || entry.Type != reader->Entries()[i].Type ||
            again->ReadAsset(entry) != contents[i])
            Fail("an asset written again differs");
    }

    // The engine's side: every asset loads or is refused (logged), nothing raises.
    auto bundle = AssetBundle::LoadFromMemory(Bytes(data, data + size));
    if (!bundle)
        Fail("the engine refused a bundle the reader opened");
    for (const std::string& name : bundle->AssetNames())
        bundle->LoadAsset(name);
    bundle->Unload();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes input(data, data + size);
    Check(input);
    FixChecksums(input);
    Check(input);
    return 0;
}
