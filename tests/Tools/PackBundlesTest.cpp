// appbridge-pack building asset bundles from their sources, read back by the engine and by a
// reader written from the format's page alone; appbridge-inspect listing, extracting and
// verifying them.
#include "SampleStore.h"
#include "Support/ChildProcess.h"
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/BundleReader.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/Render/PngEncoder.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <gmock/gmock.h>

namespace
{
namespace fs = std::filesystem;
using Platform::BundleFormat::AssetType;
using testing::HasSubstr;

// Built bundles lie scrambled on disk. Both fixtures below pass the stored bytes through this
// before a reader or the engine sees them, so its seed has to match the one the pack tool applies.
const EncryptionUtils::XOR kBundleScrambler(Platform::ScramblerSeeds::kAssetBundleSeed);

// 3x2 pixels, every byte different, so that a swapped channel or row shows.
Platform::Bytes StarPixels()
{
    // 24 bytes. The fill runs from 10 to 10 + 23 * 9 = 217, so the cast to a byte does not wrap
    // and no two values coincide. A larger image would break that.
    Platform::Bytes pixels(3 * 2 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(10 + i * 9);
    return pixels;
}

// Besides transforms, flags and a non-ASCII string, this names UI/Star.png twice and the flat
// texture in another casing, one of them deep in a nested child's array. The dependency test
// counts on these mentions and their order, so adding or moving an asset reference changes its
// expected list.
constexpr const char* kWindowSource = R"({
  "name": "Window",
  "position": [1, 2.5, -3],
  "rotation": [0, 0.7071068, 0, 0.7071068],
  "components": [
    {"type": "Game::Panel", "properties": {"icon": {"asset": "UI/Star.png"}, "alpha": 0.75,
                                           "layer": 3, "title": "héllo", "modal": false}}
  ],
  "children": [
    {"name": "Title", "active": false, "scale": [2, 2, 1]},
    {"name": "Body", "children": [
      {"name": "Flat", "components": [
        {"type": "Game::Image", "properties": {"frames": [{"asset": "ui/FLAT.png"}, {"asset": "UI/Star.png"}]}}
      ]}
    ]}
  ]
})";

// The only asset named here is the window template. The textures behind it are left to the
// template's own list, which lets the dependency test show that only direct references are
// recorded.
constexpr const char* kBattleSource = R"({"name": "Battle", "objects": [
  {"name": "Camera", "position": [0, 1, -10]},
  {"name": "Spawn", "components": [{"type": "Game::Spawner", "properties": {"prefab": {"asset": "UI/Window.prefab"}}}]}
]})";

// Tests compare this text byte for byte after loading and after extraction, so the Chinese
// characters and the final newline both have to survive.
constexpr const char* kStrings = "key,en,zh\nstart,Start,开始\n";

// The paths of the built bundles and the file names of their assets.
struct BuiltAsset
{
    // Spelled as in the manifest. The fixture lower-cases it before hashing, so the casing has no
    // effect on which file is found.
    const char* Path;
    // The last part of the path, lower-cased and without its extension: "UI/Star.png" gives
    // "star". Extraction also names its files after it, so the names in the table must differ from
    // one another.
    const char* Name;
    AssetType Type;
};
// One row for each resource of the base manifest with the kind "asset". Config/Plain.json is left
// out because it is stored as plain data and cannot be opened as a bundle. A new asset in
// WriteManifest needs a row here, or the loops over this table pass it by.
const BuiltAsset kBuilt[] = {
    {"UI/Star.png", "star", AssetType::Texture},
    {"UI/Flat.png", "flat", AssetType::Texture},
    {"UI/Window.prefab", "window", AssetType::ObjectTemplate},
    {"Scenes/Battle.scene", "battle", AssetType::Scene},
    {"Text/Strings.csv", "strings", AssetType::Text},
    {"Data/Level.bin", "level", AssetType::Binary},
    {"Text/Notes.dat", "notes", AssetType::Text},
};

struct Result
{
    // Starts at a value that cannot be taken for success, which the tests read as 0.
    int status = -1;
    std::string out, err;
};

