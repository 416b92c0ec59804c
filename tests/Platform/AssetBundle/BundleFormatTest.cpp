/*
 * Checks the binary layout of bundles: what the writer makes, what the reader accepts and which
 * reason it gives for a refusal. The damage cases start from a valid bundle, edit bytes at known
 * offsets and, to reach a check behind the checksums, recompute those, table first and header
 * second. Lz4Bundle instead builds a bundle by hand around a chosen block and claimed size.
 * Refusals come at two points: Open judges the header, the table and the stored bytes, while
 * ReadAsset finds a block that does not decode to its claimed size. A separate Python reader
 * confirms the layout.
 */
#include "BundleSamples.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/AssetBundle/BundleReader.h"
#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Codec/Crc32.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

using namespace Platform;
using BundleFormat::AssetType;
using BundleFormat::Codec;

namespace
{
// Copies the bytes into shared ownership, so the caller may go on damaging its own buffer without
// touching an opened reader.
std::optional<BundleReader> Open(const Bytes& bytes, BundleRefusal& refusal)
{
    return BundleReader::Open(std::make_shared<const Bytes>(bytes), refusal);
}

// Throws on a refusal, since the fatal gtest assertions cannot be used in a function that returns
// a value. The test then fails with the reason in the message.
BundleReader OpenOrFail(const Bytes& bytes)
{
    BundleRefusal refusal = BundleRefusal::None;
    auto reader = Open(bytes, refusal);
    if (!reader)
        throw std::runtime_error(std::string("refused: ") + Describe(refusal));
    return std::move(*reader);
}

// Header fields and where the table starts, for the damage cases.
constexpr std::size_t kTableStart = BundleFormat::kHeaderSize;

// The checksum covers everything before its own field, so this has to come after the last edit of
// the header.
void RefreshHeaderChecksum(Bytes& bytes)
{
    LittleEndian::Write<std::uint32_t>(
        bytes.data() + BundleFormat::kHeaderChecksumOffset,
        Crc32::Update(0, ByteView(bytes.data(), BundleFormat::kHeaderChecksumOffset)));
}

// The table size is read from offset 20 and the checksum goes to offset 32. That field is itself
// covered by the header checksum, so the header is refreshed second. A case that changes the
// table's length has to store the new size first.
void RefreshTableChecksum(Bytes& bytes)
{
    const auto tableSize = LittleEndian::Read<std::uint32_t>(bytes.data() + 20);
    LittleEndian::Write<std::uint32_t>(bytes.data() + 32,
                                       Crc32::Update(0, ByteView(bytes.data() + kTableStart, tableSize)));
    RefreshHeaderChecksum(bytes);
}

// The offset of the first asset entry: after the dependencies.
std::size_t FirstEntryOffset(const Bytes& bytes)
{
    // Each dependency is a 16-bit length and its text, so names of 19 and 14 bytes put the first
    // entry 21 + 16 = 37 bytes into the table.
    std::size_t at = kTableStart;
    const auto dependencies = LittleEndian::Read<std::uint32_t>(bytes.data() + 16);
    for (std::uint32_t i = 0; i < dependencies; ++i)
        at += 2 + LittleEndian::Read<std::uint16_t>(bytes.data() + at);
    return at;
}
// Field offsets inside an entry whose name is `nameLength` bytes.
std::size_t EntryField(std::size_t entry, const Bytes& bytes, std::size_t field)
{
    // The name comes before the fixed fields, so their place depends on its length. For "strings"
    // the type is at entry + 9 and the checksum at entry + 37.
    return entry + 2 + LittleEndian::Read<std::uint16_t>(bytes.data() + entry) + field;
}
// Counted from the end of the name. The type takes two bytes and the codec one, with a zero byte
// after it; offset, stored size and decoded size take eight each and the checksum four. An entry
// is thus 34 bytes plus its name.
constexpr std::size_t kTypeField = 0, kCodecField = 2, kOffsetField = 4, kStoredField = 12, kSizeField = 20,
                      kChecksumField = 28;

// With no dependencies the single entry starts right at kTableStart. Build throws when `scenes`
// does not fit `type`.
Bytes OneAsset(std::string_view name, AssetType type, const Bytes& content, bool scenes = false)
{
    BundleWriter writer;
    writer.SetHoldsScenes(scenes);
    writer.AddAsset(name, type, content);
    return writer.Build();
}

struct RefusalCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    std::string Name;
    BundleRefusal Expected;
    // Edits the bytes in place, and refreshes the checksums where the case is about a check that
    // comes after them.
    std::function<void(Bytes&)> Damage;
};

