// appbridge-pack and appbridge-inspect as a user runs them, and the resident layer loading
// what was packed.
#include "Platform/HotUpdate/HotCodeTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// Exit statuses the tests tell apart: 0 for success, 1 when the input or a store is refused, 2
// when the command line itself is wrong. The default of -1 is none of these, so a Result that was
// not filled in cannot pass for a run.
struct Result
{
    int status = -1;
    std::string out, err;
};

Result RunTool(const std::string& tool, const std::vector<std::string>& args, const fs::path& scratch)
{
    const TestSupport::ProgramResult run =
        TestSupport::RunProgram(TestSupport::BuiltProgram(tool), args, scratch);
    return Result{run.Status, run.Out, run.Err};
}

// Callers pass the path in its normalised form, lower case with "/", because that is the form the
// store hashes. A test that passed the manifest's own spelling would mix up two questions: whether
// the packer normalises and whether the hash agrees.
std::string StoredName(const std::string& path)
{
    return StringHash::HashedFileName(path);
}

// A bundle of one text asset that names `dependencies`.
Platform::Bytes TextBundle(const std::string& name, const std::string& text,
                           const std::vector<std::string>& dependencies = {})
{
    Platform::BundleWriter writer;
    for (const auto& dependency : dependencies)
        writer.AddDependency(dependency);
    writer.AddAsset(name, Platform::BundleFormat::AssetType::Text, Platform::AsBytes(text));
    return writer.Build();
}

void WriteSourceTree(const fs::path& source, const fs::path& manifest)
{
    // This text is 22 bytes long with its newline. The loader test expects exactly that FileSize,
    // and the damage test overwrites the file with another text of 22 bytes, so all three change
    // together.
    TestSupport::WriteText(source / "config/levels.json", "{\"levels\": [1, 2, 3]}\n");
    // The manifest lists this file as Text\Empty.txt without a "Source", so the path itself, with
    // "\" read as "/", has to find it. An empty data file is valid, while the same file listed as
    // code is refused.
    TestSupport::WriteText(source / "Text/Empty.txt", "");
    TestSupport::WriteBytes(source / "bundles/common.ab",
                            TextBundle("common", std::string(700, 'c') + "common bundle"));
    // The bundle names its dependency inside itself, and the manifest states the same dependency
    // again for this entry. Keep both in step when renaming the common bundle.
    TestSupport::WriteBytes(source / "bundles/main.ab",
                            TextBundle("main", "main window bundle", {"Bundles/Common.bundle"}));
    // Code is signed when packed: a metadata image and a real hot code module.
    TestSupport::WriteBytes(source / "aot/mscorlib.dll.bytes",
                            Platform::MetadataImage{"mscorlib", Platform::InterfaceDigest{7}}.Encode());
    TestSupport::WriteBytes(source / "hotfix/Game.dll.bytes",
                            HotCodeTestSupport::ReadFile(HOT_TEST_SCORE_MODULE));
    // The key lies beside the source folder and not in it. Both fixtures look for signing.pem in
    // their temporary folder, so source has to be a direct child of that folder.
    TestSupport::WriteText(source.parent_path() / "signing.pem", HotCodeTestSupport::TestKey().PrivateKeyPem);
    // Four resources, one metadata file and one code module make six entries. With the file list
    // itself the store holds seven files. The tests count on both numbers, so a new entry here
    // changes them.
    TestSupport::WriteText(manifest, R"({
  "PackageVersion": "1.4.2",
  "ResourceVersion": 12,
  "AOTMetaAssemblyNames": ["aot/mscorlib.dll.bytes"],
  "HotDllList": ["hotfix/Game.dll.bytes"],
  "Resources": [
    {"Path": "Config/Levels.json", "Source": "config/levels.json"},
    {"Path": "Text\\Empty.txt"},
    {"Path": "Bundles/Common.bundle", "Source": "bundles/common.ab", "Kind": "bundle"},
    {"Path": "Bundles/UI/Main.bundle", "Source": "bundles/main.ab", "Kind": "bundle",
     "Dependencies": ["Bundles/Common.bundle"]}
  ]
})");
}

// A small source tree: two data files, two bundles (one depending on the other), one
// supplementary-metadata file and one hot code module.
class PackedStore : public testing::Test
{
protected:
    // Each test gets a newly written tree in its own temporary folder, so a test may overwrite the
    // manifest or damage the store without touching the others.
    void SetUp() override { WriteSourceTree(source, manifest); }

    // The parameter hides the fixture's member of the same name, which lets a test pack into a
    // second folder. Extra options go in before the three positional arguments, and their order of
    // manifest, source, output is fixed.
    Result Pack(const fs::path& out, std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--quiet", "--signing-key", (dir.Path() / "signing.pem").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {manifest.string(), source.string(), out.string()});
        return RunTool("appbridge-pack", args, dir.Path());
    }
    Result Inspect(std::vector<std::string> args) { return RunTool("appbridge-inspect", args, dir.Path()); }

    // Adds 400 small text files to the manifest, and a built bundle of every 50th.
    void AddManyResources()
    {
        std::string resources;
        for (int i = 0; i < 400; ++i)
        {
            const std::string name = "many/" + std::to_string(i);
            TestSupport::WriteText(source / (name + ".txt"), std::string(i % 90, 'a' + i % 26));
            resources += ",\n    {\"Path\": \"" + name + ".txt\"}";
            if (i % 50 == 0)
                resources += ",\n    {\"Path\": \"" + name + ".bundle\", \"Source\": \"" + name +
                             ".txt\", \"Kind\": \"asset\", \"AssetType\": \"text\"}";
        }
        std::string text = TestSupport::ReadText(manifest);
        text.insert(text.rfind("\n  ]"), resources);
        TestSupport::WriteText(manifest, text);
    }

    // The three paths below are initialised from this member, and members are initialised in the
    // order of declaration, so it has to stay first.
    TestSupport::TempDir dir;
    fs::path source = dir.Path() / "src";
    fs::path manifest = dir.Path() / "store.json";
    fs::path out = dir.Path() / "out";
};