// Gives each test its own source tree, manifest and output folder, and runs the real tools on them
// as child processes. Tests usually call Pack first, then look at the store through Inspect, or
// directly through Stored, Unscrambled and Open.
class PackBundles : public testing::Test
{
protected:
    void SetUp() override
    {
        TestSupport::WriteBytes(source / "ui/star.png", Platform::PngEncoder::Encode(3, 2, 4, StarPixels()));
        // Three channels instead of four, so that packing has to add the alpha channel itself.
        TestSupport::WriteBytes(source / "ui/flat.png",
                                Platform::PngEncoder::Encode(2, 1, 3, Platform::Bytes{1, 2, 3, 4, 5, 6}));
        TestSupport::WriteText(source / "ui/window.prefab.json", kWindowSource);
        TestSupport::WriteText(source / "scenes/battle.scene.json", kBattleSource);
        TestSupport::WriteText(source / "text/strings.csv", kStrings);
        TestSupport::WriteText(source / "text/notes.dat", "plain notes");
        // These bytes are no valid UTF-8, so the asset can come back intact only if it is handled
        // as raw bytes and not as text.
        TestSupport::WriteBytes(source / "data/level.bin", Platform::Bytes{0xff, 0x00, 0xfe, 0x80});
        TestSupport::WriteText(source / "config/plain.json", "{}");
        // Every test starts from the base manifest. Those that need more resources call
        // WriteManifest again, which replaces the whole file.
        WriteManifest("");
    }

    // The manifest of the source tree, with `extra` resources (JSON objects with a leading comma).
    void WriteManifest(const std::string& extra)
    {
        // The literal stops inside the Resources array, so `extra` lands behind the last entry and
        // the closing brackets follow it. Three entries matter to the tests: the window's
        // "ui/star.PNG" repeats a texture its source already names, Notes.dat becomes text only
        // through its AssetType, and Plain.json has no Kind and so stays data.
        TestSupport::WriteText(manifest, R"({"ResourceVersion": 1, "Resources": [
  {"Path": "UI/Star.png", "Source": "ui/star.png", "Kind": "asset"},
  {"Path": "UI/Flat.png", "Source": "ui/flat.png", "Kind": "asset"},
  {"Path": "UI/Window.prefab", "Source": "ui/window.prefab.json", "Kind": "asset",
   "Dependencies": ["Text/Strings.csv", "ui/star.PNG"]},
  {"Path": "Scenes/Battle.scene", "Source": "scenes/battle.scene.json", "Kind": "asset"},
  {"Path": "Text/Strings.csv", "Source": "text/strings.csv", "Kind": "asset"},
  {"Path": "Text/Notes.dat", "Source": "text/notes.dat", "Kind": "asset", "AssetType": "text"},
  {"Path": "Data/Level.bin", "Source": "data/level.bin", "Kind": "asset"},
  {"Path": "Config/Plain.json", "Source": "config/plain.json"})" +
                                             extra + "]}");
    }

    Result Run(const std::string& tool, const std::vector<std::string>& args)
    {
        const auto run = TestSupport::RunProgram(TestSupport::BuiltProgram(tool), args, dir.Path());
        return {run.Status, run.Out, run.Err};
    }
    // Reads `manifest` and `source` at the time of the call, so a test can rewrite the one or
    // point the other at a different folder between two packs. The exit status is left to the
    // caller to check.
    Result Pack(const fs::path& to)
    {
        return Run("appbridge-pack", {"--quiet", manifest.string(), source.string(), to.string()});
    }
    Result Inspect(const std::vector<std::string>& args) { return Run("appbridge-inspect", args); }

    // A stored file is named by the hash of its lower-cased path, so "UI/Star.png" and
    // "ui/star.PNG" lead to the same file. Without the lower-casing the lookup would miss it.
    fs::path Stored(const std::string& path, const fs::path& store) const
    {
        return store / "files" / StringHash::HashedFileName(Platform::Text::ToLowerInvariant(path));
    }
    fs::path Stored(const std::string& path) const { return Stored(path, out); }
    Platform::Bytes Unscrambled(const std::string& path) const
    {
        return kBundleScrambler.C(TestSupport::ReadBytes(Stored(path)));
    }
    // Opens a stored bundle with the reader alone, without loading any asset. A refusal becomes an
    // exception carrying the path and the reason, which fails the running test and spares callers
    // a check for an empty result.
    Platform::BundleReader Open(const std::string& path) const
    {
        Platform::BundleRefusal refusal{};
        auto reader =
            Platform::BundleReader::Open(std::make_shared<const Platform::Bytes>(Unscrambled(path)), refusal);
        if (!reader)
            throw std::runtime_error(path + ": " + Platform::Describe(refusal));
        return *std::move(reader);
    }
    // Takes the dependencies from the store's file list, as the inspect tool prints it in JSON,
    // and not from the bundle. Comparing this with Open(path).Dependencies() shows whether the two
    // records agree.
    std::vector<std::string> FileListDependencies(const std::string& path)
    {
        const Result shown = Inspect({"filelist", (out / "files" / "1400649656.tt").string()});
        const auto json = Platform::JsonValue::parse(shown.out);
        // Entries are keyed by the decimal hash of the lower-cased path, the same lower-casing
        // that Stored applies before it forms a file name.
        const auto& entry =
            json["Assets"]
                [std::to_string(StringHash::ComputeUnsigned(Platform::Text::ToLowerInvariant(path)))];
        // An entry whose Dependencies is null counts as having none, so callers get an empty list
        // and not a conversion error.
        return entry["Dependencies"].is_null() ? std::vector<std::string>{}
                                               : entry["Dependencies"].get<std::vector<std::string>>();
    }

    // Must stay the first of these members: the three paths below are initialized from it, and
    // members are initialized in the order of their declaration.
    TestSupport::TempDir dir;
    fs::path source = dir.Path() / "src";
    fs::path manifest = dir.Path() / "store.json";
    fs::path out = dir.Path() / "out";
};

