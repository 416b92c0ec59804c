// appbridge-pack --base: the update folder from one store version to the next, its report,
// its signature, and the refusals that leave the store alone.
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <chrono>
#include <gmock/gmock.h>
#include <set>

namespace
{
namespace fs = std::filesystem;

// The packer stores files under hashed names, so the list is looked up by its hashed name. The
// signature and the delta index have this same name with a suffix appended, which is how the tests
// below find them.
const std::string kListName = StringHash::HashedFileName("filelist.json");

// Builds the manifest by joining strings, without escaping, so a path must hold no quote or
// backslash. Manifest(2, {"a.txt"}) gives {"PackageVersion": "1.0", "ResourceVersion": 2,
// "Resources": [{"Path": "a.txt"}]}.
std::string Manifest(int version, const std::vector<std::string>& resources)
{
    std::string text = "{\"PackageVersion\": \"1.0\", \"ResourceVersion\": " + std::to_string(version) +
                       ", \"Resources\": [";
    // The separator goes before each entry but the first, so one path gives no stray comma and an
    // empty list gives a valid empty array.
    for (std::size_t i = 0; i < resources.size(); ++i)
        text += (i ? ", " : "") + std::string("{\"Path\": \"") + resources[i] + "\"}";
    return text + "]}";
}

// Runs the real packer as a child process in a temporary folder of its own, with a fresh key pair
// for each test. A test packs a base with Pack, packs again with UpdateOptions, then reads the
// resulting folders directly.
class PackUpdate : public testing::Test
{
public:
    // Writes both halves of the key pair as PEM files for the command lines, but does not make the
    // key trusted. A signature therefore fails to verify in this process until a test calls Trust.
    PackUpdate()
    {
        FileUtils::Initialize();
        const auto keys = Platform::CodeSigning::GenerateKeyPair();
        TestSupport::WriteText(key, keys.PrivateKeyPem);
        TestSupport::WriteText(publicKey, keys.PublicKeyPem);
        // The raw public key is kept beside its PEM file because SetKeys takes the key itself, not
        // a path.
        m_Public = keys.PublicKey;
    }
    // The trusted keys are static state of the test process. Without this reset, a key trusted by
    // one test would still be trusted in the next.
    ~PackUpdate() override { Platform::TrustedCodeKeys::ResetToDefaults(); }