// The order of the reader's checks shows in these cases. TableByteFlipped turns a letter of the
// name into a capital but is refused for the table checksum; UpperCaseName makes the same kind of
// change, refreshes the checksums and so reaches the check of names.
std::vector<RefusalCase> RefusalCases()
{
    return {
        {"Empty", BundleRefusal::Truncated, [](Bytes& b) { b.clear(); }},
        {"ShorterThanHeader", BundleRefusal::Truncated, [](Bytes& b) { b.resize(20); }},
        {"BadMagic", BundleRefusal::BadMagic, [](Bytes& b) { b[1] = 'X'; }},
        {"HeaderByteFlipped", BundleRefusal::BadHeaderChecksum, [](Bytes& b) { b[13] ^= 1; }},
        {"UnknownVersion", BundleRefusal::UnknownVersion,
         [](Bytes& b)
         {
             // The version is at offset 8, right after the magic, and the flags follow at offset
             // 10.
             LittleEndian::Write<std::uint16_t>(b.data() + 8, 2);
             RefreshHeaderChecksum(b);
         }},
        {"UnknownFlag", BundleRefusal::UnknownFlags,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint16_t>(b.data() + 10, 0x8000);
             RefreshHeaderChecksum(b);
         }},
        {"TableByteFlipped", BundleRefusal::BadTableChecksum, [](Bytes& b) { b[kTableStart + 3] ^= 0x20; }},
        {"Truncated", BundleRefusal::Truncated, [](Bytes& b) { b.pop_back(); }},
        {"TrailingByte", BundleRefusal::TrailingBytes, [](Bytes& b) { b.push_back(0); }},
        {"DataByteFlipped", BundleRefusal::BadAssetChecksum, [](Bytes& b) { b[b.size() - 10] ^= 1; }},
        {"TooManyAssetsClaimed", BundleRefusal::SizeBeyondLimit,
         [](Bytes& b)
         {
             // The asset count is at offset 12. One above the limit is refused as a size, while
             // the 1000 of the next case passes the limit and fails because the table holds a
             // single entry.
             LittleEndian::Write<std::uint32_t>(b.data() + 12, BundleFormat::kMaxAssets + 1);
             RefreshHeaderChecksum(b);
         }},
        {"MoreAssetsThanTheTableHolds", BundleRefusal::MalformedTable,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint32_t>(b.data() + 12, 1000);
             RefreshHeaderChecksum(b);
         }},
        {"DataSizeBeyondFile", BundleRefusal::Truncated,
         [](Bytes& b)
         {
             // Claims 1 TiB of data. The reason is the same as for a file that lost its last byte:
             // the data would end beyond the file.
             LittleEndian::Write<std::uint64_t>(b.data() + 24, 1ull << 40);
             RefreshHeaderChecksum(b);
         }},
        {"UnknownType", BundleRefusal::UnknownType,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint16_t>(b.data() + EntryField(FirstEntryOffset(b), b, kTypeField),
                                                99);
             RefreshTableChecksum(b);
         }},
        {"UnknownCodec", BundleRefusal::UnknownCodec,
         [](Bytes& b)
         {
             b[EntryField(FirstEntryOffset(b), b, kCodecField)] = 7;
             RefreshTableChecksum(b);
         }},
        {"OffsetOutsideData", BundleRefusal::OutsideData,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint64_t>(b.data() + EntryField(FirstEntryOffset(b), b, kOffsetField),
                                                1u << 30);
             RefreshTableChecksum(b);
         }},
        {"StoredSizeBeyondData", BundleRefusal::OutsideData,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint64_t>(b.data() + EntryField(FirstEntryOffset(b), b, kStoredField),
                                                1u << 30);
             RefreshTableChecksum(b);
         }},
        {"DecodedSizeBeyondTheCodecsRatio", BundleRefusal::SizeBeyondLimit,
         [](Bytes& b)
         {
             // An LZ4 block cannot grow more than about 255 times, so 256 times the stored size is
             // over the bound whatever the block holds. Open refuses it from the table alone.
             const std::size_t entry = FirstEntryOffset(b);
             const auto stored =
                 LittleEndian::Read<std::uint64_t>(b.data() + EntryField(entry, b, kStoredField));
             LittleEndian::Write<std::uint64_t>(b.data() + EntryField(entry, b, kSizeField), stored * 256);
             RefreshTableChecksum(b);
         }},
        {"AssetChecksumChanged", BundleRefusal::BadAssetChecksum,
         [](Bytes& b)
         {
             // Here the stored bytes are intact and the recorded checksum is wrong, the reverse of
             // DataByteFlipped.
             b[EntryField(FirstEntryOffset(b), b, kChecksumField)] ^= 1;
             RefreshTableChecksum(b);
         }},
        {"UpperCaseName", BundleRefusal::BadName,
         [](Bytes& b)
         {
             b[FirstEntryOffset(b) + 2] = 'S';
             RefreshTableChecksum(b);
         }},
        {"EmptyName", BundleRefusal::BadName,
         [](Bytes& b)
         {
             // The one asset's name "strings" cut to nothing: the table is exactly one bare entry.
             const std::size_t entry = FirstEntryOffset(b);
             // Cutting the 7 bytes leaves an entry of 34. The table size in the header must shrink
             // with it, or 7 bytes of asset data would count as table. Asset offsets are relative
             // to the start of the data, so they stay right.
             const auto length = LittleEndian::Read<std::uint16_t>(b.data() + entry);
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(entry + 2),
                     b.begin() + static_cast<std::ptrdiff_t>(entry + 2 + length));
             LittleEndian::Write<std::uint16_t>(b.data() + entry, 0);
             LittleEndian::Write<std::uint32_t>(b.data() + 20,
                                                LittleEndian::Read<std::uint32_t>(b.data() + 20) - length);
             RefreshTableChecksum(b);
         }},
        {"SceneFlagOnBundleWithoutScenes", BundleRefusal::SceneFlagMismatch,
         [](Bytes& b)
         {
             LittleEndian::Write<std::uint16_t>(b.data() + 10, BundleFormat::kFlagHoldsScenes);
             RefreshHeaderChecksum(b);
         }},
    };
}