// Each built bundle holds one asset under the name the loaders ask for, which the engine
// loads back as what the source described.
TEST_F(PackBundles, EveryAssetLoadsBackAsItsSourceDescribes)
{
    const Result packed = Pack(out);
    ASSERT_EQ(packed.status, 0) << packed.err;
    for (const auto& built : kBuilt)
    {
        const auto reader = Open(built.Path);
        // An ASSERT, because the next lines index the first entry and would read past the end of
        // an empty list.
        ASSERT_EQ(reader.Entries().size(), 1u) << built.Path;
        EXPECT_EQ(reader.Entries()[0].Name, built.Name) << built.Path;
        EXPECT_EQ(reader.Entries()[0].Type, built.Type) << built.Path;
        EXPECT_EQ(reader.HoldsScenes(), built.Type == AssetType::Scene) << built.Path;
    }
    // Loads one asset through the engine's own path. A bundle that fails to load is reported with
    // EXPECT, since ASSERT returns without a value and does not compile in a lambda that returns
    // one. The null result then stops the test at the caller's ASSERT_NE.
    const auto load = [&](const std::string& path, const std::string& name)
    {
        auto bundle = Platform::AssetBundle::LoadFromMemory(Unscrambled(path));
        EXPECT_NE(bundle, nullptr) << path;
        return bundle ? bundle->LoadAsset(name) : nullptr;
    };

    // Asked for as "Window" although the entry is called "window", so the lookup has to ignore
    // case. The cast gives null for an asset of another type, which makes the null check below a
    // type check as well.
    const auto window =
        std::dynamic_pointer_cast<Platform::ObjectTemplate>(load("UI/Window.prefab", "Window"));
    ASSERT_NE(window, nullptr);
    // Both sides are parsed structures, so the layout of the JSON source does not matter, only
    // what it describes.
    EXPECT_EQ(window->Root(), Platform::TemplateJson::ParseTemplate(kWindowSource).Root);
    const auto battle =
        std::dynamic_pointer_cast<Platform::SceneAsset>(load("Scenes/Battle.scene", "battle"));
    ASSERT_NE(battle, nullptr);
    EXPECT_EQ(battle->Description(), Platform::TemplateJson::ParseScene(kBattleSource).Scene);

    const auto star = std::dynamic_pointer_cast<Platform::Texture>(load("UI/Star.png", "star"));
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->Width(), 3);
    EXPECT_EQ(star->Height(), 2);
    EXPECT_EQ(Platform::Bytes(star->Rgba().begin(), star->Rgba().end()), StarPixels());
    const auto flat = std::dynamic_pointer_cast<Platform::Texture>(load("UI/Flat.png", "flat"));
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(Platform::Bytes(flat->Rgba().begin(), flat->Rgba().end()),
              (Platform::Bytes{1, 2, 3, 255, 4, 5, 6, 255}))
        << "an RGB source becomes RGBA8 with full alpha";

    const auto strings = std::dynamic_pointer_cast<Platform::TextAsset>(load("Text/Strings.csv", "strings"));
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->Text(), kStrings);
    // Only the type is of interest here: a cast to TextAsset succeeds because the manifest says
    // "text" for a .dat file.
    const auto notes = std::dynamic_pointer_cast<Platform::TextAsset>(load("Text/Notes.dat", "notes"));
    ASSERT_NE(notes, nullptr) << "AssetType overrides the source's name";
    const auto level = std::dynamic_pointer_cast<Platform::BinaryAsset>(load("Data/Level.bin", "level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(Platform::Bytes(level->Data().begin(), level->Data().end()),
              (Platform::Bytes{0xff, 0x00, 0xfe, 0x80}));

    // Data stays data; the same sources give the same bundles.
    EXPECT_EQ(TestSupport::ReadText(Stored("Config/Plain.json")), "{}");
    // The second pack goes to a fresh folder, so nothing can be carried over from the first. The
    // stored bytes are compared, which covers the scrambling along with the bundle's contents.
    ASSERT_EQ(Pack(dir.Path() / "again").status, 0);
    for (const auto& built : kBuilt)
        EXPECT_EQ(TestSupport::ReadBytes(Stored(built.Path)),
                  TestSupport::ReadBytes(Stored(built.Path, dir.Path() / "again")))
            << built.Path;
    const Result verified = Inspect({"verify", out.string()});
    EXPECT_EQ(verified.status, 0) << verified.out;
}