    // Packs `files` (path -> content) at `version` into `out`, with `extra` options.
    TestSupport::ProgramResult Pack(const fs::path& out, int version,
                                    const std::map<std::string, std::string>& files,
                                    std::vector<std::string> extra = {})
    {
        // The source folder is shared by the Pack calls of a test, so it is emptied first.
        // Otherwise gone.txt from version 1 would still lie there while version 2 is packed.
        fs::remove_all(source);
        std::vector<std::string> paths;
        // The map yields its paths in sorted order, so the manifest lists them in the same order
        // on every call with the same files.
        for (const auto& [path, content] : files)
        {
            TestSupport::WriteText(source / path, content);
            paths.push_back(path);
        }
        TestSupport::WriteText(manifest, Manifest(version, paths));
        // Options come first, then the three positional arguments: manifest, source folder, output
        // folder. The child's status and output are returned unchecked, because several tests
        // expect a failure.
        std::vector<std::string> args{"--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {manifest.string(), source.string(), out.string()});
        return TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-pack"), args, dir.Path());
    }
    // The least an update needs: the base store and the private key to sign with. It returns a new
    // vector, so a test can append further options to its own copy.
    std::vector<std::string> UpdateOptions(const fs::path& base) const
    {
        return {"--base", base.string(), "--signing-key", key.string()};
    }
    // Affects this process alone. The packer and the inspector run as children and get their keys
    // on the command line.
    void Trust() const { Platform::TrustedCodeKeys::SetKeys({m_Public}); }

    // Must stay declared before the paths below: members are initialised in declaration order, and
    // their initialisers call dir.Path(). These members are public because the option functions of
    // the refusal cases read them from outside the class.
    TestSupport::TempDir dir;
    fs::path source = dir.Path() / "src";
    fs::path manifest = dir.Path() / "store.json";
    fs::path key = dir.Path() / "key.pem";
    fs::path publicKey = dir.Path() / "public.pem";
    fs::path v1 = dir.Path() / "v1";
    fs::path v2 = dir.Path() / "v2";

private:
    // Filled in by the constructor and handed over by Trust.
    Platform::TrustedCodeKeys::PublicKey m_Public{};
};

// Together with kVersion2 this covers the four things that can happen to a file: same.txt stays,
// changed.txt gets new content, gone.txt is dropped and added.txt appears.
const std::map<std::string, std::string> kVersion1 = {
    {"same.txt", "unchanged"}, {"changed.txt", "old text"}, {"gone.txt", "removed in 2"}};
const std::map<std::string, std::string> kVersion2 = {
    {"same.txt", "unchanged"}, {"changed.txt", "new, longer text"}, {"added.txt", "new in 2"}};

TEST_F(PackUpdate, HoldsTheNewAndChangedFilesAndTheSignedList)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    const auto packed = Pack(v2, 2, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    const std::string sig = kListName + std::string(UpdateSignature::kSignatureSuffix);
    const fs::path update = v2 / "update";
    // The exact set of names matters: same.txt is left out because the base has it, and there is
    // no delta index because these files are too small for a delta to pay off.
    EXPECT_THAT(TestSupport::SortedFileNames(update),
                testing::UnorderedElementsAre(StringHash::HashedFileName("changed.txt"),
                                              StringHash::HashedFileName("added.txt"), kListName, sig));
    EXPECT_EQ(TestSupport::ReadText(update / StringHash::HashedFileName("added.txt")), "new in 2");
    const auto list = TestSupport::ReadBytes(update / kListName);
    // The list in the update folder must be byte for byte the one in the new store, since the
    // signature covers those bytes.
    EXPECT_EQ(list, TestSupport::ReadBytes(v2 / "files" / kListName));
    // The two files count at their plain size: "new, longer text" is 16 bytes and "new in 2" is 8.
    // The list and its signature are downloaded too, so they are part of the sum.
    const std::uint64_t bytes = 16 + 8 + list.size() + fs::file_size(update / sig);
    EXPECT_THAT(packed.Out, testing::HasSubstr("update 1 -> 2 in " + update.string() +
                                               ": 1 added, 1 changed, 1 removed, " + std::to_string(bytes) +
                                               " bytes to download"));

    // The signature holds for the trusted key, and for these bytes only.
    std::string why;
    // The same call succeeds after Trust below, so the missing trust is what makes it fail here,
    // not the signature.
    EXPECT_FALSE(UpdateSignature::Verify(list, TestSupport::ReadBytes(update / sig), why))
        << "no key trusted yet";
    Trust();
    EXPECT_TRUE(UpdateSignature::Verify(list, TestSupport::ReadBytes(update / sig), why)) << why;
    auto tampered = list;
    // Flips a single bit of the last byte, the smallest change that can be made to the list.
    tampered.back() ^= 1;
    EXPECT_FALSE(UpdateSignature::Verify(tampered, TestSupport::ReadBytes(update / sig), why));
}

// Base and output are the same folder here, so the packer has to read the old store before it
// replaces it.
TEST_F(PackUpdate, BuildsInPlaceOverTheBaseAndReplacesAnEarlierUpdate)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    // Planted in the default update folder. If the packer merely added to that folder, this file
    // would survive and be shipped with the new update.
    TestSupport::WriteText(v1 / "update" / "stale.tt", "from an earlier update");
    const auto packed = Pack(v1, 2, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_FALSE(fs::exists(v1 / "update" / "stale.tt"));
    EXPECT_TRUE(fs::exists(v1 / "update" / StringHash::HashedFileName("added.txt")));
    // Reading the version back from the stored list shows that the store itself moved on to 2, not
    // just its update folder.
    EXPECT_EQ(
        LoadUtils::LoadFileListFromBytes(TestSupport::ReadBytes(v1 / "files" / kListName))->ResourceVersion,
        2);
}

// The update is built before the new store is moved into place: when building it fails, the
// base (here the very output) is whole and the same update can be built again.
TEST_F(PackUpdate, AFailedUpdateLeavesTheBaseInPlaceForARerun)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    // Content and names are both recorded: the list's bytes would show a replaced list, the names
    // would show files added to or lost from the store.
    const auto listBefore = TestSupport::ReadBytes(v1 / "files" / kListName);
    const auto namesBefore = TestSupport::SortedFileNames(v1 / "files");
    // A regular file cannot have children, so creating blocker/update below it has to fail. This
    // makes the build of the update fail after the options themselves were accepted.
    TestSupport::WriteText(dir.Path() / "blocker", "a file where the update's folder would go");
    auto options = UpdateOptions(v1);
    options.insert(options.end(), {"--update-dir", (dir.Path() / "blocker" / "update").string()});
    const auto failed = Pack(v1, 2, kVersion2, options);
    EXPECT_EQ(failed.Status, 1);
    EXPECT_THAT(failed.Err, testing::HasSubstr("appbridge-pack:"));
    EXPECT_EQ(TestSupport::ReadBytes(v1 / "files" / kListName), listBefore);
    EXPECT_EQ(TestSupport::SortedFileNames(v1 / "files"), namesBefore);
    // changed.txt has the same stored name in both versions, so comparing names would not reveal
    // an overwrite; its content has to be read.
    EXPECT_EQ(TestSupport::ReadText(v1 / "files" / StringHash::HashedFileName("changed.txt")), "old text");
    EXPECT_FALSE(fs::exists(v1 / "update"));
    // The first pack had no base and so made no update folder. The store folder must again hold
    // nothing but "files", which also rules out leftover working folders.
    EXPECT_EQ(TestSupport::SortedFileNames(v1), (std::vector<std::string>{"files"})) << "nothing left beside";