// gtest finds this function by its signature and prints the case's name in reports in place of the
// raw bytes of the struct.
void PrintTo(const RefusalCase& refusalCase, std::ostream* out)
{
    *out << refusalCase.Name;
}

class BundleRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};
} // namespace

TEST(BundleFormatTest, RoundTripsAssetsDependenciesAndTheSceneFlag)
{
    const Bytes bytes = BundleSamples::MixedBundle();
    const BundleReader reader = OpenOrFail(bytes);
    EXPECT_FALSE(reader.HoldsScenes());
    EXPECT_EQ(reader.Dependencies(), (std::vector<std::string>{"UI/Common/atlas.png", "Fonts/main.ttf"}));
    ASSERT_EQ(reader.Entries().size(), 3u);

    const BundleEntry* strings = reader.Find("strings");
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->Type, AssetType::Text);
    EXPECT_EQ(strings->Codec, Codec::Lz4);
    // Shows that compression really took place: the stored block is under a quarter of the text.
    EXPECT_LT(strings->StoredSize * 4, strings->Size);
    const BundleEntry* noise = reader.Find("noise");
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(noise->Codec, Codec::Stored) << "random bytes are kept as they are";
    EXPECT_EQ(*reader.ReadAsset(*noise), BundleSamples::RandomBytes(3000, 7));
    const Bytes stringBytes = *reader.ReadAsset(*strings);
    const std::string text(stringBytes.begin(), stringBytes.end());
    EXPECT_EQ(text.substr(0, 43), "greeting_0=Hello, traveller number 0\ngreeti");
    EXPECT_EQ(reader.ReadAsset(*reader.Find("empty"))->size(), 0u);
    // AssetBundle::LoadAsset accepts a name in capitals, but Find compares it exactly as given.
    EXPECT_EQ(reader.Find("Strings"), nullptr) << "the table holds lower-case names";
    EXPECT_EQ(reader.Find("missing"), nullptr);

    BundleWriter scenes;
    scenes.SetHoldsScenes(true);
    scenes.AddAsset("Battle", AssetType::Scene, BundleSamples::TextBytes("scene"));
    EXPECT_TRUE(OpenOrFail(scenes.Build()).HoldsScenes());
}