// What a source names comes first, in order of first mention and once each (paths compared as
// the loaders compare them), then what the manifest adds; the file list and the bundle's own
// table agree.
TEST_F(PackBundles, DependenciesComeFromSourcesThenTheManifest)
{
    ASSERT_EQ(Pack(out).status, 0);
    // The source gives UI/Star.png, then ui/FLAT.png, and its second UI/Star.png is dropped. The
    // manifest then adds Text/Strings.csv, while its "ui/star.PNG" is dropped as a repeat despite
    // the casing. The spelling of the first mention is kept, hence "ui/FLAT.png" and not the
    // manifest's "UI/Flat.png".
    const std::vector<std::string> window{"UI/Star.png", "ui/FLAT.png", "Text/Strings.csv"};
    EXPECT_EQ(FileListDependencies("UI/Window.prefab"), window);
    EXPECT_EQ(Open("UI/Window.prefab").Dependencies(), window);
    // The window's own three dependencies do not appear here: a list holds what the asset itself
    // names, not what those assets need in turn.
    EXPECT_EQ(FileListDependencies("Scenes/Battle.scene"), std::vector<std::string>{"UI/Window.prefab"});
    EXPECT_EQ(Open("Scenes/Battle.scene").Dependencies(), std::vector<std::string>{"UI/Window.prefab"});
    EXPECT_TRUE(FileListDependencies("UI/Star.png").empty());
    EXPECT_TRUE(Open("UI/Star.png").Dependencies().empty());
}

// The reader in tests/Platform/AssetBundle, written from doc/AssetBundle.md, sees the same bundles.
TEST_F(PackBundles, IndependentReaderAgrees)
{
    // Tries the import with the same interpreter that runs the script below, so a machine without
    // the module skips the test and does not fail it.
    if (std::system("/usr/bin/python3 -c 'import lz4.block' 2>/dev/null") != 0)
        GTEST_SKIP() << "Debian's python3 with python3-lz4 is not installed";
    ASSERT_EQ(Pack(out).status, 0);
    for (const auto& built : kBuilt)
    {
        const fs::path plain = dir.Path() / (std::string(built.Name) + ".bundle");
        // The script gets the unscrambled bytes: it is a check of the bundle format, not of the
        // scrambling around it.
        TestSupport::WriteBytes(plain, Unscrambled(built.Path));
        const auto run = TestSupport::RunProgram(
            "/usr/bin/python3",
            {APPBRIDGE_SOURCE_DIR "/tests/Platform/AssetBundle/read_bundle.py", plain.string()}, dir.Path());
        // Checked before the output is parsed, since a failed script need not have printed any
        // JSON. Its error text goes into the message.
        ASSERT_EQ(run.Status, 0) << built.Path << ": " << run.Err;
        const auto seen = Platform::JsonValue::parse(run.Out);
        const auto reader = Open(built.Path);
        EXPECT_EQ(seen["holds_scenes"], reader.HoldsScenes()) << built.Path;
        EXPECT_EQ(seen["dependencies"].get<std::vector<std::string>>(), reader.Dependencies()) << built.Path;
        ASSERT_EQ(seen["assets"].size(), 1u) << built.Path;
        EXPECT_EQ(seen["assets"][0]["name"], built.Name);
        // The script reports the type as the number found in the bundle, so this also ties the
        // values of the AssetType enumerators to the format. Renumbering them would fail here.
        EXPECT_EQ(seen["assets"][0]["type"], static_cast<int>(built.Type));
        EXPECT_EQ(seen["assets"][0]["size"], reader.Entries()[0].Size);
    }
}