    // Without --update-dir the update goes to the default place inside the output, where nothing
    // is in the way.
    const auto rerun = Pack(v1, 2, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(rerun.Status, 0) << rerun.Err;
    EXPECT_THAT(rerun.Out, testing::HasSubstr("update 1 -> 2"));
    EXPECT_EQ(TestSupport::ReadText(v1 / "update" / StringHash::HashedFileName("changed.txt")),
              "new, longer text");
}

// The output already holds the new version (packed without a base): what it holds of the base's
// is kept there, and each file that differs from the base is written again for the update.
TEST_F(PackUpdate, AnUpdateFromAnotherBaseHoldsItsChangesWhereTheOutputKeepsThem)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    ASSERT_EQ(Pack(v2, 2, kVersion2).Status, 0);
    // Three stores meet here: the base is at version 1, the output holds version 2, and version 3
    // is packed with the same files as version 2.
    const auto packed = Pack(v2, 3, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    // The one kept file is same.txt, the single file equal in base and output. The output already
    // holds changed.txt and added.txt as well, but these differ from the base and so are not
    // counted.
    EXPECT_THAT(packed.Out, testing::HasSubstr("(1 file kept as the store there held them)"));
    // The update starts from the version of the base given, not from the version 2 that the output
    // held.
    EXPECT_THAT(packed.Out, testing::HasSubstr("update 1 -> 3"));
    EXPECT_EQ(TestSupport::ReadText(v2 / "update" / StringHash::HashedFileName("changed.txt")),
              "new, longer text");
    EXPECT_EQ(TestSupport::ReadText(v2 / "update" / StringHash::HashedFileName("added.txt")), "new in 2");
    EXPECT_FALSE(fs::exists(v2 / "update" / StringHash::HashedFileName("same.txt")));
}

// One row of the refusal table: the options to pack with, and the exit status and error text they
// must lead to.
struct Refusal
{
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    std::string Name;
    // The ResourceVersion of the second pack; the base is packed at 5.
    int Version;
    // A function rather than a list, because the table is built before any fixture exists and the
    // paths depend on the fixture's temporary folder.
    std::function<std::vector<std::string>(const PackUpdate&)> Options;
    // In this table 2 stands for options that do not go together, and 1 for a refusal that depends
    // on what the options point to, such as the base's version or the key.
    int Status;
    // Part of the error output, matched as a substring.
    std::string Message;
};

// TEST_P needs a fixture with a parameter. Adding it in a subclass lets the plain TEST_F tests
// keep using PackUpdate without one.
class PackUpdateRefusal : public PackUpdate, public testing::WithParamInterface<Refusal>
{
};

// Each refusal leaves the new store unwritten (v2 does not appear).
TEST_P(PackUpdateRefusal, LeavesTheStoreAlone)
{
    // The base is at 5 so that there is room below it: 4 and 5 must be refused as not higher,
    // while 6 is a valid step and leaves the case's own options as the reason to refuse.
    ASSERT_EQ(Pack(v1, 5, kVersion1).Status, 0);
    const auto packed = Pack(v2, GetParam().Version, kVersion2, GetParam().Options(*this));
    EXPECT_EQ(packed.Status, GetParam().Status);
    EXPECT_THAT(packed.Err, testing::HasSubstr(GetParam().Message));
    EXPECT_FALSE(fs::exists(v2));
}

// The lambda at the end names the cases after Refusal::Name instead of by index, so a failure
// shows which refusal broke.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackUpdateRefusal,
    testing::Values(Refusal{"SameVersion", 5, [](const PackUpdate& t) { return t.UpdateOptions(t.v1); }, 1,
                            "the ResourceVersion 5 is not higher than the base's 5"},
                    Refusal{"LowerVersion", 4, [](const PackUpdate& t) { return t.UpdateOptions(t.v1); }, 1,
                            "the ResourceVersion 4 is not higher than the base's 5"},
                    Refusal{"NoSigningKey", 6,
                            [](const PackUpdate& t) {
                                // Spelled out instead of calling UpdateOptions, which would add
                                // the signing key whose absence is the point.
                                return std::vector<std::string>{"--base", t.v1.string()};
                            },
                            2, "--base needs --signing-key"},
                    Refusal{"PublicKeyGiven", 6,
                            [](const PackUpdate& t) {
                                // public.pem exists and is a well-formed key file, so this case is
                                // about the kind of key, not about a missing file. The message is
                                // matched by the program's prefix alone.
                                return std::vector<std::string>{"--base", t.v1.string(), "--signing-key",
                                                                t.publicKey.string()};
                            },
                            1, "appbridge-pack:"},
                    Refusal{"BaseWithoutStore", 6,
                            [](const PackUpdate& t) { return t.UpdateOptions(t.dir.Path() / "none"); }, 1,
                            "the base store has no file list"},
                    Refusal{
                        "UpdateFolderWithoutBase", 6,
                        [](const PackUpdate& t) {
                            // The folder "u" does not need to exist: the option is refused for
                            // lacking --base.
                            return std::vector<std::string>{"--update-dir", (t.dir.Path() / "u").string()};
                        },
                        2, "--update-dir needs --base"},
                    Refusal{"ListExpiryWithoutBase", 6,
                            [](const PackUpdate&) {
                                return std::vector<std::string>{"--list-expires", "30d"};
                            },
                            2, "--list-expires needs --base"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.Name; });
} // namespace

namespace
{
// A file of `lines` lines that differ, with line `edited` (if any) changed: an asset edited in
// one place.
std::string Lines(int lines, int edited = -1, const std::string& edit = "edited")
{
    std::string text;
    std::uint32_t x = 12345;
    for (int i = 0; i < lines; ++i)
    {
        // Unsigned arithmetic wraps at 32 bits, which is well defined and the same on every
        // platform. The step is taken for the edited line too; skipping it would shift the numbers
        // of the lines after it.
        x = x * 1103515245u + 12345u;
        text += (i == edited ? edit : std::to_string(x)) + " line " + std::to_string(i) + "\n";
    }
    return text;
}

// Reads the delta index that lies beside the list in an update folder. It is for updates expected
// to have one; where no delta was worth offering, the file does not exist.
DeltaIndex ReadIndex(const fs::path& update)
{
    return DeltaIndex::Decode(
        TestSupport::ReadBytes(update / (kListName + std::string(DeltaIndex::kSuffix))));
}

TEST_F(PackUpdate, WritesSignedDeltasFromTheBaseWhereTheyAreSmaller)
{
    // One file is large with a single line edited, so a delta saves nearly all of it. The other is
    // three bytes long, where a delta could save nothing.
    ASSERT_EQ(Pack(v1, 1, {{"big.txt", Lines(5000)}, {"small.txt", "old"}}).Status, 0);
    const auto packed =
        Pack(v2, 2, {{"big.txt", Lines(5000, 2500)}, {"small.txt", "new"}}, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    const fs::path update = v2 / "update";
    const std::string big = StringHash::HashedFileName("big.txt");
    const auto oldBig = TestSupport::ReadBytes(v1 / "files" / big);
    const auto newBig = TestSupport::ReadBytes(v2 / "files" / big);

    // The index is signed like the list, and names one delta: the big file's (the small one's
    // would not be smaller; nor would the list's).
    const std::string indexName = kListName + std::string(DeltaIndex::kSuffix);
    // The index is verified as raw bytes before it is decoded, because the signature covers the
    // file as stored.
    const auto indexFile = TestSupport::ReadBytes(update / indexName);
    Trust();
    std::string why;
    EXPECT_TRUE(UpdateSignature::Verify(
        indexFile,
        TestSupport::ReadBytes(update / (indexName + std::string(UpdateSignature::kSignatureSuffix))), why))
        << why;
    const DeltaIndex index = ReadIndex(update);
    EXPECT_EQ(index.Version, 2);
    // Ties the index to one particular list: the digest is that of the list in the new store.
    EXPECT_EQ(index.ListMd5, Platform::Md5::Of(TestSupport::ReadBytes(v2 / "files" / kListName)));
    // An ASSERT, so that the test stops here instead of reading Files[0] from an empty vector.
    ASSERT_EQ(index.Files.size(), 1u);
    const DeltaIndex::FileDelta& delta = index.Files[0];
    // From and To are digests of the stored content. A delta thus names the exact bytes it starts
    // from and those it leads to, and its own file name is derived from the two.
    EXPECT_EQ(delta.From, Platform::Md5::Of(oldBig));
    EXPECT_EQ(delta.To, Platform::Md5::Of(newBig));
    EXPECT_EQ(delta.ToSize, newBig.size());
    const auto deltaFile = TestSupport::ReadBytes(update / DeltaIndex::FileDeltaName(delta.From, delta.To));
    EXPECT_EQ(deltaFile.size(), delta.Size);
    EXPECT_EQ(Platform::Md5::Of(deltaFile), delta.Md5);
    // The whole file has 5000 lines, so a delta below 200 bytes shows that the old file really was
    // used as the reference.
    EXPECT_LT(delta.Size, 200u) << "one line changed";
    // It rebuilds the new file from the old one.
    EXPECT_EQ(Platform::ZstdPatch::Apply(oldBig, deltaFile, newBig.size()), newBig);
    // The whole file stays there for players without the base.
    EXPECT_TRUE(fs::exists(update / big));
    EXPECT_THAT(packed.Out, testing::HasSubstr("file deltas and"));
}

// The deltas are made on several threads and each is written as it is made: the update folder
// is the same bytes at every run, and it holds exactly the deltas the index names.
TEST_F(PackUpdate, WritesTheSameDeltasAtEveryRunAndOnlyThoseTheIndexNames)
{
    std::map<std::string, std::string> before, after;
    for (int i = 0; i < 300; ++i)
    {
        // The name is also the first line of the content, which keeps the files distinct. Without
        // it asset1 and asset201 would have the same bytes and the same edit (201 % 200 is 1),
        // hence the same digests and one shared delta name.
        const std::string name = "asset" + std::to_string(i) + ".txt";
        before[name] = name + "\n" + Lines(200);
        // A few unchanged, the rest edited in one line each.
        after[name] = i % 10 == 0 ? before[name] : name + "\n" + Lines(200, i % 200);
    }
    ASSERT_EQ(Pack(v1, 1, before).Status, 0);
    // A second output folder from the same base, so that both runs start out alike and can be
    // compared afterwards.
    const fs::path again = dir.Path() / "again";
    ASSERT_EQ(Pack(v2, 2, after, UpdateOptions(v1)).Status, 0);
    ASSERT_EQ(Pack(again, 2, after, UpdateOptions(v1)).Status, 0);
    const fs::path update = v2 / "update";
    const auto names = TestSupport::SortedFileNames(update);
    // The names are compared first, so the loop below can open each file in both folders.
    ASSERT_EQ(TestSupport::SortedFileNames(again / "update"), names);
    for (const std::string& name : names)
        ASSERT_EQ(TestSupport::ReadBytes(again / "update" / name), TestSupport::ReadBytes(update / name))
            << name;

    const DeltaIndex index = ReadIndex(update);
    // Every tenth file, 0, 10 and so on up to 290, is unchanged. That makes 30 of the 300, which
    // leaves 270 deltas.
    EXPECT_EQ(index.Files.size(), 270u);
    std::set<std::string> named;
    for (const DeltaIndex::FileDelta& delta : index.Files)
    {
        named.insert(DeltaIndex::FileDeltaName(delta.From, delta.To));
        const auto bytes = TestSupport::ReadBytes(update / DeltaIndex::FileDeltaName(delta.From, delta.To));
        EXPECT_EQ(bytes.size(), delta.Size);
        EXPECT_EQ(Platform::Md5::Of(bytes), delta.Md5);
    }
    // Deltas of the list are named from the list's name and the digest they start from. They share
    // the .zd ending, so they must be in the set as well.
    for (const DeltaIndex::ListDelta& delta : index.Lists)
        named.insert(DeltaIndex::ListDeltaName(kListName, delta.FromPayload));
    // With 300 entries the list is long enough for a delta of its own to pay off, unlike the lists
    // of two entries in other tests.
    EXPECT_FALSE(index.Lists.empty());
    std::set<std::string> deltas;
    for (const std::string& name : names)
        if (name.ends_with(".zd"))
            deltas.insert(name);
    // Equality works both ways: a delta file the index does not name fails, and so does a named
    // delta without a file.
    EXPECT_EQ(deltas, named);
}

// A delta worth it on its own but saving less than the index and its signature cost is not
// offered: none is left in the folder, nor an index.
TEST_F(PackUpdate, LeavesNoDeltaWhereTheyAreNotOffered)
{
    // Fourteen lines put the file in the narrow range where a delta helps the file itself but does
    // not cover the fixed cost of an index and its signature.
    ASSERT_EQ(Pack(v1, 1, {{"small.txt", Lines(14)}}).Status, 0);
    const auto packed = Pack(v2, 2, {{"small.txt", Lines(14, 7)}}, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    const std::string stored = StringHash::HashedFileName("small.txt");
    EXPECT_THAT(TestSupport::SortedFileNames(v2 / "update"),
                testing::UnorderedElementsAre(stored, kListName,
                                              kListName + std::string(UpdateSignature::kSignatureSuffix)));
    // It was a delta worth making: smaller than the file by more than its index entry.
    const auto delta = Platform::ZstdPatch::Make(TestSupport::ReadBytes(v1 / "files" / stored),
                                                 TestSupport::ReadBytes(v2 / "files" / stored), 19);
    // This guards the choice of input: if the delta were not worth making, the check above would
    // pass for the wrong reason. For a stored file of 300 bytes the limit is 270, so the delta
    // could have at most 206.
    EXPECT_LE(static_cast<double>(delta.size() + 64),
              0.9 * static_cast<double>(fs::file_size(v2 / "files" / stored)));
}

// Players of an older store are served too: the whole files that differ from it, and deltas
// from its versions of them.
TEST_F(PackUpdate, ServesThePlayersOfEachEarlierStore)
{
    // Three stores in a row at versions 1, 2 and 3. Each has a different line of big.txt edited,
    // so no two of them hold the same big.txt.
    const fs::path v0 = dir.Path() / "v0";
    ASSERT_EQ(Pack(v0, 1, {{"big.txt", Lines(5000, 10)}, {"other.txt", "zero"}}).Status, 0);
    ASSERT_EQ(Pack(v1, 2, {{"big.txt", Lines(5000, 20)}, {"other.txt", "one"}}).Status, 0);
    auto options = UpdateOptions(v1);
    // The main base stays v1; v0 is named in addition to it, not in its place.
    options.insert(options.end(), {"--earlier-base", v0.string()});
    const auto packed = Pack(v2, 3, {{"big.txt", Lines(5000, 30)}, {"other.txt", "one"}}, options);
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    const fs::path update = v2 / "update";
    // "other.txt" is the same as in the base, but a player of v0 needs it.
    EXPECT_TRUE(fs::exists(update / StringHash::HashedFileName("other.txt")));
    const std::string big = StringHash::HashedFileName("big.txt");
    const DeltaIndex index = ReadIndex(update);
    const auto to = Platform::Md5::Of(TestSupport::ReadBytes(v2 / "files" / big));
    // Looks up the deltas by the digest and size of the file they lead to; there should be one
    // from each of the two older stores.
    const auto deltas = index.DeltasTo(to, fs::file_size(v2 / "files" / big));
    ASSERT_EQ(deltas.size(), 2u);
    // A set, since the order in which the two deltas are listed does not matter. The size was
    // asserted above, so both elements exist.
    std::set<DeltaIndex::Digest> from{deltas[0].From, deltas[1].From};
    EXPECT_EQ(from, (std::set{Platform::Md5::Of(TestSupport::ReadBytes(v0 / "files" / big)),
                              Platform::Md5::Of(TestSupport::ReadBytes(v1 / "files" / big))}));
    EXPECT_TRUE(index.Lists.empty()) << "a list of two entries is cheaper whole";
}

TEST_F(PackUpdate, RefusesAnEarlierBaseWithoutBaseOrNotOlder)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    // The options are written out because UpdateOptions would bring along the --base that has to
    // be missing.
    const auto alone = Pack(v2, 2, kVersion2, {"--earlier-base", v1.string()});
    EXPECT_EQ(alone.Status, 2);
    EXPECT_THAT(alone.Err, testing::HasSubstr("--earlier-base needs --base"));
    auto options = UpdateOptions(v1);
    options.insert(options.end(), {"--earlier-base", v1.string()});
    const auto newer = Pack(v1, 1, kVersion2, options);
    EXPECT_EQ(newer.Status, 1);
}
} // namespace

namespace
{
// Whole seconds since the Unix epoch, the unit in which UpdateSignature::Expiry is compared below.
std::int64_t SecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// --list-expires: the list's signature and the delta index's carry the expiry (format 2), and
// still verify; the same input gives the same bytes.
TEST_F(PackUpdate, ListExpiresSignsTheListAndTheDeltaIndexWithTheExpiry)
{
    ASSERT_EQ(Pack(v1, 1, {{"big.txt", Lines(5000)}, {"small.txt", "old"}}).Status, 0);
    const std::map<std::string, std::string> next = {{"big.txt", Lines(5000, 2500)}, {"small.txt", "new"}};
    auto options = UpdateOptions(v1);
    // The time must stay the last element: further down options.back() is overwritten to pack
    // again with another expiry.
    options.insert(options.end(), {"--list-expires", "2030-01-02T03:04:05Z"});
    const auto packed = Pack(v2, 2, next, options);
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    // The error output has to be empty, since an expiry that has passed is reported there even
    // though packing succeeds.
    EXPECT_EQ(packed.Err, "") << "no warning for an expiry to come";
    const fs::path update = v2 / "update";
    const std::string indexName = kListName + std::string(DeltaIndex::kSuffix);
    Trust();
    for (const std::string& signed_ : {kListName, indexName})
    {
        SCOPED_TRACE(signed_);
        const auto signature =
            TestSupport::ReadBytes(update / (signed_ + std::string(UpdateSignature::kSignatureSuffix)));
        // 2030-01-01 begins at second 1893456000. One day (86400) and 3:04:05 (11045) more make
        // 1893553445.
        EXPECT_EQ(UpdateSignature::Expiry(signature), 1893553445) << "2030-01-02T03:04:05Z";
        std::string why;
        EXPECT_TRUE(UpdateSignature::Verify(TestSupport::ReadBytes(update / signed_), signature, why)) << why;
    }

    const fs::path again = dir.Path() / "again";
    // This works because the expiry is a fixed time. With a span the signed time would move with
    // the clock and the bytes could differ between runs.
    ASSERT_EQ(Pack(again, 2, next, options).Status, 0);
    const auto names = TestSupport::SortedFileNames(update);
    ASSERT_EQ(TestSupport::SortedFileNames(again / "update"), names);
    for (const std::string& name : names)
        EXPECT_EQ(TestSupport::ReadBytes(again / "update" / name), TestSupport::ReadBytes(update / name))
            << name;

    // A span counts from the time of packing.
    const std::int64_t before = SecondsNow();
    // Replaces the fixed time with a span; the other options stay as they were.
    options.back() = "30d";
    ASSERT_EQ(Pack(again, 2, next, options).Status, 0);
    // The clock is read on both sides of the run, since the moment the packer takes as "now" lies
    // somewhere between. The expiry must fall in that window, moved on by 30 * 86400 = 2592000
    // seconds.
    const std::int64_t after = SecondsNow();
    const auto expiry = UpdateSignature::Expiry(TestSupport::ReadBytes(
        again / "update" / (kListName + std::string(UpdateSignature::kSignatureSuffix))));
    // Checked before it is dereferenced, as a signature without an expiry would give an empty
    // result.
    ASSERT_TRUE(expiry);
    EXPECT_GE(*expiry, before + 30 * 86400);
    EXPECT_LE(*expiry, after + 30 * 86400);

    // One that has passed is written (players refuse it), with a warning.
    options.back() = "2001-01-01T00:00:00Z";
    const auto passed = Pack(again, 2, next, options);
    ASSERT_EQ(passed.Status, 0) << passed.Err;
    EXPECT_THAT(passed.Err, testing::HasSubstr("warning: --list-expires 2001-01-01T00:00:00Z has passed"));
    EXPECT_EQ(UpdateSignature::Expiry(TestSupport::ReadBytes(
                  again / "update" / (kListName + std::string(UpdateSignature::kSignatureSuffix)))),
              978307200);
}

// What --list-expires refuses, before anything is written.
TEST_F(PackUpdate, ListExpiresRefusesWhatIsNoUtcTimeOrSpan)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    // The first ten values are malformed spans: a span needs a positive whole number directly
    // followed by a known unit. 99999999999999999 days would also overflow a 64-bit count of
    // seconds. The rest miss the exact time format or name a moment that does not exist, such as
    // 30 February, month 13, hour 24 or second 60.
    for (const char* value : {"",
                              "30",
                              "30x",
                              "d",
                              "0d",
                              "-1d",
                              "+1d",
                              "1.5d",
                              "30 d",
                              "99999999999999999d",
                              "2030-01-02",
                              "2030-01-02 03:04:05Z",
                              "2030-01-02T03:04:05",
                              "2030-01-02T03:04:05+01:00",
                              "2030-01-02T03:04Z",
                              "2030-02-30T00:00:00Z",
                              "2030-13-01T00:00:00Z",
                              "2030-01-02T24:00:00Z",
                              "2030-01-02T23:59:60Z",
                              "2030-1-02T03:04:05Z",
                              "2030-01-02t03:04:05z"})
    {
        SCOPED_TRACE(value);
        auto options = UpdateOptions(v1);
        options.insert(options.end(), {"--list-expires", value});
        // The output folder is the same for every value. That works because each one is refused
        // before v2 is created, as the last check in the loop confirms.
        const auto packed = Pack(v2, 2, kVersion2, options);
        EXPECT_EQ(packed.Status, 2);
        // The message quotes the value as given, so even the empty one shows up, as a pair of
        // quotes.
        EXPECT_THAT(packed.Err, testing::HasSubstr("--list-expires takes a UTC time such as "
                                                   "2027-02-01T00:00:00Z or a span from now such as 30d "
                                                   "or 12h, not \"" +
                                                   std::string(value) + "\""));
        EXPECT_FALSE(fs::exists(v2));
    }
    // The edges that are times: the last second of a leap day, and a month's first.
    for (const auto& [value, seconds] : std::vector<std::pair<std::string, std::int64_t>>{
             {"2028-02-29T23:59:59Z", 1835481599}, {"2031-06-01T00:00:00Z", 1938038400}})
    {
        SCOPED_TRACE(value);
        auto options = UpdateOptions(v1);
        options.insert(options.end(), {"--list-expires", value});
        ASSERT_EQ(Pack(v2, 2, kVersion2, options).Status, 0);
        EXPECT_EQ(UpdateSignature::Expiry(TestSupport::ReadBytes(
                      v2 / "update" / (kListName + std::string(UpdateSignature::kSignatureSuffix)))),
                  seconds);
        // Removed so that the next value is packed into a new folder and its signature cannot be
        // one left by the value before.
        fs::remove_all(v2);
    }
}
} // namespace

namespace
{
// appbridge-inspect update shows what the packer wrote, and the same bytes to download.
TEST_F(PackUpdate, InspectShowsTheDeltasAndTheBytesToDownloadFromAStore)
{
    ASSERT_EQ(Pack(v1, 1, {{"big.txt", Lines(5000)}, {"small.txt", "old"}}).Status, 0);
    const auto packed =
        Pack(v2, 2, {{"big.txt", Lines(5000, 2500)}, {"small.txt", "new"}}, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    // Cuts the packer's summary right after "0 removed, ", which is 11 characters long, so the
    // text starts with the byte count. The count is taken up to the next space further down.
    const std::string bytes = packed.Out.substr(packed.Out.find("0 removed, ") + 11);
    const fs::path update = v2 / "update";
    const auto inspect = [&](std::vector<std::string> args)
    { return TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"), args, dir.Path()); };
    // The inspector is a separate process and does not see the keys set by Trust, so it gets the
    // public key as a PEM file.
    const auto shown =
        inspect({"update", update.string(), "--from", v1.string(), "--trusted-code-key", publicKey.string()});
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_THAT(shown.Out, testing::HasSubstr("version 2 (package version 1.0), 2 entries"));
    EXPECT_THAT(shown.Out, testing::HasSubstr("delta index: 1 file deltas, 0 list deltas"));
    EXPECT_THAT(shown.Out, testing::HasSubstr("signature verified\n"));
    // The expected digests and size come from the decoded index, so the inspector's text is
    // checked against what the packer stored.
    const DeltaIndex index = ReadIndex(update);
    EXPECT_THAT(shown.Out, testing::HasSubstr(FileUtils::Md5BytesToString(index.Files[0].To) + " (" +
                                              std::to_string(index.Files[0].ToSize) + " bytes) from " +
                                              FileUtils::Md5BytesToString(index.Files[0].From)));
    // Both files differ from the base: big.txt is fetched as a delta and small.txt whole.
    EXPECT_THAT(shown.Out, testing::HasSubstr("from version 1: 2 files to fetch (1 as deltas)"));
    EXPECT_THAT(shown.Out,
                testing::HasSubstr(bytes.substr(0, bytes.find(' ')) + " bytes to download in all"));

    // An index whose signature does not hold is shown as refused.
    const fs::path indexPath = update / (kListName + std::string(DeltaIndex::kSuffix));
    auto tampered = TestSupport::ReadBytes(indexPath);
    // One flipped bit changes the index while its signature file stays as it was, so the two no
    // longer belong together.
    tampered[6] ^= 1;
    TestSupport::WriteBytes(indexPath, tampered);
    // Run without --from: the refusal concerns the update folder itself and needs no store to
    // compare with.
    const auto refused = inspect({"update", update.string(), "--trusted-code-key", publicKey.string()});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Out,
                testing::HasSubstr("signature REFUSED: the signature was made for another delta index"));
}
} // namespace