TEST(BundleFormatTest, WriterRefusesWhatTheFormatCannotHold)
{
    BundleWriter writer;
    writer.AddAsset("hero", AssetType::Texture, BundleSamples::TextBytes("x"));
    EXPECT_THROW(writer.AddAsset("HERO", AssetType::Binary, {}), ArgumentError)
        << "names compare lower-cased";
    EXPECT_THROW(writer.AddAsset("", AssetType::Binary, {}), ArgumentError);
    EXPECT_THROW(writer.AddAsset(std::string(1025, 'a'), AssetType::Binary, {}), ArgumentError);
    // 0xC3 opens a two-byte UTF-8 sequence that never ends, so this name is not valid UTF-8.
    EXPECT_THROW(writer.AddAsset("\xC3", AssetType::Binary, {}), ArgumentError);
    EXPECT_THROW(writer.AddDependency(""), ArgumentError);
    // The writer already holds a texture, which does not go with the scene flag. The flag may be
    // set after assets are added, so the mismatch is found in Build; the second writer shows the
    // opposite one.
    writer.SetHoldsScenes(true);
    EXPECT_THROW(writer.Build(), InvalidOperationError);
    BundleWriter noScenes;
    noScenes.AddAsset("battle", AssetType::Scene, {});
    EXPECT_THROW(noScenes.Build(), InvalidOperationError);
}

TEST_P(BundleRefusalTest, IsRefusedWithItsReason)
{
    Bytes bytes =
        OneAsset("strings", AssetType::Text, BundleSamples::TextBytes(std::string(500, 'a') + "tail"));
    BundleRefusal refusal = BundleRefusal::None;
    // The untouched bundle must open first, or the refusal afterwards would say nothing about the
    // damage.
    ASSERT_TRUE(Open(bytes, refusal).has_value());
    GetParam().Damage(bytes);
    EXPECT_FALSE(Open(bytes, refusal).has_value());
    EXPECT_EQ(refusal, GetParam().Expected) << Describe(refusal);
}

INSTANTIATE_TEST_SUITE_P(Damage, BundleRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& info) { return info.param.Name; });

TEST(BundleFormatTest, RefusesDuplicateNamesAndAssetsOutOfTheirPlace)
{
    // Two entries renamed alike: "aa" and "ab" become "aa" twice.
    BundleWriter writer;
    writer.AddAsset("aa", AssetType::Binary, BundleSamples::TextBytes("one"));
    writer.AddAsset("ab", AssetType::Binary, BundleSamples::TextBytes("two"));
    Bytes bytes = writer.Build();
    const std::size_t first = FirstEntryOffset(bytes);
    // The checksum is an entry's last field and four bytes long, so the second entry starts right
    // behind it, 36 bytes after the first for a two-letter name.
    const std::size_t second = EntryField(first, bytes, kChecksumField) + 4;
    Bytes duplicate = bytes;
    // Skips the length and the first letter, so the b becomes an a. The names keep their length
    // and nothing else moves.
    duplicate[second + 3] = 'a';
    RefreshTableChecksum(duplicate);
    BundleRefusal refusal = BundleRefusal::None;
    EXPECT_FALSE(Open(duplicate, refusal));
    EXPECT_EQ(refusal, BundleRefusal::DuplicateName);

    // The second asset claiming the first one's bytes (overlapping data).
    Bytes overlap = bytes;
    // Offset 0 is within the data, yet the reason is OutsideData: being in bounds is not enough
    // when another asset already has those bytes.
    LittleEndian::Write<std::uint64_t>(overlap.data() + EntryField(second, overlap, kOffsetField), 0);
    RefreshTableChecksum(overlap);
    EXPECT_FALSE(Open(overlap, refusal));
    EXPECT_EQ(refusal, BundleRefusal::OutsideData);
}

TEST(BundleFormatTest, ABlockThatDecodesShortIsNotAnAsset)
{
    // A writer fault: the checksum matches but the block decodes to less than the table says.
    Bytes bytes = OneAsset("strings", AssetType::Text, BundleSamples::TextBytes(std::string(500, 'a')));
    const std::size_t entry = FirstEntryOffset(bytes);
    // The checksum covers the stored bytes, not the decoded ones, so Open accepts a claim of 501
    // for a block of 500. The difference comes out in ReadAsset, which returns nothing.
    LittleEndian::Write<std::uint64_t>(bytes.data() + EntryField(entry, bytes, kSizeField), 501);
    RefreshTableChecksum(bytes);
    const BundleReader reader = OpenOrFail(bytes);
    EXPECT_FALSE(reader.ReadAsset(reader.Entries()[0]).has_value());
}