TEST_F(PackBundles, BadSourcesAreRefusedAndLeaveTheStoreAlone)
{
    ASSERT_EQ(Pack(out).status, 0);
    const auto before = TestSupport::SortedFileNames(out / "files");
    const std::string listBefore = TestSupport::ReadText(out / "files" / "1400649656.tt");
    TestSupport::WriteText(
        source / "bad/missing.prefab.json",
        R"({"name": "M", "components": [{"type": "T", "properties": {"i": {"asset": "UI/Gone.png"}}}]})");
    TestSupport::WriteText(
        source / "bad/data.prefab.json",
        R"({"name": "D", "components": [{"type": "T", "properties": {"c": {"asset": "config/PLAIN.json"}}}]})");
    TestSupport::WriteText(
        source / "bad/a.prefab.json",
        R"({"name": "A", "components": [{"type": "T", "properties": {"b": {"asset": "B.prefab"}}}]})");
    TestSupport::WriteText(
        source / "bad/b.prefab.json",
        R"({"name": "B", "children": [{"name": "C", "components": [{"type": "T", "properties": {"a": [{"asset": "a.PREFAB"}]}}]}]})");
    TestSupport::WriteText(source / "bad/broken.prefab.json",
                           R"({"name": "X", "children": [{"active": true}]})");
    TestSupport::WriteText(source / "bad/broken.scene.json", R"({"objects": []})");
    TestSupport::WriteText(source / "bad/fake.png", "not a png");
    TestSupport::WriteBytes(source / "bad/latin1.txt", Platform::Bytes{'c', 'a', 'f', 0xe9});
    struct Case
    {
        const char* name;
        std::string resource;
        const char* message;
    };
    const Case cases[] = {
        {"a template naming an asset the manifest lacks",
         R"({"Path": "M.prefab", "Source": "bad/missing.prefab.json", "Kind": "asset"})",
         "\"M.prefab\" refers to the asset \"UI/Gone.png\", which is no asset or bundle of the manifest"},
        {"a template naming a data file",
         R"({"Path": "D.prefab", "Source": "bad/data.prefab.json", "Kind": "asset"})",
         "refers to the asset \"config/PLAIN.json\", which is no asset or bundle"},
        {"templates naming each other",
         R"({"Path": "A.prefab", "Source": "bad/a.prefab.json", "Kind": "asset"},
            {"Path": "B.prefab", "Source": "bad/b.prefab.json", "Kind": "asset"})",
         "the dependencies form a cycle: \"A.prefab\" -> \"B.prefab\" -> \"A.prefab\""},
        {"a template that does not parse",
         R"({"Path": "X.prefab", "Source": "bad/broken.prefab.json", "Kind": "asset"})", "is no template"},
        {"a scene that does not parse",
         R"({"Path": "X.scene", "Source": "bad/broken.scene.json", "Kind": "asset"})", "is no scene"},
        {"a texture that is no PNG", R"({"Path": "Fake.png", "Source": "bad/fake.png", "Kind": "asset"})",
         "bad/fake.png of \"Fake.png\" cannot be packed"},
        {"a text that is no UTF-8", R"({"Path": "Latin1.txt", "Source": "bad/latin1.txt", "Kind": "asset"})",
         "it is not UTF-8 text"},
        {"a scene path ending otherwise than in .scene (here as its source does)",
         R"({"Path": "Scenes/Battle.scene.json", "Source": "scenes/battle.scene.json", "Kind": "asset"})",
         "must end with \".scene\""},
        {"a path without asset name", R"({"Path": "UI/.png", "Source": "ui/star.png", "Kind": "asset"})",
         "gives no asset name"},
        {"an asset type for another kind",
         R"({"Path": "N.dat", "Source": "text/notes.dat", "AssetType": "text"})",
         "AssetType is given only with the kind \"asset\""},
        {"an unknown asset type",
         R"({"Path": "N.dat", "Source": "text/notes.dat", "Kind": "asset", "AssetType": "sound"})",
         "unknown AssetType \"sound\""},
    };
    for (const auto& c : cases)
    {
        WriteManifest(",\n" + c.resource);
        const Result result = Pack(out);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_THAT(result.err, HasSubstr(c.message)) << c.name;
        EXPECT_EQ(TestSupport::SortedFileNames(out / "files"), before) << c.name;
        EXPECT_EQ(TestSupport::ReadText(out / "files" / "1400649656.tt"), listBefore) << c.name;
    }
}