TEST_F(PackedStore, PackThenVerifyPasses)
{
    // One run writes the directory and the archive from the same input, and verify has to accept
    // either form of the store.
    const Result packed = Pack(out, {"--archive", (dir.Path() / "app.apk").string()});
    ASSERT_EQ(packed.status, 0) << packed.err;
    const Result verified = Inspect({"verify", out.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // Six is the four resources plus one metadata file and one code module. The file list is not
    // counted as an entry of its own.
    EXPECT_THAT(verified.out, testing::HasSubstr("6 entries verified"));
    const Result archived = Inspect({"verify", (dir.Path() / "app.apk").string()});
    EXPECT_EQ(archived.status, 0) << archived.out << archived.err;
}

TEST_F(PackedStore, StoredFormsAndFileList)
{
    ASSERT_EQ(Pack(out).status, 0);
    const fs::path files = out / "files";
    // Data as it is, under the hash of the normalised path.
    EXPECT_EQ(TestSupport::ReadText(files / StoredName("config/levels.json")),
              TestSupport::ReadText(source / "config/levels.json"));
    EXPECT_TRUE(fs::exists(files / StoredName("text/empty.txt")));
    // Bundles scrambled with the bundle seed.
    const EncryptionUtils::XOR bundleScrambler(Platform::ScramblerSeeds::kAssetBundleSeed);
    EXPECT_EQ(bundleScrambler.C(TestSupport::ReadBytes(files / StoredName("bundles/ui/main.bundle"))),
              TestSupport::ReadBytes(source / "bundles/main.ab"));
    // Code as encoded files of version 438 with the hot-code seed.
    const EncryptionUtils::XOR codeScrambler(Platform::ScramblerSeeds::kHotCodeSeed);
    // Giving 438 as both ends makes a range that holds this one version, so a code file written
    // with another version would fail to decode here.
    std::int32_t range = MathUtils::MakeInt32(438, 438);
    const auto code = FileUtils::ReadDecodeFileBytes(
        TestSupport::ReadBytes(files / StoredName("hotfix/game.dll.bytes")), range, &codeScrambler);
    ASSERT_TRUE(code.has_value());
    // What comes out of decoding is a code image around the module, so only its payload equals the
    // source file. The payload is a view that owns no bytes and is copied for the comparison while
    // the decoded buffer is still alive.
    const Platform::ByteView payload = Platform::ReadCodeImage(*code).Payload;
    EXPECT_EQ(Platform::Bytes(payload.begin(), payload.end()),
              TestSupport::ReadBytes(source / "hotfix/Game.dll.bytes"));

    // The file list, as JSON from the inspector.
    const Result shown = Inspect({"filelist", (files / "1400649656.tt").string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto json = Platform::JsonValue::parse(shown.out);
    EXPECT_EQ(json["PackageVersion"], "1.4.2");
    EXPECT_EQ(json["ResourceVersion"], 12);
    // The name lists keep the spelling of the manifest, capital G included. Only the keys of the
    // entries are made from the normalised path.
    EXPECT_EQ(json["AOTMetaAssemblyNames"], Platform::JsonValue::parse(R"(["aot/mscorlib.dll.bytes"])"));
    EXPECT_EQ(json["HotDllList"], Platform::JsonValue::parse(R"(["hotfix/Game.dll.bytes"])"));
    ASSERT_EQ(json["Assets"].size(), 6u);
    // An entry's key is the unsigned hash as a decimal string, so adding ".tt" gives the stored
    // file's name without going back to the path.
    for (const auto& [key, entry] : json["Assets"].items())
    {
        const fs::path stored = files / (key + ".tt");
        ASSERT_TRUE(fs::exists(stored)) << key;
        // Size and digest describe the stored bytes, after scrambling or encoding, and not the
        // source file. A verifier can therefore check a file without any seed for its contents.
        EXPECT_EQ(entry["FileSize"], fs::file_size(stored)) << key;
        const auto digest = Platform::Md5::Of(TestSupport::ReadBytes(stored));
        // 32 hex digits and a terminator. Each snprintf writes two digits and a NUL, and the next
        // round overwrites that NUL. The last round, i = 15, starts at index 30 and leaves the
        // terminator at index 32.
        char hex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(entry["Md5"], std::string(hex)) << key;
    }
    const auto mainKey = std::to_string(StringHash::ComputeUnsigned("bundles/ui/main.bundle"));
    EXPECT_EQ(json["Assets"][mainKey]["Dependencies"],
              Platform::JsonValue::parse(R"(["Bundles/Common.bundle"])"));
    const auto levelsKey = std::to_string(StringHash::ComputeUnsigned("config/levels.json"));
    // An entry without dependencies shows null and not an empty array, so code that reads this
    // JSON has to expect both null and a list.
    EXPECT_TRUE(json["Assets"][levelsKey]["Dependencies"].is_null());
}

TEST_F(PackedStore, OutputIsDeterministic)
{
    ASSERT_EQ(Pack(out, {"--archive", (dir.Path() / "a.apk").string()}).status, 0);
    // The second run differs in output folder and archive name, so a path that leaked into the
    // stored files or the archive would show up as a difference.
    ASSERT_EQ(Pack(dir.Path() / "again", {"--archive", (dir.Path() / "b.apk").string()}).status, 0);
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(out / "files"))
    {
        EXPECT_EQ(TestSupport::ReadText(entry.path()),
                  TestSupport::ReadText(dir.Path() / "again" / "files" / entry.path().filename()));
        ++compared;
    }
    // The six entries and the file list. Without this count an empty output folder would pass,
    // since the loop above would compare nothing.
    EXPECT_EQ(compared, 7u);
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "a.apk"), TestSupport::ReadText(dir.Path() / "b.apk"));
}

// Stored files are made on several threads: the store and the archive are the same bytes at any
// thread count, and a fault stops the run at the first resource (in key order) that has one.
TEST_F(PackedStore, OutputIsTheSameAtAnyThreadCount)
{
    AddManyResources();
    ASSERT_EQ(Pack(out, {"--jobs", "1", "--archive", (dir.Path() / "one.apk").string()}).status, 0);
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(out / "files"))
        names.push_back(entry.path().filename());
    ASSERT_EQ(names.size(), 7u + 400 + 8);
    for (const char* jobs : {"2", "7", "0"})
    {
        const fs::path again = dir.Path() / (std::string("jobs") + jobs);
        ASSERT_EQ(Pack(again, {"-j", jobs, "--archive", (again.string() + ".apk")}).status, 0) << jobs;
        EXPECT_EQ(std::distance(fs::directory_iterator(again / "files"), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(names.size()));
        for (const auto& name : names)
            EXPECT_EQ(TestSupport::ReadBytes(again / "files" / name),
                      TestSupport::ReadBytes(out / "files" / name))
                << jobs << " " << name;
        EXPECT_EQ(TestSupport::ReadBytes(again.string() + ".apk"),
                  TestSupport::ReadBytes(dir.Path() / "one.apk"))
            << jobs;
    }

    // Two sources that cannot be packed: the one with the lower key is named, at any count.
    TestSupport::WriteText(source / "many/100.txt", "\xff not UTF-8");
    TestSupport::WriteText(source / "many/350.txt", "\xff not UTF-8");
    const bool hundredFirst =
        StringHash::ComputeUnsigned("many/100.bundle") < StringHash::ComputeUnsigned("many/350.bundle");
    const std::string named = hundredFirst ? "\"many/100.bundle\"" : "\"many/350.bundle\"";
    for (const char* jobs : {"1", "4", "0"})
    {
        const Result refused = Pack(dir.Path() / "refused", {"-j", jobs});
        EXPECT_EQ(refused.status, 1) << jobs;
        EXPECT_THAT(refused.err, testing::HasSubstr(named + " cannot be packed")) << jobs;
        EXPECT_FALSE(fs::exists(dir.Path() / "refused")) << jobs;
    }
}

TEST_F(PackedStore, VerifyReportsDamage)
{
    ASSERT_EQ(Pack(out).status, 0);
    const fs::path files = out / "files";
    const std::string levels = StoredName("config/levels.json");
    const std::string bundle = StoredName("bundles/common.bundle");
    // The length stays at 22 bytes, so a size check alone would accept the file and only the
    // digest gives it away.
    TestSupport::WriteText(files / levels, "{\"levels\": [1, 2, 4]}\n"); // same size, other digest
    fs::remove(files / bundle);
    const Result result = Inspect({"verify", out.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, testing::HasSubstr(levels + ": MD5 "));
    EXPECT_THAT(result.out, testing::HasSubstr(bundle + ": missing"));
    // One fault for each damaged file. The main bundle depends on the removed one, but that
    // bundle's entry is still in the file list, so the dependency adds no third fault.
    EXPECT_THAT(result.out, testing::HasSubstr("2 faults"));
}

TEST_F(PackedStore, BadInputLeavesTheStoreAlone)
{
    ASSERT_EQ(Pack(out).status, 0);
    const std::string listBefore = TestSupport::ReadText(out / "files" / "1400649656.tt");

    const std::string good = TestSupport::ReadText(manifest);
    struct Case
    {
        const char* name;
        std::string manifest;
        const char* message;
    };
    const Case cases[] = {
        {"not JSON", "{ \"ResourceVersion\": ", "not valid JSON"},
        {"no version", "{\"Resources\": []}", "ResourceVersion"},
        {"unknown field", "{\"ResourceVersion\": 1, \"Resource\": []}", "unknown field \"Resource\""},
        {"missing source", "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"nowhere.txt\"}]}",
         "is missing"},
        {"escaping source",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"a\", \"Source\": \"../store.json\"}]}",
         "leaves the source tree"},
        {"same key twice",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"Text/Empty.txt\"}, {\"Path\": "
         "\"text/empty.TXT\"}]}",
         "listed twice"},
        {"dependency on no bundle",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"config/levels.json\", \"Dependencies\": "
         "[\"x.bundle\"]}]}",
         "no bundle of the manifest"},
        {"empty code file", "{\"ResourceVersion\": 1, \"HotDllList\": [\"Text/Empty.txt\"]}", "empty"},
        {"the file list's own name",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"FileList.json\", \"Source\": "
         "\"config/levels.json\"}]}",
         "the name of the file list itself"},
        {"a code file named filelist.json", "{\"ResourceVersion\": 1, \"HotDllList\": [\"FileList.json\"]}",
         "the name of the file list itself"},
        {"a supplementary-metadata file named filelist.json",
         "{\"ResourceVersion\": 1, \"AOTMetaAssemblyNames\": [\"filelist.json\"]}",
         "the name of the file list itself"},
        {"a code file listed twice",
         "{\"ResourceVersion\": 1, \"HotDllList\": [\"hotfix/Game.dll.bytes\", "
         "\"HotFix\\\\game.DLL.bytes\"]}",
         "listed twice"},
        {"a code name listed with another kind",
         "{\"ResourceVersion\": 1, \"HotDllList\": [\"hotfix/Game.dll.bytes\"], \"Resources\": [{\"Path\": "
         "\"HotFix/Game.dll.bytes\"}]}",
         "listed in Resources with another kind"},
        {"two paths with one hash",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"domvfdqqan.txt\", \"Source\": "
         "\"config/levels.json\"}, "
         "{\"Path\": \"pxzbjtplhs.txt\", \"Source\": \"config/levels.json\"}]}",
         "the paths \"domvfdqqan.txt\" and \"pxzbjtplhs.txt\" have the same hash 3641121903, the key "
         "of both in the file list, which holds one entry a key: rename one of the two"},
        {"a bundle depending on itself",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"a.bundle\", \"Source\": \"bundles/main.ab\", "
         "\"Kind\": \"bundle\", "
         "\"Dependencies\": [\"A.bundle\"]}]}",
         "the dependencies form a cycle: \"a.bundle\" -> \"a.bundle\""},
        {"a dependency cycle",
         "{\"ResourceVersion\": 1, \"Resources\": ["
         "{\"Path\": \"a.bundle\", \"Source\": \"bundles/main.ab\", \"Kind\": \"bundle\", \"Dependencies\": "
         "[\"b.bundle\"]},"
         "{\"Path\": \"b.bundle\", \"Source\": \"bundles/main.ab\", \"Kind\": \"bundle\", \"Dependencies\": "
         "[\"c.bundle\"]},"
         "{\"Path\": \"c.bundle\", \"Source\": \"bundles/main.ab\", \"Kind\": \"bundle\", \"Dependencies\": "
         "[\"B.bundle\"]}]}",
         "the dependencies form a cycle: \"b.bundle\" -> \"c.bundle\" -> \"b.bundle\""},
        {"a version above 2^63", "{\"ResourceVersion\": 18446744073709551615}",
         "does not fit in a signed 32-bit"},
        {"a version of 2^31", "{\"ResourceVersion\": 2147483648}", "does not fit in a signed 32-bit"},
        {"a version below -2^31", "{\"ResourceVersion\": -2147483649}", "does not fit in a signed 32-bit"},
        {"Resources given twice",
         "{\"Resources\": [{\"Path\": \"config/levels.json\"}], \"ResourceVersion\": 1, \"Resources\": "
         "[{\"Path\": \"Text/Empty.txt\"}]}",
         "the key \"Resources\" is given twice in the top-level object"},
        {"ResourceVersion given twice", "{\"ResourceVersion\": 1, \"ResourceVersion\": 2}",
         "the key \"ResourceVersion\" is given twice in the top-level object"},
        // The resources are read as the parser comes to them; what one of them is refused for
        // still comes after the faults of the whole text and of the fields around them.
        {"a refused resource, then text that is no JSON",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"\"}], ", "not valid JSON"},
        {"a refused resource, then a key given twice",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"\"}], \"ResourceVersion\": 2}",
         "the key \"ResourceVersion\" is given twice in the top-level object"},
        {"a refused resource and no version", "{\"Resources\": [{\"Kind\": \"code\"}]}",
         "ResourceVersion must be given"},
        {"two refused resources",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"a\", \"Kind\": \"x\"}, {}]}",
         "Resources[0]: unknown kind \"x\""},
        {"a resource's field given twice",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"Text/Empty.txt\"}, {\"Path\": \"a.txt\", "
         "\"Source\": \"config/levels.json\", \"Source\": \"Text/Empty.txt\"}]}",
         "the key \"Source\" is given twice in the object at /Resources/1"},
        {"a source with a NUL character",
         "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"a.txt\", \"Source\": "
         "\"config/levels.json\\u0000.bak\"}]}",
         "NUL character"},
    };
    for (const auto& c : cases)
    {
        TestSupport::WriteText(manifest, c.manifest);
        const Result result = Pack(out);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_THAT(result.err, testing::HasSubstr(c.message)) << c.name;
        EXPECT_EQ(TestSupport::ReadText(out / "files" / "1400649656.tt"), listBefore) << c.name;
        const Result fresh = Pack(dir.Path() / "fresh");
        EXPECT_FALSE(fs::exists(dir.Path() / "fresh")) << c.name;
    }
    TestSupport::WriteText(manifest, good);
    EXPECT_EQ(Pack(out, {"--no-such-option"}).status, 2);

    // Archive folders whose entries would climb out of the archive or that no reader finds.
    const fs::path archive = dir.Path() / "app.apk";
    for (const char* folder : {"../evil", "/abs", "assets/", "a//b", "a\\b", "./assets", "assets/.."})
    {
        const Result result = Pack(out, {"--archive", archive.string(), "--archive-folder", folder});
        EXPECT_EQ(result.status, 1) << folder;
        EXPECT_THAT(result.err, testing::HasSubstr("--archive-folder")) << folder;
        EXPECT_FALSE(fs::exists(archive)) << folder;
        EXPECT_EQ(TestSupport::ReadText(out / "files" / "1400649656.tt"), listBefore) << folder;
    }
    // A failure once the store is being written (the archive cannot be created) leaves no
    // OUTPUT_DIR behind either, however deep it was to be made.
    const Result noArchive =
        Pack(dir.Path() / "fresh" / "deeper", {"--archive", (dir.Path() / "no" / "app.apk").string()});
    EXPECT_EQ(noArchive.status, 1);
    EXPECT_FALSE(fs::exists(dir.Path() / "fresh"));
}

// A checkout may link within itself; a link that leads out of the source tree, to a file or
// through a directory, would pack files of the machine that runs the packer.
TEST_F(PackedStore, SourcesAreRegularFilesReachedWithoutLeavingTheTree)
{
    ASSERT_EQ(Pack(out).status, 0);
    const std::string listBefore = TestSupport::ReadText(out / "files" / "1400649656.tt");
    TestSupport::WriteText(dir.Path() / "secret" / "key.pem", "PRIVATE KEY");
    fs::create_symlink("../secret/key.pem", source / "icon.txt");
    fs::create_directory_symlink("../secret", source / "linked");
    fs::create_symlink("config/levels.json", source / "alias.json");
    fs::create_directory_symlink("config", source / "settings");
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
    struct Case
    {
        const char* source;
        const char* message;
    };
    const Case refused[] = {
        {"icon.txt", "leaves the source tree through a symbolic link"},
        {"linked/key.pem", "leaves the source tree through a symbolic link"},
        {"settings/../../secret/key.pem", "leaves the source tree"},
        {"pipe", "is not a regular file"},
        {"config", "is not a regular file"},
        {".", "is not a regular file"},
    };
    for (const auto& c : refused)
    {
        TestSupport::WriteText(manifest, std::string("{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": "
                                                     "\"a.txt\", \"Source\": \"") +
                                             c.source + "\"}]}");
        const Result result = Pack(out);
        EXPECT_EQ(result.status, 1) << c.source;
        EXPECT_THAT(result.err, testing::HasSubstr(c.message)) << c.source;
        EXPECT_THAT(result.err, testing::HasSubstr(c.source)) << c.source;
        EXPECT_EQ(TestSupport::ReadText(out / "files" / "1400649656.tt"), listBefore) << c.source;
    }
    // A code file is a source too.
    TestSupport::WriteText(manifest, "{\"ResourceVersion\": 1, \"HotDllList\": [\"linked/key.pem\"]}");
    const Result code = Pack(out);
    EXPECT_EQ(code.status, 1);
    EXPECT_THAT(code.err, testing::HasSubstr("leaves the source tree through a symbolic link"));

    // Folders are resolved once for all their files: a folder linked out of the tree is refused
    // beside files of the same and of other folders that are fine.
    TestSupport::WriteText(dir.Path() / "secret" / "other.txt", "secret too");
    TestSupport::WriteText(manifest, "{\"ResourceVersion\": 1, \"Resources\": ["
                                     "{\"Path\": \"a.json\", \"Source\": \"settings/levels.json\"},"
                                     "{\"Path\": \"b.json\", \"Source\": \"config/levels.json\"},"
                                     "{\"Path\": \"c.txt\", \"Source\": \"linked/other.txt\"},"
                                     "{\"Path\": \"d.txt\", \"Source\": \"linked/key.pem\"}]}");
    const Result mixed = Pack(out);
    EXPECT_EQ(mixed.status, 1);
    EXPECT_THAT(mixed.err, testing::HasSubstr("leaves the source tree through a symbolic link"));
    EXPECT_THAT(mixed.err, testing::HasSubstr("secret/other.txt"));

    // Links that stay inside the tree are followed.
    TestSupport::WriteText(manifest, "{\"ResourceVersion\": 2, \"Resources\": [{\"Path\": \"a.json\", "
                                     "\"Source\": \"alias.json\"}, {\"Path\": \"b.json\", \"Source\": "
                                     "\"settings/levels.json\"}]}");
    const Result inside = Pack(out);
    ASSERT_EQ(inside.status, 0) << inside.err;
    EXPECT_EQ(TestSupport::ReadText(out / "files" / StoredName("a.json")), "{\"levels\": [1, 2, 3]}\n");
    EXPECT_EQ(TestSupport::ReadText(out / "files" / StoredName("b.json")), "{\"levels\": [1, 2, 3]}\n");
}

// A store entry records sizes up to 2^31 - 1: a source of exactly 2^31 bytes (a sparse file
// here) is refused before it is read.
TEST_F(PackedStore, ASourceOfTwoToTheThirtyFirstBytesIsRefused)
{
    {
        std::ofstream big(source / "big.bin", std::ios::binary);
    }
    fs::resize_file(source / "big.bin", std::uint64_t{1} << 31);
    TestSupport::WriteText(manifest, "{\"ResourceVersion\": 1, \"Resources\": [{\"Path\": \"Big.bin\", "
                                     "\"Source\": \"big.bin\", \"Kind\": \"asset\"}]}");
    const Result result = Pack(out);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, testing::HasSubstr("is larger than a store entry can record (2^31 - 1 bytes)"));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackedStore, ADirectoryWhereAFileIsExpectedIsNamedAsSuch)
{
    const Result manifestDir =
        RunTool("appbridge-pack",
                {"--quiet", "--unsigned-code", source.string(), source.string(), out.string()}, dir.Path());
    EXPECT_EQ(manifestDir.status, 1);
    EXPECT_THAT(manifestDir.err, testing::HasSubstr("the manifest " + source.string() + " is a directory"));
    EXPECT_THAT(manifestDir.err, testing::Not(testing::HasSubstr("not valid JSON")));
    const Result keyDir = RunTool(
        "appbridge-pack",
        {"--quiet", "--signing-key", source.string(), manifest.string(), source.string(), out.string()},
        dir.Path());
    EXPECT_EQ(keyDir.status, 1);
    EXPECT_THAT(keyDir.err, testing::HasSubstr("the signing key " + source.string() + " is a directory"));
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackedStore, SeedOptionsOverrideTheSettings)
{
    // Three different seeds, so reading any part with the seed of another part would be noticed.
    ASSERT_EQ(Pack(out, {"--default-seed", "1", "--bundle-seed", "2", "--hot-code-seed", "3"}).status, 0);
    const std::string list = (out / "files" / "1400649656.tt").string();
    EXPECT_EQ(Inspect({"filelist", list}).status, 1);
    EXPECT_EQ(Inspect({"filelist", "--seed", "1", list}).status, 0);
    // The seeds are added one at a time. With none the file list cannot be read; with --seed 1 the
    // list is readable but the bundles are not; with --bundle-seed 2 as well verify passes. The
    // hot-code seed is not given in any of these runs, so verify passes without it.
    EXPECT_EQ(Inspect({"verify", out.string()}).status, 1);
    EXPECT_EQ(Inspect({"verify", "--seed", "1", out.string()}).status, 1)
        << "the bundles read with another seed";
    EXPECT_EQ(Inspect({"verify", "--seed", "1", "--bundle-seed", "2", out.string()}).status, 0);
    const EncryptionUtils::XOR bundleScrambler(2);
    EXPECT_EQ(bundleScrambler.C(TestSupport::ReadBytes(out / "files" / StoredName("bundles/common.bundle"))),
              TestSupport::ReadBytes(source / "bundles/common.ab"));
}

TEST_F(PackedStore, EncodeDecodeAndRefusals)
{
    const fs::path plain = dir.Path() / "plain.bin", encoded = dir.Path() / "enc.tt",
                   decoded = dir.Path() / "dec.bin";
    TestSupport::WriteText(plain, "payload bytes");
    ASSERT_EQ(
        Inspect({"encode", "--seed", "77", "--version", "438", plain.string(), encoded.string()}).status, 0);
    // Version 438 is 0x1B6, so its low byte 0xB6 comes first, at offset 8 of the 10-byte header.
    EXPECT_EQ(TestSupport::ReadBytes(encoded).at(8), 0xB6);
    ASSERT_EQ(Inspect({"decode", "--seed", "77", "--versions", "438:438", encoded.string(), decoded.string()})
                  .status,
              0);
    EXPECT_EQ(TestSupport::ReadText(decoded), "payload bytes");

    const Result version =
        Inspect({"decode", "--seed", "77", "--versions", "101:101", encoded.string(), decoded.string()});
    EXPECT_EQ(version.status, 1);
    EXPECT_THAT(version.err, testing::HasSubstr("version 438 is outside 101:101"));
    // These four bytes are a complete file key, so the refusal is about the length and not about
    // the key.
    TestSupport::WriteText(dir.Path() / "short.tt", "ronx");
    const Result shortFile = Inspect({"decode", "--seed", "77", "--versions", "0:500",
                                      (dir.Path() / "short.tt").string(), decoded.string()});
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_THAT(shortFile.err, testing::HasSubstr("shorter than the 10-byte header"));
    // No --seed is given, and decode treats that as a command line error. The range 1:2 would not
    // admit version 438 either, but the status 2 shows that the file's version was not the reason.
    EXPECT_EQ(Inspect({"decode", "--versions", "1:2", encoded.string(), decoded.string()}).status, 2);

    Platform::Bytes noKey = TestSupport::ReadBytes(encoded);
    // Offset 3 holds the "x" of "ronx". One changed character is enough for the file to count as
    // having no key.
    noKey[3] = 'y';
    TestSupport::WriteBytes(dir.Path() / "nokey.tt", noKey);
    const Result keyless = Inspect({"decode", "--seed", "77", "--versions", "438:438",
                                    (dir.Path() / "nokey.tt").string(), decoded.string()});
    EXPECT_EQ(keyless.status, 1);
    EXPECT_THAT(keyless.err, testing::HasSubstr("no \"ronx\" file key"));

    // A body cut short: the container reader takes what it decoded, the tool reports it.
    std::string large;
    // The numbers run 0, 7919, 15838 and so on modulo 100003. Both factors are prime, so no value
    // comes twice in the first 100003 rounds. About 34000 rounds fill 200000 bytes, and the
    // product stays well inside an int.
    for (int i = 0; large.size() < 200000; ++i)
        large += std::to_string(i * 7919 % 100003) + ",";
    TestSupport::WriteText(plain, large);
    ASSERT_EQ(
        Inspect({"encode", "--seed", "77", "--version", "438", plain.string(), encoded.string()}).status, 0);
    Platform::Bytes whole = TestSupport::ReadBytes(encoded);
    // Half of the file still holds the whole header, so key and version are accepted and the
    // damage is found only in the body.
    whole.resize(whole.size() / 2);
    TestSupport::WriteBytes(encoded, whole);
    // The successful decode above left this file. It has to go first, or the last check could not
    // tell that the failed run wrote no output.
    fs::remove(decoded);
    const Result cut =
        Inspect({"decode", "--seed", "77", "--versions", "438:438", encoded.string(), decoded.string()});
    EXPECT_EQ(cut.status, 1);
    EXPECT_THAT(cut.err, testing::HasSubstr("cut short"));
    EXPECT_FALSE(fs::exists(decoded));
}

TEST_F(PackedStore, HashAndHelp)
{
    const Result hashed = Inspect({"hash", "filelist.json", "test"});
    EXPECT_EQ(hashed.status, 0);
    // Each line gives the stored name, a tab and the signed hash. The name uses the same 32 bits
    // read as unsigned: 3423761286 - 4294967296 = -871206010.
    EXPECT_EQ(hashed.out, "1400649656.tt\t1400649656\n3423761286.tt\t-871206010\n");
    for (const char* command : {"hash", "encode", "decode", "filelist", "verify"})
    {
        const Result help = Inspect({command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_THAT(help.out, testing::HasSubstr("doc/ResourceStore.md")) << command;
    }
    EXPECT_EQ(RunTool("appbridge-pack", {"--help"}, dir.Path()).status, 0);
    EXPECT_EQ(Inspect({"frobnicate"}).status, 2);
}

TEST_F(PackedStore, ResourceVersionKeepsItsSignAndPackageVersionMayBeMissing)
{
    // The entry has no "Source", so its path also names the source file, and "PackageVersion" is
    // left out on purpose.
    TestSupport::WriteText(manifest,
                           R"({"ResourceVersion": -5, "Resources": [{"Path": "config/levels.json"}]})");
    ASSERT_EQ(Pack(out).status, 0);
    const Result shown = Inspect({"filelist", (out / "files" / "1400649656.tt").string()});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto json = Platform::JsonValue::parse(shown.out);
    EXPECT_EQ(json["ResourceVersion"], -5);
    // A version that was not given stays null through packing and reading and does not turn into
    // an empty string.
    EXPECT_TRUE(json["PackageVersion"].is_null()) << json["PackageVersion"];
}

TEST_F(PackedStore, LeftoversOfAKilledPackAreRemoved)
{
    ASSERT_EQ(Pack(out).status, 0);
    // A run that was killed left its folders (its process is gone); one still running keeps its own.
    const pid_t gone = fork();
    // The child leaves through _exit, so it runs no exit handlers and does not flush the output
    // buffers it shares with the test process.
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    // An ended child keeps its process id until the parent waits for it. Only after this call does
    // the id belong to no process, which is what marks its folders as leftovers.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const fs::path deadStaging = out / (".files.staging-" + std::to_string(gone));
    const fs::path deadPrevious = out / (".files.previous-" + std::to_string(gone));
    // The test's own process is certainly running while the packer works, so its id stands for
    // another pack still in progress.
    const fs::path liveStaging = out / (".files.staging-" + std::to_string(getpid()));
    // Each folder gets a file, so removing the leftovers means deleting their contents too and not
    // just an empty directory.
    for (const auto& folder : {deadStaging, deadPrevious, liveStaging})
        TestSupport::WriteText(folder / "1.tt", "half a store");
    TestSupport::WriteText(out / "notes.txt", "kept");

    ASSERT_EQ(Pack(out).status, 0);
    EXPECT_FALSE(fs::exists(deadStaging));
    EXPECT_FALSE(fs::exists(deadPrevious));
    EXPECT_TRUE(fs::exists(liveStaging / "1.tt"));
    EXPECT_EQ(TestSupport::ReadText(out / "notes.txt"), "kept");
}

// Every file of a store folder with its bytes.
std::map<std::string, Platform::Bytes> StoreFiles(const fs::path& files)
{
    std::map<std::string, Platform::Bytes> contents;
    for (const auto& name : TestSupport::SortedFileNames(files))
        contents[name] = TestSupport::ReadBytes(files / name);
    return contents;
}

ino_t InodeOf(const fs::path& path)
{
    struct stat status
    {
    };
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Packing over a store keeps the stored files that are what a rebuild writes (their inodes
// stay) and rewrites the rest: the store and the archive are the bytes of a fresh build. Only
// the bytes are trusted: a stored file damaged in place, with its size kept, is written again.
TEST_F(PackedStore, PackingOverAStoreKeepsWhatIsUnchangedAndWritesWhatARebuildWrites)
{
    AddManyResources();
    // Two files of several pieces, one of which changes in its very last byte.
    std::string large(200'000, 'x');
    for (std::size_t i = 0; i < large.size(); i += 7)
        large[i] = static_cast<char>('a' + i % 26);
    TestSupport::WriteText(source / "large/same.bin", large);
    TestSupport::WriteText(source / "large/last.bin", large);
    std::string text = TestSupport::ReadText(manifest);
    text.insert(text.rfind("\n  ]"), ",\n    {\"Path\": \"large/same.bin\"}, {\"Path\": \"large/last.bin\"}");
    TestSupport::WriteText(manifest, text);
    ASSERT_EQ(Pack(out).status, 0);
    const fs::path files = out / "files";
    const std::string unchanged = StoredName("many/5.txt"), code = StoredName("hotfix/game.dll.bytes"),
                      unchangedBundle = StoredName("many/50.bundle"), damaged = StoredName("many/7.txt"),
                      removed = StoredName("many/399.txt");
    std::map<std::string, ino_t> before;
    for (const auto& name : TestSupport::SortedFileNames(files))
        before[name] = InodeOf(files / name);

    TestSupport::WriteText(source / "config/levels.json", "{\"levels\": [4]}\n");         // data
    TestSupport::WriteBytes(source / "bundles/common.ab", TextBundle("common", "other")); // bundle
    TestSupport::WriteText(source / "many/0.txt", "now some text");                       // data and asset
    auto bytes = TestSupport::ReadBytes(files / damaged);
    bytes.back() ^= 1;
    TestSupport::WriteBytes(files / damaged, bytes);
    TestSupport::WriteText(files / "notes.txt", "not of the store");
    TestSupport::WriteText(files / ("0" + StoredName("many/6.txt")), "no key's name");
    large.back() ^= 1;
    TestSupport::WriteText(source / "large/last.bin", large);
    text = TestSupport::ReadText(manifest);
    const std::string last = ",\n    {\"Path\": \"many/399.txt\"}";
    ASSERT_NE(text.find(last), std::string::npos);
    text.replace(text.find(last), last.size(),
                 ",\n    {\"Path\": \"added.txt\", \"Source\": \"many/5.txt\"}");
    TestSupport::WriteText(manifest, text);

    const Result again = Pack(out, {"--archive", (dir.Path() / "over.apk").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    const fs::path fresh = dir.Path() / "fresh";
    ASSERT_EQ(Pack(fresh, {"--archive", (dir.Path() / "fresh.apk").string()}).status, 0);
    EXPECT_EQ(StoreFiles(files), StoreFiles(fresh / "files"));
    EXPECT_EQ(TestSupport::ReadBytes(dir.Path() / "over.apk"),
              TestSupport::ReadBytes(dir.Path() / "fresh.apk"));
    EXPECT_EQ(TestSupport::SortedFileNames(out), (std::vector<std::string>{"files"}))
        << "nothing left beside";
    EXPECT_FALSE(fs::exists(files / removed));

    for (const auto& name :
         {unchanged, code, unchangedBundle, StoredName("text/empty.txt"), StoredName("large/same.bin")})
        EXPECT_EQ(InodeOf(files / name), before[name]) << name << " is kept";
    for (const auto& name :
         {damaged, StoredName("config/levels.json"), StoredName("bundles/common.bundle"),
          StoredName("many/0.txt"), StoredName("many/0.bundle"), StoredName("large/last.bin")})
        EXPECT_NE(InodeOf(files / name), before[name]) << name << " is written anew";
    // 7 + 400 + 8 + 2 stored files, one of them removed and one added; 7 of them and the list
    // written.
    EXPECT_THAT(again.out, testing::HasSubstr("417 files, "));
    EXPECT_THAT(again.out, testing::HasSubstr("(409 files kept as the store there held them)"));
    const Result verified = Inspect({"verify", out.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

// A run killed while it put its store in place left the earlier files beside "files/"; the next
// run puts them back before anything else, so that even when it fails itself the earlier store
// is there whole.
TEST_F(PackedStore, TheEarlierStoreOfARunKilledWhilePuttingItsOwnInPlaceIsPutBack)
{
    ASSERT_EQ(Pack(out).status, 0);
    const fs::path files = out / "files";
    const auto earlier = StoreFiles(files);
    const std::string list = "1400649656.tt", changed = StoredName("config/levels.json");
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string pid = std::to_string(gone);
    const std::vector<std::pair<std::string, std::function<void()>>> kills{
        {"between the two renames of the whole folder",
         [&] { fs::rename(files, out / (".files.previous-" + pid)); }},
        {"moving files in place",
         [&]
         {
             const fs::path replaced = out / (".files.replaced-" + pid);
             TestSupport::WriteText(replaced / ".moving", "");
             fs::rename(files / list, replaced / list);
             fs::rename(files / changed, replaced / changed);
             TestSupport::WriteText(files / changed, "the new version's");
             TestSupport::WriteText(files / StoredName("new.txt"), "new in the store being put in place");
         }},
    };
    // The run after the kill fails too: a text asset that is no UTF-8 is refused while it is made.
    TestSupport::WriteText(source / "bad.txt", "\xff not UTF-8");
    std::string text = TestSupport::ReadText(manifest);
    text.insert(
        text.rfind("\n  ]"),
        ",\n    {\"Path\": \"Bad.bundle\", \"Source\": \"bad.txt\", \"Kind\": \"asset\", \"AssetType\": "
        "\"text\"}");
    const std::string good = TestSupport::ReadText(manifest);
    for (const auto& [when, kill] : kills)
    {
        kill();
        TestSupport::WriteText(manifest, text);
        const Result refused = Pack(out);
        EXPECT_EQ(refused.status, 1) << when;
        EXPECT_THAT(refused.err, testing::HasSubstr("cannot be packed")) << when;
        for (const auto& [name, bytes] : earlier)
            EXPECT_EQ(TestSupport::ReadBytes(files / name), bytes) << when << ": " << name;
        EXPECT_EQ(TestSupport::SortedFileNames(out), (std::vector<std::string>{"files"})) << when;
        const Result verified = Inspect({"verify", out.string()});
        EXPECT_EQ(verified.status, 0) << when << verified.out << verified.err;
        TestSupport::WriteText(manifest, good);
        ASSERT_EQ(Pack(out).status, 0) << when;
        EXPECT_EQ(StoreFiles(files), earlier) << when << ": the next run leaves only its own store";
    }
}

// Dependencies and code names written with "\" are keyed as the loaders key them, and verify
// agrees with both.
TEST_F(PackedStore, BackslashNamesAgreeBetweenPackerVerifyAndLoaders)
{
    // In a raw string the doubled backslash reaches the JSON parser as an escape, so the packer
    // sees a single "\" in each name.
    TestSupport::WriteText(manifest, R"({
  "ResourceVersion": 1,
  "HotDllList": ["hotfix\\Game.dll.bytes"],
  "Resources": [
    {"Path": "Bundles\\Common.bundle", "Source": "bundles/common.ab", "Kind": "bundle"},
    {"Path": "Bundles/UI/Main.bundle", "Source": "bundles/main.ab", "Kind": "bundle",
     "Dependencies": ["bundles\\COMMON.bundle"]}
  ]
})");
    ASSERT_EQ(Pack(out).status, 0);
    // These are the paths in the form the loaders hash. "hotfix\Game.dll.bytes" has to end up
    // under the hash of "hotfix/game.dll.bytes".
    for (const char* loaderPath :
         {"hotfix/game.dll.bytes", "bundles/common.bundle", "bundles/ui/main.bundle"})
        EXPECT_TRUE(fs::exists(out / "files" / StoredName(loaderPath))) << loaderPath;
    const Result verified = Inspect({"verify", out.string()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

TEST_F(PackedStore, VerifyReadsTheArchiveFolderThatWasUsed)
{
    const fs::path archive = dir.Path() / "app.apk";
    ASSERT_EQ(Pack(out, {"--archive", archive.string(), "--archive-folder=game/assets"}).status, 0);
    const Result chosen = Inspect({"verify", "--archive-folder=game/assets", archive.string()});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
    EXPECT_THAT(chosen.out, testing::HasSubstr("6 entries verified"));
    // Without the option verify looks under "assets". The archive is intact, but nothing lies in
    // that folder, so the file list itself is reported as missing.
    const Result standard = Inspect({"verify", archive.string()});
    EXPECT_EQ(standard.status, 1);
    EXPECT_THAT(standard.out, testing::HasSubstr("assets/files/1400649656.tt: missing"));
}

// A file list written by hand, with what the packer never writes: an entry without digest,
// dependencies and code files that have no entry.
TEST_F(PackedStore, VerifyChecksSizesDependenciesAndCodeLists)
{
    const fs::path files = out / "files";
    LoadUtils::FileListInfo list;
    list.ResourceVersion = 1;
    list.HotDllList = LoadUtils::StringArray{{"Hot\\Game.dll", "Hot/Missing.dll"}};
    list.AOTMetaAssemblyNames = LoadUtils::StringArray{{"aot/gone.dll"}};
    // The size is what the file list will claim and the contents are what lies on disk, so the two
    // can be made to disagree. The digest is left unset, and Dependencies is filled only when some
    // are given.
    auto add = [&](const std::string& path, std::int32_t size, const std::string& contents,
                   std::vector<Platform::OptionalString> dependencies = {})
    {
        LoadUtils::AssetInfo info;
        info.FileSize = size;
        if (!dependencies.empty())
            info.Dependencies.emplace(dependencies.begin(), dependencies.end());
        list.AssetDict.emplace(StringHash::ComputeUnsigned(path), std::move(info));
        TestSupport::WriteText(files / StoredName(path), contents);
    };
    // This entry is sound: four bytes as claimed. The list's name "Hot\Game.dll" normalises to its
    // path, so it adds no fault.
    add("hot/game.dll", 4, "code");
    add("a.bundle", 5, "six b!");
    // Each dependency fails in its own way. "A.bundle" finds the entry a.bundle, whose contents
    // are no bundle. "Bundles\..\a.bundle" finds none, because ".." is not resolved before
    // hashing. The last has no entry at all.
    add("b.bundle", 1, "b", {"A.bundle", "Bundles\\..\\a.bundle", "missing.bundle"});
    // This test encodes a file in its own process and not through the tools, and the fixture does
    // not initialise FileUtils, so it happens here before the encoding.
    FileUtils::Initialize();
    TestSupport::WriteBytes(files / "1400649656.tt",
                            FileUtils::EncodeFileContents(101, LoadUtils::SaveFileListPayload(list)));

    const Result result = Inspect({"verify", out.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.out, testing::HasSubstr(StoredName("a.bundle") + ": 6 bytes, the file list says 5"));
    EXPECT_THAT(result.out, testing::HasSubstr("depends on \"missing.bundle\", which has no entry"));
    EXPECT_THAT(result.out, testing::HasSubstr("depends on \"Bundles\\..\\a.bundle\", which has no entry"));
    EXPECT_THAT(result.out, testing::HasSubstr("depends on \"A.bundle\", which is no asset bundle"));
    EXPECT_THAT(result.out,
                testing::HasSubstr("the code file \"Hot/Missing.dll\" of the file list has no entry"));
    EXPECT_THAT(result.out,
                testing::HasSubstr("the code file \"aot/gone.dll\" of the file list has no entry"));
    // One wrong size, three dependencies and two code names without an entry. The total shows that
    // verify goes on after a fault and that the sound entries add none.
    EXPECT_THAT(result.out, testing::HasSubstr("6 faults"));
}

// The list as JSON, laid out the way the JSON library lays a whole document out: an
// independent rendering of the decoded list that the inspector's output must match byte for
// byte.
std::string LibraryRendering(const LoadUtils::FileListInfo& list)
{
    using Json = nlohmann::ordered_json;
    const auto strings = [](const auto& array)
    {
        if (!array)
            return Json(nullptr);
        Json out = Json::array();
        for (const auto& element : *array)
            out.push_back(element ? Json(*element) : Json(nullptr));
        return out;
    };
    Json out;
    out["PackageVersion"] = list.PackageVersion ? Json(*list.PackageVersion) : Json(nullptr);
    out["ResourceVersion"] = list.ResourceVersion;
    out["AOTMetaAssemblyNames"] = strings(list.AOTMetaAssemblyNames);
    out["HotDllList"] = strings(list.HotDllList);
    std::map<std::uint32_t, const LoadUtils::AssetInfo*> sorted;
    for (const auto& [key, info] : list.AssetDict)
        sorted.emplace(key, &info);
    Json assets = Json::object();
    for (const auto& [key, info] : sorted)
    {
        Json entry;
        entry["FileSize"] = info->FileSize;
        if (info->Md5)
        {
            std::string hex;
            for (std::uint8_t b : *info->Md5)
                hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            entry["Md5"] = hex;
        }
        else
            entry["Md5"] = nullptr;
        entry["Dependencies"] = strings(info->Dependencies);
        assets[std::to_string(key)] = std::move(entry);
    }
    out["Assets"] = std::move(assets);
    return out.dump(2) + "\n";
}

// Lists as other packers may write them: keys out of order, digests missing or of another
// length, null and escaped strings, empty arrays, no entries at all.
TEST(FileListJson, MatchesTheLibraryRenderingOfTheDecodedList)
{
    TestSupport::TempDir dir;
    FileUtils::Initialize();
    LoadUtils::FileListInfo full;
    full.PackageVersion = "2.0 \"beta\"\\\x01\t\xc3\xa9";
    full.ResourceVersion = -7;
    full.AOTMetaAssemblyNames = LoadUtils::StringArray{{"aot/a.dll", std::nullopt, "\x1f\x7f"}};
    full.HotDllList = LoadUtils::StringArray{std::vector<Platform::OptionalString>{}};
    for (std::uint32_t i = 0; i < 300; ++i)
    {
        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(i * 37) - 5;
        if (i % 3 != 0)
        {
            // Mostly MD5s, some shorter and some far longer (a list may hold any length).
            Platform::Bytes digest(i % 7 == 0 ? 3 : i % 13 == 0 ? 120 : 16);
            for (std::size_t b = 0; b < digest.size(); ++b)
                digest[b] = static_cast<std::uint8_t>(i * 31 + b * 7);
            info.Md5 = digest;
        }
        if (i % 5 == 0)
            info.Dependencies.emplace(
                std::vector<Platform::OptionalString>{"Dep/\"x\".bundle", std::nullopt});
        if (i % 11 == 0)
            info.Dependencies.emplace(std::vector<Platform::OptionalString>{});
        full.AssetDict.emplace(0xFFFFFFFFu - i * 2654435761u, std::move(info));
    }
    LoadUtils::FileListInfo empty;
    for (const auto* list : {&full, &empty})
    {
        const fs::path file = dir.Path() / "list.tt";
        TestSupport::WriteBytes(file, FileUtils::EncodeFileContents(
                                          101, LoadUtils::SaveFileListPayload(
                                                   *list, LoadUtils::FileListInfo::EntryOrder::Insertion)));
        const auto decoded = LoadUtils::LoadFileListFromBytes(TestSupport::ReadBytes(file));
        ASSERT_TRUE(decoded);
        const Result shown = RunTool("appbridge-inspect", {"filelist", file.string()}, dir.Path());
        ASSERT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.out, LibraryRendering(*decoded));
    }
}

// Stored files are checked on several threads; the lines come out in the order of the keys,
// the same at any thread count, and each fault is found whichever thread reads its file.
TEST_F(PackedStore, VerifyPrintsTheSameLinesAtAnyThreadCount)
{
    AddManyResources();
    ASSERT_EQ(Pack(out).status, 0);
    const fs::path files = out / "files";
    TestSupport::WriteText(files / StoredName("many/7.txt"), "changed");
    fs::remove(files / StoredName("many/123.txt"));
    fs::remove(files / StoredName("many/399.txt"));
    fs::remove(files / StoredName("many/398.txt"));
    fs::create_directory(files / StoredName("many/398.txt")); // no regular file: missing
    const fs::path damagedBundle = files / StoredName("many/100.bundle");
    Platform::Bytes bundle = TestSupport::ReadBytes(damagedBundle);
    bundle.resize(bundle.size() - 2);
    TestSupport::WriteBytes(damagedBundle, bundle);

    const Result one = Inspect({"verify", "--jobs", "1", out.string()});
    EXPECT_EQ(one.status, 1);
    EXPECT_THAT(one.out, testing::HasSubstr(StoredName("many/7.txt") + ": MD5 "));
    EXPECT_THAT(one.out, testing::HasSubstr(StoredName("many/123.txt") + ": missing"));
    EXPECT_THAT(one.out, testing::HasSubstr(StoredName("many/398.txt") + ": missing"));
    EXPECT_THAT(one.out, testing::HasSubstr(StoredName("many/399.txt") + ": missing"));
    EXPECT_THAT(one.out, testing::HasSubstr(StoredName("many/100.bundle") +
                                            ": an asset bundle that the engine refuses"));
    for (const char* jobs : {"2", "5", "16", "0"})
    {
        const Result many = Inspect({"verify", "-j", jobs, out.string()});
        EXPECT_EQ(many.status, 1) << jobs;
        EXPECT_EQ(many.out, one.out) << jobs;
    }
}

TEST_F(PackedStore, WrongSeedIsNamedAsSuch)
{
    ASSERT_EQ(Pack(out).status, 0);
    const Result shown = Inspect({"filelist", "--seed", "2", (out / "files" / "1400649656.tt").string()});
    EXPECT_EQ(shown.status, 1);
    EXPECT_THAT(shown.err, testing::HasSubstr("does not match the seed"));
    // A wrong seed turns the contents into noise, and the user should read about the seed and not
    // about an error that the noise caused further on.
    EXPECT_THAT(shown.err, testing::Not(testing::HasSubstr("Value cannot be null")));
    const Result verified = Inspect({"verify", "--seed=2", out.string()});
    EXPECT_EQ(verified.status, 1);
    // Verify puts this into its report on stdout, whereas the filelist command above names it on
    // stderr.
    EXPECT_THAT(verified.out, testing::HasSubstr("does not match the seed"));
    EXPECT_THAT(verified.out + verified.err, testing::Not(testing::HasSubstr("Value cannot be null")));
}

// The archive's central directory and local header of one entry, rewritten in place.
void PatchZipEntry(const fs::path& archive, const std::string& name, std::optional<std::uint32_t> crc,
                   std::optional<std::uint32_t> size)
{
    // The archive is changed as raw bytes and its length stays the same, so the offsets stored in
    // it still point to the right places.
    std::string bytes = TestSupport::ReadText(archive);
    auto put = [&](std::size_t at, std::uint32_t value)
    {
        // Zip numbers are little-endian: 0x12345678 is written as 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    std::size_t patched = 0;
    // For each kind of header: its signature, then the offsets of the name, the CRC and the
    // uncompressed size, counted from the signature. The central directory has them at 46, 16 and
    // 24, the local header at 30, 14 and 22.
    for (const auto& [signature, nameAt, crcAt, sizeAt] :
         {std::tuple{std::string("PK\x01\x02", 4), 46, 16, 24},
          std::tuple{std::string("PK\x03\x04", 4), 30, 14, 22}})
        for (std::size_t at = bytes.find(signature); at != std::string::npos;
             at = bytes.find(signature, at + 1))
            if (bytes.compare(at + nameAt, name.size(), name) == 0)
            {
                // Either value may be left out, so a test can falsify one field and keep the other
                // true.
                if (crc)
                    put(at + crcAt, *crc);
                if (size)
                    put(at + sizeAt, *size);
                ++patched;
            }
    // One central and one local header must have matched. A wrong name would match none and leave
    // the archive intact, and the caller would then be testing nothing. Both headers are changed
    // alike, so the archive does not contradict itself.
    ASSERT_EQ(patched, 2u) << name;
    TestSupport::WriteText(archive, bytes);
}

TEST_F(PackedStore, VerifyRefusesArchiveEntriesThatClaimTooMuchOrFailTheirCrc)
{
    const fs::path archive = dir.Path() / "app.apk";
    ASSERT_EQ(Pack(out, {"--archive", archive.string()}).status, 0);
    const fs::path claims = dir.Path() / "claims.apk", crc = dir.Path() / "crc.apk";
    // Each kind of damage gets its own copy, so that one fault cannot hide the other.
    fs::copy_file(archive, claims);
    fs::copy_file(archive, crc);
    const std::string levels = "assets/files/" + StoredName("config/levels.json");
    // 0xFFFFFFF0 is 4294967280, the number expected in the message below, while the real entry has
    // 22 bytes.
    PatchZipEntry(claims, levels, std::nullopt, 0xFFFFFFF0u);
    PatchZipEntry(crc, levels, 0x12345678u, std::nullopt);

    const Result claimed = Inspect({"verify", claims.string()});
    EXPECT_EQ(claimed.status, 1);
    EXPECT_THAT(claimed.out, testing::HasSubstr(levels + ": unreadable: Cannot read the entry '" + levels +
                                                "': the entry claims 4294967280 bytes"));
    const Result badCrc = Inspect({"verify", crc.string()});
    EXPECT_EQ(badCrc.status, 1);
    EXPECT_THAT(badCrc.out, testing::HasSubstr(levels + ": unreadable"));
    EXPECT_THAT(badCrc.out, testing::HasSubstr("1 fault"));
}

TEST_F(PackedStore, CommandLineConventions)
{
    // This file is never created. The commands that name it below must still end with 2, which
    // shows that bad options are refused before any file is opened.
    const std::string list = (dir.Path() / "l.tt").string();
    for (const std::string tool : {"appbridge-pack", "appbridge-inspect"})
    {
        const Result version = RunTool(tool, {"--version"}, dir.Path());
        EXPECT_EQ(version.status, 0) << tool;
        // The pattern has to match the whole output: the tool's name, three numbers with dots
        // between them and one newline, with nothing before or after.
        EXPECT_THAT(version.out, testing::MatchesRegex(tool + " [0-9]+\\.[0-9]+\\.[0-9]+\n")) << tool;
        const Result help = RunTool(tool, {"-h"}, dir.Path());
        EXPECT_EQ(help.status, 0) << tool;
        EXPECT_THAT(help.out, testing::HasSubstr("-h,--help")) << tool;
        EXPECT_THAT(help.out, testing::HasSubstr("--version")) << tool;
    }
    // --name=value and --name value alike.
    ASSERT_EQ(Pack(out, {"--default-seed=1", "--bundle-seed", "2", "--hot-code-seed=3"}).status, 0);
    EXPECT_EQ(Inspect({"filelist", "--seed=1", (out / "files" / "1400649656.tt").string()}).status, 0);
    // Missing positionals are named; options a command does not take are refused.
    const Result missing = RunTool("appbridge-pack", {manifest.string(), source.string()}, dir.Path());
    EXPECT_EQ(missing.status, 2);
    EXPECT_THAT(missing.err, testing::HasSubstr("OUTPUT_DIR is required"));
    const Result hashed = Inspect({"hash", "--seed", "1", "x"});
    EXPECT_EQ(hashed.status, 2);
    // The path "x" could have been hashed, but a refused option stops the command before it prints
    // any result.
    EXPECT_EQ(hashed.out, "");
    EXPECT_THAT(hashed.err, testing::HasSubstr("--seed"));
    // After "--" nothing is read as an option, so "--seed" is a path to hash here. Compute gives
    // the signed value for the second column.
    EXPECT_EQ(Inspect({"hash", "--", "--seed"}).out,
              StoredName("--seed") + "\t" + std::to_string(StringHash::Compute("--seed")) + "\n");
    EXPECT_EQ(Inspect({"verify", "--extract", "1", out.string()}).status, 2);
    // A value that cannot be read counts as a command line error too: "x" is no number, and the
    // range in the next check uses "-" where ":" is expected.
    EXPECT_EQ(Inspect({"filelist", "--seed", "x", list}).status, 2);
    EXPECT_EQ(Inspect({"decode", "--seed", "1", "--versions", "1-2", list, list}).status, 2);
}

// The three tools word a wrong command line the same way, and name what was wrong.
TEST(ToolCommandLines, UsageErrorsReadTheSameInEveryToolAndNameWhatWasWrong)
{
    TestSupport::TempDir dir;
    struct Case
    {
        std::string tool;
        std::vector<std::string> args;
        std::string command; // as the message names it
        std::string message;
    };
    const std::string commands =
        "hash, encode, decode, filelist, verify, bundle, code, trace, update or trust";
    const Case cases[] = {
        {"appbridge-inspect",
         {"bogus"},
         "appbridge-inspect",
         "unknown command 'bogus' (the commands are " + commands + ")"},
        {"appbridge-inspect",
         {"--seed=1", "bogus", "x"},
         "appbridge-inspect",
         "unknown command 'bogus' (the commands are " + commands + ")"},
        {"appbridge-inspect", {}, "appbridge-inspect", "a command is required: " + commands},
        {"appbridge-inspect", {"hash", "--bogus", "x"}, "appbridge-inspect hash", "unknown option '--bogus'"},
        {"appbridge-inspect",
         {"filelist", "a", "b"},
         "appbridge-inspect filelist",
         "unexpected argument 'b'"},
        {"appbridge-keys", {}, "appbridge-keys", "a command is required: new-key, root, keys, sign or merge"},
        {"appbridge-keys", {"sign", "doc.json"}, "appbridge-keys sign", "--key is required"},
        {"appbridge-pack", {"--bogus", "a", "b", "c"}, "appbridge-pack", "unknown option '--bogus'"},
        {"appbridge-pack", {"a", "b", "c", "d"}, "appbridge-pack", "unexpected argument 'd'"},
        {"appbridge-host", {"--bogus"}, "appbridge-host", "unknown option '--bogus'"},
        {"appbridge-host", {"--frames"}, "appbridge-host", "--frames needs a value"},
        {"appbridge-host",
         {"--frames", "x"},
         "appbridge-host",
         "--frames needs a whole number of zero or more, not 'x'"},
    };
    for (const Case& c : cases)
    {
        const Result run = RunTool(c.tool, c.args, dir.Path());
        SCOPED_TRACE(c.tool + " " + c.message);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const std::string first = c.command + ": " + c.message + "\n";
        ASSERT_THAT(run.err, testing::StartsWith(first));
        EXPECT_THAT(run.err.substr(first.size()), testing::StartsWith("Usage: " + c.command + " "));
        EXPECT_THAT(run.err, testing::EndsWith("\nRun '" + c.command + " --help' for more.\n"));
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
    }
}

// A folder where a file is expected is named as such.
TEST(InspectProgram, SaysThatAPathIsADirectory)
{
    TestSupport::TempDir dir;
    for (const std::string command : {"filelist", "code", "bundle"})
    {
        const Result run = RunTool("appbridge-inspect", {command, dir.String()}, dir.Path());
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_THAT(run.err, testing::HasSubstr(dir.String() + " is a directory, not a file")) << command;
        EXPECT_THAT(run.err, testing::Not(testing::HasSubstr("bad_alloc"))) << command;
    }
}

// The library's info lines reach standard error only with --verbose; its result stays alone on
// standard output either way.
TEST(InspectProgram, ShowsTheLibrarysInfoLinesOnlyWhenVerbose)
{
    TestSupport::TempDir dir;
    const std::string list =
        std::string(APPBRIDGE_BINARY_DIR) + "/sample/StreamingAssets/files/1400649656.tt";
    const Result quiet = RunTool("appbridge-inspect", {"filelist", list}, dir.Path());
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"filelist", "--verbose", list},
                                                 std::vector<std::string>{"--verbose", "filelist", list}})
    {
        const Result verbose = RunTool("appbridge-inspect", args, dir.Path());
        ASSERT_EQ(verbose.status, 0) << verbose.err;
        EXPECT_THAT(verbose.err, testing::HasSubstr("[Info] FileListInfo.Load -> AssetCount: "));
        EXPECT_EQ(verbose.out, quiet.out);
    }
}

// The resident layer loads what the packer wrote, from a directory and from an app package.
class PackedStoreLoad : public TestSupport::EngineFixture
{
protected:
    // The application info is shared by the whole process. The constructor keeps a copy before a
    // test replaces it, and the destructor puts it back, so later tests do not see the Android
    // settings.
    PackedStoreLoad() : m_Saved(Platform::Application::Info()) { FileUtils::Initialize(); }
    ~PackedStoreLoad() override { Platform::Application::SetInfo(m_Saved); }

    static void SetAssetRoot(const std::string& root) { TestSupport::SetPackagedAssetRoot(root); }

    // Loads the file list from whichever asset root is set and compares it with the manifest of
    // WriteSourceTree. It can run again after the root changes. Its ASSERT checks end only this
    // method, and the calling test carries on.
    void CheckLoaded()
    {
        LoadUtils::LoadAssetFileList();
        ASSERT_TRUE(LoadUtils::AssetIsInit());
        EXPECT_EQ(LoadUtils::PackageVersion(), "1.4.2");
        EXPECT_EQ(LoadUtils::ResourceVersion(), 12);
        EXPECT_EQ(LoadUtils::FileList()->HotDllList, (LoadUtils::StringArray{{"hotfix/Game.dll.bytes"}}));
        const auto* dependencies =
            LoadUtils::GetAllDependencies(StringHash::ComputeUnsigned("bundles/ui/main.bundle"));
        ASSERT_NE(dependencies, nullptr);
        // The loader hands back the dependency in the manifest's spelling, although the bundle is
        // looked up by the hash of its normalised path.
        EXPECT_EQ(*dependencies, (std::vector<Platform::OptionalString>{"Bundles/Common.bundle"}));
        const auto* levels = LoadUtils::GetAssetInfo(StringHash::ComputeUnsigned("config/levels.json"));
        ASSERT_NE(levels, nullptr);
        // The size of the levels.json that WriteSourceTree writes. Plain data is stored unchanged,
        // so source size and stored size are equal.
        EXPECT_EQ(levels->FileSize, 22);
    }

    void StartAndroid(const std::string& assetRoot)
    {
        Platform::ApplicationInfo info;
        info.Platform = Platform::RuntimePlatform::Android;
        // Always the packed folder, whichever asset root is passed in. The persistent data folder
        // is a separate one beside it.
        info.StreamingAssetsPath = (store.Path() / "out").string();
        info.PersistentDataPath = (store.Path() / "data").string();
        Platform::Application::SetInfo(info);
        // Application info and asset root are both in place before the component is created and
        // the first frame runs, so that start-up already sees the packed store.
        SetAssetRoot(assetRoot);
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Frame();
    }

    Result RunPack(const std::vector<std::string>& args)
    {
        return RunTool("appbridge-pack", args, store.Path());
    }

    // Declared before the bridge and therefore destroyed after it, so the folder is still there
    // when this reference to the component is released.
    TestSupport::TempDir store;
    std::shared_ptr<AppBridge> bridge;

private:
    Platform::ApplicationInfo m_Saved;
};

TEST_F(PackedStoreLoad, LoadAssetFileListFromPackedDirectoryAndArchive)
{
    WriteSourceTree(store.Path() / "src", store.Path() / "store.json");
    ASSERT_EQ(RunPack({"--quiet", "--signing-key", (store.Path() / "signing.pem").string(), "--archive",
                       (store.Path() / "app.apk").string(), (store.Path() / "store.json").string(),
                       (store.Path() / "src").string(), (store.Path() / "out").string()})
                  .status,
              0);
    StartAndroid((store.Path() / "out").string());
    CheckLoaded();
    // The same process now reads the package instead of the folder. Equal results show that the
    // loader does not depend on how the store is delivered.
    SetAssetRoot((store.Path() / "app.apk").string());
    CheckLoaded();
    // The destructor restores only the application info, so the asset root is reset here.
    // Otherwise it would still name an archive in a deleted temporary folder.
    SetAssetRoot("");
}
} // namespace

namespace
{
// The worked example of doc/ResourceStore.md (its bytes also seed the fuzz corpus): encoding
// its payload gives its file, and the inspector shows it as the page says.
TEST(StoreFormatExample, PayloadEncodesToTheDocumentedFileAndShowsAsDocumented)
{
    const fs::path corpus = fs::path(APPBRIDGE_SOURCE_DIR) / "fuzz/corpus/LoadFileListFromBytes";
    FileUtils::Initialize();
    const Platform::Bytes payload = TestSupport::ReadBytes(corpus / "example-payload.bin");
    // The comparison is byte for byte, so a change to the encoding or to the default seed shows
    // here, and the example files and the page then have to change with it.
    EXPECT_EQ(FileUtils::EncodeFileContents(101, payload), TestSupport::ReadBytes(corpus / "example.tt"));

    TestSupport::TempDir dir;
    const Result shown =
        RunTool("appbridge-inspect", {"filelist", (corpus / "example.tt").string()}, dir.Path());
    ASSERT_EQ(shown.status, 0) << shown.err;
    const std::string doc = TestSupport::ReadText(fs::path(APPBRIDGE_SOURCE_DIR) / "doc/ResourceStore.md");
    // The tool's output has to stand in the page word for word as a JSON block, spacing included.
    // A change in how the inspector formats its JSON therefore means updating the page as well.
    EXPECT_NE(doc.find("```json\n" + shown.out + "```"), std::string::npos) << shown.out;
}
} // namespace