namespace
{
// A bundle of one binary asset "a" stored as the LZ4 block `block`, whose table claims
// `claimed` decoded bytes.
Bytes Lz4Bundle(const Bytes& block, std::uint64_t claimed)
{
    // Written field by field because BundleWriter takes the plain content and offers no way to
    // state a wrong size. The table is built before the header, which carries its size and
    // checksum.
    Bytes table;
    LittleEndian::Append<std::uint16_t>(table, 1);
    table.push_back('a');
    LittleEndian::Append<std::uint16_t>(table, static_cast<std::uint16_t>(AssetType::Binary));
    table.push_back(static_cast<std::uint8_t>(Codec::Lz4));
    table.push_back(0);
    LittleEndian::Append<std::uint64_t>(table, 0);
    LittleEndian::Append<std::uint64_t>(table, block.size());
    LittleEndian::Append<std::uint64_t>(table, claimed);
    LittleEndian::Append<std::uint32_t>(table, Crc32::Update(0, block));
    Bytes bytes(BundleFormat::kMagic.begin(), BundleFormat::kMagic.end());
    LittleEndian::Append<std::uint16_t>(bytes, BundleFormat::kFormatVersion);
    LittleEndian::Append<std::uint16_t>(bytes, 0);
    LittleEndian::Append<std::uint32_t>(bytes, 1);
    LittleEndian::Append<std::uint32_t>(bytes, 0);
    LittleEndian::Append<std::uint32_t>(bytes, static_cast<std::uint32_t>(table.size()));
    LittleEndian::Append<std::uint64_t>(bytes, block.size());
    LittleEndian::Append<std::uint32_t>(bytes, Crc32::Update(0, table));
    // Reserves the four bytes of the header checksum; the refresh below fills them in once the
    // fields before them are final.
    LittleEndian::Append<std::uint32_t>(bytes, 0);
    RefreshHeaderChecksum(bytes);
    bytes.insert(bytes.end(), table.begin(), table.end());
    bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

// An LZ4 block of `count` literal bytes 'x' and nothing else: it decodes to exactly those.
Bytes LiteralBlock(std::size_t count)
{
    // A high half of 15 in the token means that length bytes follow, added up until one is below
    // 255. For 300, `rest` starts at 285 and gives 255 and 30: 15 + 255 + 30 = 300. A rest of
    // exactly 255 still needs a closing 0. `count` must be at least 15, or the subtraction wraps
    // round.
    Bytes block{0xF0};
    for (std::size_t rest = count - 15;; rest -= 255)
    {
        block.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(rest, 255)));
        if (rest < 255)
            break;
    }
    block.insert(block.end(), count, 'x');
    return block;
}

// 'a', a match of 994 bytes one back, then five literals: 1000 bytes of 'a'.
const Bytes kThousandAs{0x1F, 'a', 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xD2, 0x50, 'a', 'a', 'a', 'a', 'a'};
} // namespace

TEST(BundleFormatTest, AnLz4BlockDecodesOnlyToTheSizeItsSequencesSpellOut)
{
    struct Case
    {
        const char* Name;
        Bytes Block;
        std::uint64_t Claimed;
        bool Loads;
    };
    // In kThousandAs the token 0x1F says one literal and a match of 15 + 4 bytes, which 3 x 255 +
    // 210 extends to 994. With the distance changed from 1 to 2, the match reaches before the
    // single byte written so far. The cut block promises further length bytes and then ends; its
    // claim of 600 stays under 3 x 255 = 765, so Open lets it through.
    const Case cases[] = {
        {"literals as claimed", LiteralBlock(300), 300, true},
        {"literals claiming one more", LiteralBlock(300), 301, false},
        {"literals claiming one less", LiteralBlock(300), 299, false},
        {"a match as claimed", kThousandAs, 1000, true},
        {"a match claiming one more", kThousandAs, 1001, false},
        {"a match claiming the most a block may", kThousandAs,
         kThousandAs.size() * BundleFormat::kMaxLz4Ratio, false},
        {"a match reaching before the start",
         Bytes{0x1F, 'a', 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xD2, 0x50, 'a', 'a', 'a', 'a', 'a'}, 1000, false},
        {"a block cut inside a length", Bytes{0xF0, 0xFF, 0xFF}, 600, false},
    };
    for (const Case& c : cases)
    {
        // Open must accept all of these, wrong claims included; telling them apart is left to
        // ReadAsset.
        const BundleReader reader = OpenOrFail(Lz4Bundle(c.Block, c.Claimed));
        const auto content = reader.ReadAsset(reader.Entries()[0]);
        ASSERT_EQ(content.has_value(), c.Loads) << c.Name;
        if (content)
        {
            // kThousandAs has its first literal at index 1, while the literal block of 300 has a
            // length byte of 255 there, so this picks the expected letter.
            EXPECT_EQ(*content, Bytes(c.Claimed, c.Block[1] == 'a' ? 'a' : 'x')) << c.Name;
        }
    }
}