TEST_F(PackBundles, InspectListsABundleAndExtractsItsSources)
{
    ASSERT_EQ(Pack(out).status, 0);
    const Result window = Inspect({"bundle", Stored("UI/Window.prefab").string()});
    ASSERT_EQ(window.status, 0) << window.err;
    // Copied and not bound by reference, because the reader that owns the list is a temporary and
    // is gone at the end of this statement.
    const auto entry = Open("UI/Window.prefab").Entries()[0];
    EXPECT_THAT(window.out, HasSubstr("holds scenes: no"));
    EXPECT_THAT(window.out, HasSubstr("dependencies: 3\n  UI/Star.png\n  ui/FLAT.png\n  Text/Strings.csv\n"));
    // The columns are name, type, size, stored size and encoding, split by tabs. The sizes are
    // taken from the reader, so the test does not depend on how well LZ4 compresses the template.
    EXPECT_THAT(window.out, HasSubstr("  window\ttemplate\t" + std::to_string(entry.Size) + "\t" +
                                      std::to_string(entry.StoredSize) + "\tlz4"));
    EXPECT_THAT(Inspect({"bundle", Stored("Scenes/Battle.scene").string()}).out,
                HasSubstr("holds scenes: yes"));
    // The two sizes are equal because this asset is stored without compression. 3 * 2 * 4 = 24 of
    // the 36 bytes are pixels. Textures get their dimensions as a further column.
    EXPECT_THAT(Inspect({"bundle", Stored("UI/Star.png").string()}).out,
                HasSubstr("  star\ttexture\t36\t36\tstored\t3x2"));
    // A bundle as built reads as it is; one read with another seed is named as such.
    const fs::path plain = dir.Path() / "plain.bundle";
    TestSupport::WriteBytes(plain, Unscrambled("UI/Star.png"));
    EXPECT_THAT(Inspect({"bundle", plain.string()}).out, HasSubstr("not scrambled"));
    // A wrong seed must end in an error that points to the seed, not in a listing of garbage.
    const Result wrongSeed = Inspect({"bundle", "--seed", "7", Stored("UI/Star.png").string()});
    EXPECT_EQ(wrongSeed.status, 1);
    EXPECT_THAT(wrongSeed.err, HasSubstr("packed with another seed"));

    // Extracted, every asset is in the form it was packed from, and packs again to the same bundle.
    const fs::path extracted = dir.Path() / "extracted";
    // All bundles are extracted into one folder, so this also shows that a later run leaves the
    // files of the earlier ones in place.
    for (const auto& built : kBuilt)
    {
        const Result result =
            Inspect({"bundle", "--extract", extracted.string(), Stored(built.Path).string()});
        ASSERT_EQ(result.status, 0) << built.Path << result.out << result.err;
    }
    // The extension follows the asset's type, not its original path: Strings.csv and Notes.dat
    // both come out as .txt, and Level.bin as .bytes.
    EXPECT_EQ(TestSupport::SortedFileNames(extracted),
              (std::vector<std::string>{"battle.scene.json", "flat.png", "level.bytes", "notes.txt",
                                        "star.png", "strings.txt", "window.prefab.json"}));
    // The image is compared by its decoded pixels, so a different but equivalent PNG encoding
    // would also pass.
    const auto star = Platform::PngDecoder::DecodeRgba(TestSupport::ReadBytes(extracted / "star.png"));
    EXPECT_EQ(star.Width, 3);
    EXPECT_EQ(star.Rgba, StarPixels());
    EXPECT_EQ(
        Platform::TemplateJson::ParseTemplate(TestSupport::ReadText(extracted / "window.prefab.json")).Root,
        Platform::TemplateJson::ParseTemplate(kWindowSource).Root);
    EXPECT_EQ(TestSupport::ReadText(extracted / "strings.txt"), kStrings);
    EXPECT_EQ(TestSupport::ReadBytes(extracted / "level.bytes"), (Platform::Bytes{0xff, 0x00, 0xfe, 0x80}));

    // From here on Pack reads the extracted files in place of the original sources.
    source = extracted;
    // Asset names come from Path, so "strings.txt" can again become the asset of Text/Strings.csv.
    // The window has to list Text/Strings.csv once more: that dependency came from the manifest,
    // is not part of the extracted template, and belongs to the bundle's bytes being compared.
    TestSupport::WriteText(manifest, R"({"ResourceVersion": 1, "Resources": [
  {"Path": "UI/Star.png", "Source": "star.png", "Kind": "asset"},
  {"Path": "UI/Flat.png", "Source": "flat.png", "Kind": "asset"},
  {"Path": "UI/Window.prefab", "Source": "window.prefab.json", "Kind": "asset", "Dependencies": ["Text/Strings.csv"]},
  {"Path": "Scenes/Battle.scene", "Source": "battle.scene.json", "Kind": "asset"},
  {"Path": "Text/Strings.csv", "Source": "strings.txt", "Kind": "asset"}]})");
    const fs::path repacked = dir.Path() / "repacked";
    ASSERT_EQ(Pack(repacked).status, 0);
    // The five paths of the shortened manifest above. One that it does not list would have no file
    // in the repacked store.
    for (const char* path :
         {"UI/Star.png", "UI/Flat.png", "UI/Window.prefab", "Scenes/Battle.scene", "Text/Strings.csv"})
        EXPECT_EQ(TestSupport::ReadBytes(Stored(path, repacked)), TestSupport::ReadBytes(Stored(path)))
            << path;
}

