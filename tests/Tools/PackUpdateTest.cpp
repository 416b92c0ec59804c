// appbridge-pack --base: the update folder from one store version to the next, its report,
// its signature, and the refusals that leave the store alone.
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <gmock/gmock.h>

namespace
{
namespace fs = std::filesystem;

const std::string kListName = StringHash::HashedFileName("filelist.json");

std::string Manifest(int version, const std::vector<std::string>& resources)
{
    std::string text = "{\"PackageVersion\": \"1.0\", \"ResourceVersion\": " + std::to_string(version) +
                       ", \"Resources\": [";
    for (std::size_t i = 0; i < resources.size(); ++i)
        text += (i ? ", " : "") + std::string("{\"Path\": \"") + resources[i] + "\"}";
    return text + "]}";
}

class PackUpdate : public testing::Test
{
public:
    PackUpdate()
    {
        FileUtils::Initialize();
        const auto keys = Platform::CodeSigning::GenerateKeyPair();
        TestSupport::WriteText(key, keys.PrivateKeyPem);
        TestSupport::WriteText(publicKey, keys.PublicKeyPem);
        m_Public = keys.PublicKey;
    }
    ~PackUpdate() override { Platform::TrustedCodeKeys::ResetToDefaults(); }

    // Packs `files` (path -> content) at `version` into `out`, with `extra` options.
    TestSupport::ProgramResult Pack(const fs::path& out, int version,
                                    const std::map<std::string, std::string>& files,
                                    std::vector<std::string> extra = {})
    {
        fs::remove_all(source);
        std::vector<std::string> paths;
        for (const auto& [path, content] : files)
        {
            TestSupport::WriteText(source / path, content);
            paths.push_back(path);
        }
        TestSupport::WriteText(manifest, Manifest(version, paths));
        std::vector<std::string> args{"--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {manifest.string(), source.string(), out.string()});
        return TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-pack"), args, dir.Path());
    }
    std::vector<std::string> UpdateOptions(const fs::path& base) const
    {
        return {"--base", base.string(), "--signing-key", key.string()};
    }
    void Trust() const { Platform::TrustedCodeKeys::SetKeys({m_Public}); }

    TestSupport::TempDir dir;
    fs::path source = dir.Path() / "src";
    fs::path manifest = dir.Path() / "store.json";
    fs::path key = dir.Path() / "key.pem";
    fs::path publicKey = dir.Path() / "public.pem";
    fs::path v1 = dir.Path() / "v1";
    fs::path v2 = dir.Path() / "v2";

private:
    Platform::TrustedCodeKeys::PublicKey m_Public{};
};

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
    EXPECT_THAT(TestSupport::SortedFileNames(update),
                testing::UnorderedElementsAre(StringHash::HashedFileName("changed.txt"),
                                              StringHash::HashedFileName("added.txt"), kListName, sig));
    EXPECT_EQ(TestSupport::ReadText(update / StringHash::HashedFileName("added.txt")), "new in 2");
    const auto list = TestSupport::ReadBytes(update / kListName);
    EXPECT_EQ(list, TestSupport::ReadBytes(v2 / "files" / kListName));
    const std::uint64_t bytes = 16 + 8 + list.size() + fs::file_size(update / sig);
    EXPECT_THAT(packed.Out, testing::HasSubstr("update 1 -> 2 in " + update.string() +
                                               ": 1 added, 1 changed, 1 removed, " + std::to_string(bytes) +
                                               " bytes to download"));