// Exits 0 when reading the one asset of `reader` is refused in a process that may map only
// 256 MiB more than it has now.
[[noreturn]] void ReadWithLittleRoom(const BundleReader& reader)
{
    // Exit code 2 means the limit could not be set, 3 that the asset was read, and 4 that the
    // claimed memory was asked for and not given.
    if (!TestSupport::LimitAddressSpaceGrowth(256u << 20))
        std::_Exit(2);
    try
    {
        std::_Exit(reader.ReadAsset(reader.Entries()[0]).has_value() ? 3 : 0);
    }
    catch (const std::bad_alloc&)
    {
        std::_Exit(4);
    }
}

// A block that claims far more than it decodes to is refused before the claim gets memory: in
// a process that cannot map the claim, reading it is a plain refusal, not an allocation failure.
TEST(BundleFormatTest, AClaimedSizeGetsNoMemoryUnlessTheBlockProducesIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    // The length bytes count here: 1 + 16449 + 4194304 makes a block of 4210754 bytes, and 255
    // times that is 1073742270, just over the 1073741824 claimed. With a slightly smaller block
    // Open would refuse the ratio and ReadAsset would not be tried.
    const Bytes block = LiteralBlock(4u << 20);
    const Bytes bytes = Lz4Bundle(block, BundleFormat::kMaxAssetSize); // 1 GiB, under 255 x 4 MiB
    const BundleReader reader = OpenOrFail(bytes);
    // The child runs the test afresh up to the statement below, so the block and the reader exist
    // before the limit is set and take none of the 256 MiB.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReadWithLittleRoom(reader), testing::ExitedWithCode(0), "");
}

TEST(BundleFormatTest, AnIndependentReaderWrittenFromTheDocumentAgrees)
{
    TestSupport::TempDir dir;
    const Bytes bytes = BundleSamples::MixedBundle();
    const std::string bundlePath = dir.String() + "/mixed.bundle";
    TestSupport::WriteBytes(bundlePath, bytes);
    const std::string jsonPath = dir.String() + "/mixed.json";
    // Debian's interpreter, which has python3-lz4.
    const std::string command = "/usr/bin/python3 '" APPBRIDGE_SOURCE_DIR
                                "/tests/Platform/AssetBundle/read_bundle.py' '" +
                                bundlePath + "' > '" + jsonPath + "'";
    // Has to pass before anything else: if the script could not run at all, the non-zero status
    // wanted at the end would prove nothing.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto seen = nlohmann::json::parse(TestSupport::ReadText(jsonPath));

    const BundleReader reader = OpenOrFail(bytes);
    EXPECT_EQ(seen["holds_scenes"], reader.HoldsScenes());
    EXPECT_EQ(seen["dependencies"].get<std::vector<std::string>>(), reader.Dependencies());
    ASSERT_EQ(seen["assets"].size(), reader.Entries().size());
    for (std::size_t i = 0; i < reader.Entries().size(); ++i)
    {
        const BundleEntry& entry = reader.Entries()[i];
        const auto& asset = seen["assets"][i];
        EXPECT_EQ(asset["name"], entry.Name);
        EXPECT_EQ(asset["type"], static_cast<int>(entry.Type));
        EXPECT_EQ(asset["size"], entry.Size);
        // The script reports a checksum of the decoded bytes, not the one in the table, so this
        // compares the results of two decoders.
        const Bytes content = *reader.ReadAsset(entry);
        EXPECT_EQ(asset["content_crc32"], Crc32::Update(0, content)) << entry.Name;
    }

    // And it refuses what the C++ reader refuses.
    Bytes damaged = bytes;
    damaged[damaged.size() - 5] ^= 1;
    // Overwrites the good bundle, since the command names that same path.
    TestSupport::WriteBytes(bundlePath, damaged);
    EXPECT_NE(std::system(command.c_str()), 0);
}