// Names in a bundle come from whoever built it; none may place a file outside the folder.
TEST_F(PackBundles, ExtractKeepsNamesInsideTheFolder)
{
    // Built directly with the writer, because the pack tool takes asset names from the last part
    // of a path and would not produce one with "../" in it.
    Platform::BundleWriter writer;
    writer.AddAsset("../escaped", AssetType::Text, Platform::AsBytes("out"));
    writer.AddAsset("kept", AssetType::Text, Platform::AsBytes("in"));
    const fs::path bundle = dir.Path() / "names.bundle";
    // Written as built, without scrambling, which the inspect tool also accepts.
    TestSupport::WriteBytes(bundle, writer.Build());
    // One level deeper than needed, so that "../escaped" would land in "x", still within the
    // test's own folder, where the check below looks for it.
    const fs::path extracted = dir.Path() / "x" / "extracted";
    const Result result = Inspect({"bundle", "--extract", extracted.string(), bundle.string()});
    // One refused name makes the whole run fail, yet the remaining assets are still extracted, as
    // the last check shows.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, HasSubstr("not extracted: its name is no plain file name"));
    EXPECT_FALSE(fs::exists(dir.Path() / "x" / "escaped.txt"));
    EXPECT_EQ(TestSupport::SortedFileNames(extracted), std::vector<std::string>{"kept.txt"});
}

// Bundles packed as they come ("bundle") are checked by verify as the engine checks them.
TEST_F(PackBundles, VerifyChecksEachBundleAndWhatItNames)
{
    // Builds a bundle from what `fill` adds and places it among the sources under prebuilt/, ready
    // for a manifest entry of the kind "bundle". With `damage`, one bit is flipped after the
    // build, so the checksums were computed over the intact bytes and no longer match.
    const auto write = [&](const std::string& name, const std::function<void(Platform::BundleWriter&)>& fill,
                           bool damage = false)
    {
        Platform::BundleWriter writer;
        fill(writer);
        Platform::Bytes bytes = writer.Build();
        if (damage)
            bytes.back() ^= 1; // in the last asset's stored bytes
        TestSupport::WriteBytes(source / "prebuilt" / name, bytes);
    };
    const auto text = [](Platform::BundleWriter& w)
    { w.AddAsset("t", AssetType::Text, Platform::AsBytes("text")); };
    write("damaged.ab", text, true);
    // Gives two different faults: Missing.bundle is not in the store at all, while UI/Star.png is,
    // but the manifest entry below has no Dependencies, so the file list does not name it. The
    // text asset is sound and adds no fault of its own.
    write("unlisted.ab",
          [&](Platform::BundleWriter& w)
          {
              w.AddDependency("Missing.bundle");
              w.AddDependency("UI/Star.png");
              text(w);
          });
    // The checksums are right here, since the bytes are written as built. The fault shows only
    // when the content is decoded as a texture.
    write("badtexture.ab", [](Platform::BundleWriter& w)
          { w.AddAsset("b", AssetType::Texture, Platform::AsBytes("no pixels")); });
    WriteManifest(R"(,
  {"Path": "Damaged.bundle", "Source": "prebuilt/damaged.ab", "Kind": "bundle"},
  {"Path": "Unlisted.bundle", "Source": "prebuilt/unlisted.ab", "Kind": "bundle"},
  {"Path": "BadTexture.bundle", "Source": "prebuilt/badtexture.ab", "Kind": "bundle"})");
    // Packing succeeds in spite of the faults: bundles taken as they come are not refused for
    // them, and finding them is left to verify.
    ASSERT_EQ(Pack(out).status, 0);

    const Result result = Inspect({"verify", out.string()});
    EXPECT_EQ(result.status, 1);
    // Faults are reported under the stored file's path, with its hashed name. Including it in the
    // expected text ties each message to the right bundle.
    const auto at = [&](const std::string& path) { return Stored(path).string() + ": "; };
    EXPECT_THAT(result.out, HasSubstr(at("Damaged.bundle") + "an asset bundle that the engine refuses: " +
                                      Platform::Describe(Platform::BundleRefusal::BadAssetChecksum)));
    EXPECT_THAT(result.out, HasSubstr(at("Unlisted.bundle") +
                                      "the bundle depends on \"Missing.bundle\", which has no entry"));
    EXPECT_THAT(result.out,
                HasSubstr(at("Unlisted.bundle") +
                          "the bundle depends on \"UI/Star.png\", which its file-list entry does not name"));
    EXPECT_THAT(result.out, HasSubstr(at("BadTexture.bundle") + "the asset \"b\" is no texture"));
    // One for the damaged bundle, two for the unlisted one and one for the texture. The total also
    // shows that the good assets of the base manifest raise no fault.
    EXPECT_THAT(result.out, HasSubstr("4 faults"));

    // Read with another bundle seed, no file is a bundle: every dependency is named.
    WriteManifest("");
    ASSERT_EQ(Pack(out).status, 0);
    const Result otherSeed = Inspect({"verify", "--bundle-seed", "7", out.string()});
    EXPECT_EQ(otherSeed.status, 1);
    EXPECT_THAT(otherSeed.out, HasSubstr(at("Scenes/Battle.scene") +
                                         "depends on \"UI/Window.prefab\", which is no asset bundle"));
    // The same store read with the default seed has no faults, so those above came from the seed
    // alone.
    EXPECT_EQ(Inspect({"verify", out.string()}).status, 0);
}