    // The signature holds for the trusted key, and for these bytes only.
    std::string why;
    EXPECT_FALSE(UpdateSignature::Verify(list, TestSupport::ReadBytes(update / sig), why))
        << "no key trusted yet";
    Trust();
    EXPECT_TRUE(UpdateSignature::Verify(list, TestSupport::ReadBytes(update / sig), why)) << why;
    auto tampered = list;
    tampered.back() ^= 1;
    EXPECT_FALSE(UpdateSignature::Verify(tampered, TestSupport::ReadBytes(update / sig), why));
}

TEST_F(PackUpdate, BuildsInPlaceOverTheBaseAndReplacesAnEarlierUpdate)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    TestSupport::WriteText(v1 / "update" / "stale.tt", "from an earlier update");
    const auto packed = Pack(v1, 2, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_FALSE(fs::exists(v1 / "update" / "stale.tt"));
    EXPECT_TRUE(fs::exists(v1 / "update" / StringHash::HashedFileName("added.txt")));
    EXPECT_EQ(
        LoadUtils::LoadFileListFromBytes(TestSupport::ReadBytes(v1 / "files" / kListName))->ResourceVersion,
        2);
}

// The update is built before the new store is moved into place: when building it fails, the
// base (here the very output) is whole and the same update can be built again.
TEST_F(PackUpdate, AFailedUpdateLeavesTheBaseInPlaceForARerun)
{
    ASSERT_EQ(Pack(v1, 1, kVersion1).Status, 0);
    const auto listBefore = TestSupport::ReadBytes(v1 / "files" / kListName);
    const auto namesBefore = TestSupport::SortedFileNames(v1 / "files");
    TestSupport::WriteText(dir.Path() / "blocker", "a file where the update's folder would go");
    auto options = UpdateOptions(v1);
    options.insert(options.end(), {"--update-dir", (dir.Path() / "blocker" / "update").string()});
    const auto failed = Pack(v1, 2, kVersion2, options);
    EXPECT_EQ(failed.Status, 1);
    EXPECT_THAT(failed.Err, testing::HasSubstr("appbridge-pack:"));
    EXPECT_EQ(TestSupport::ReadBytes(v1 / "files" / kListName), listBefore);
    EXPECT_EQ(TestSupport::SortedFileNames(v1 / "files"), namesBefore);
    EXPECT_EQ(TestSupport::ReadText(v1 / "files" / StringHash::HashedFileName("changed.txt")), "old text");
    EXPECT_FALSE(fs::exists(v1 / "update"));
    EXPECT_EQ(TestSupport::SortedFileNames(v1), (std::vector<std::string>{"files"})) << "nothing left beside";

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
    const auto packed = Pack(v2, 3, kVersion2, UpdateOptions(v1));
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    EXPECT_THAT(packed.Out, testing::HasSubstr("(1 file kept as the store there held them)"));
    EXPECT_THAT(packed.Out, testing::HasSubstr("update 1 -> 3"));
    EXPECT_EQ(TestSupport::ReadText(v2 / "update" / StringHash::HashedFileName("changed.txt")),
              "new, longer text");
    EXPECT_EQ(TestSupport::ReadText(v2 / "update" / StringHash::HashedFileName("added.txt")), "new in 2");
    EXPECT_FALSE(fs::exists(v2 / "update" / StringHash::HashedFileName("same.txt")));
}

struct Refusal
{
    std::string Name;
    int Version;
    std::function<std::vector<std::string>(const PackUpdate&)> Options;
    int Status;
    std::string Message;
};

class PackUpdateRefusal : public PackUpdate, public testing::WithParamInterface<Refusal>
{
};

// Each refusal leaves the new store unwritten (v2 does not appear).
TEST_P(PackUpdateRefusal, LeavesTheStoreAlone)
{
    ASSERT_EQ(Pack(v1, 5, kVersion1).Status, 0);
    const auto packed = Pack(v2, GetParam().Version, kVersion2, GetParam().Options(*this));
    EXPECT_EQ(packed.Status, GetParam().Status);
    EXPECT_THAT(packed.Err, testing::HasSubstr(GetParam().Message));
    EXPECT_FALSE(fs::exists(v2));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackUpdateRefusal,
    testing::Values(Refusal{"SameVersion", 5, [](const PackUpdate& t) { return t.UpdateOptions(t.v1); }, 1,
                            "the ResourceVersion 5 is not higher than the base's 5"},
                    Refusal{"LowerVersion", 4, [](const PackUpdate& t) { return t.UpdateOptions(t.v1); }, 1,
                            "the ResourceVersion 4 is not higher than the base's 5"},
                    Refusal{"NoSigningKey", 6,
                            [](const PackUpdate& t) {
                                return std::vector<std::string>{"--base", t.v1.string()};
                            },
                            2, "--base needs --signing-key"},
                    Refusal{"PublicKeyGiven", 6,
                            [](const PackUpdate& t) {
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
                            return std::vector<std::string>{"--update-dir", (t.dir.Path() / "u").string()};
                        },
                        2, "--update-dir needs --base"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.Name; });
} // namespace