// The sample store's template instantiates with the engine's registered types, and its scene
// bundle names what the scene needs.
class SampleStoreBundles : public TestSupport::EngineFixture
{
protected:
    // Finds the file as PackBundles::Stored does, by the hash of the lower-cased path, then
    // unscrambles it and hands it to the engine. Callers check for null, the sign that the engine
    // did not load the bundle.
    static std::shared_ptr<Platform::AssetBundle> Load(const std::string& path)
    {
        const fs::path stored = fs::path(APPBRIDGE_BINARY_DIR) / "sample/StreamingAssets/files" /
                                StringHash::HashedFileName(Platform::Text::ToLowerInvariant(path));
        return Platform::AssetBundle::LoadFromMemory(kBundleScrambler.C(TestSupport::ReadBytes(stored)));
    }
};

TEST_F(SampleStoreBundles, AppTemplateInstantiatesAndTheSceneNamesItsDependencies)
{
    const auto bundle = Load("App/AppRoot.prefab");
    ASSERT_NE(bundle, nullptr);
    // The template loads before the sample's code is there. The component type is needed only when
    // Instantiate creates the objects, so LoadSampleCode has to come between the two.
    const auto prefab = std::dynamic_pointer_cast<Platform::ObjectTemplate>(bundle->LoadAsset("approot"));
    ASSERT_NE(prefab, nullptr);
    SampleStore::LoadSampleCode(); // the root's component type comes from the sample's hot code
    const auto root = prefab->Instantiate(nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), "AppRoot");
    EXPECT_NE(root->GetTransform().Find("UI/Canvas/Title"), nullptr);
    const auto* services = root->GetTransform().Find("Services");
    ASSERT_NE(services, nullptr);
    // Asked for as the base class Platform::Behaviour, so the test does not have to name the
    // sample's own component type.
    EXPECT_NE(services->Owner()->GetComponent<Platform::Behaviour>(), nullptr);
    // The object must be found although it is inactive, and it has to keep the inactive state its
    // template gives it.
    const auto* world = root->GetTransform().Find("World");
    ASSERT_NE(world, nullptr);
    EXPECT_FALSE(world->Owner()->ActiveSelf());

    const auto scene = Load("Scenes/Main.scene");
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->HoldsScenes());
    // The order is part of the check, as in the packing tests above.
    EXPECT_EQ(scene->Dependencies(),
              (std::vector<std::string>{"App/AppRoot.prefab", "UI/Background.png", "Text/Strings.csv"}));
    for (const char* path : {"UI/Icon.png", "UI/Background.png", "Text/Strings.csv"})
        EXPECT_NE(Load(path), nullptr) << path;
    // This fixture has no folder of its own as PackBundles does, so the tool run gets a temporary
    // one.
    const TestSupport::TempDir scratch;
    const auto verified =
        TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"),
                                {"verify", APPBRIDGE_BINARY_DIR "/sample/StreamingAssets"}, scratch.Path());
    EXPECT_EQ(verified.Status, 0) << verified.Out;
}
} // namespace
