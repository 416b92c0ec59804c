// Putting the next version together in the staging folder: which files come from the update in
// force, which from the downloads, and what the step costs in tests of single entries.
#include "appbridge/Update/UpdateFolders.h"

#include "UpdateTestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace UpdateTests
{
namespace
{
// Whether `a` and `b` are one file (a hard link, not a copy).
bool SameFile(const fs::path& a, const fs::path& b)
{
    struct stat first
    {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

class UpdateFoldersStageTest : public testing::Test
{
protected:
    UpdateFoldersStageTest()
    {
        FileUtils::Initialize();
        for (std::uint32_t key = 1; key <= kUnchanged; ++key)
            v1.Files[key] = Content(32, static_cast<int>(key));
        v1.Files[kChanged] = Content(40, 1);
        v2 = v1;
        v2.Number = 2;
        v2.Files[kChanged] = Content(40, 2);
        for (const auto& [key, bytes] : v1.Files)
            TestSupport::WriteText(files / StoredName(key), bytes);
        TestSupport::WriteBytes(files / kListName, v1.ListFile());
        TestSupport::WriteText(download, v2.Files.at(kChanged));
    }

    UpdateFolders::StageCounts Stage() const
    {
        const Platform::Bytes list = v2.ListFile();
        return folders.Stage(v1.List(), v2.List(), {{kChanged, download.string()}}, list);
    }

    static constexpr std::uint32_t kUnchanged = 2000;
    static constexpr std::uint32_t kChanged = 9000;
    TestSupport::TempDir scratch;
    UpdateFolders folders{scratch.Path().string()};
    fs::path files = folders.Files();
    fs::path staging = folders.Staging();
    fs::path download = scratch.Path() / "downloaded";
    Version v1, v2;
};

// Every unchanged file is found by one listing of "files" and linked, none is tested on its own.
TEST_F(UpdateFoldersStageTest, LinksEveryUnchangedFileWithoutTestingEachEntry)
{
    const UpdateFolders::StageCounts counts = Stage();
    EXPECT_EQ(counts.EntryTests, 0u);
    // Every stored file of version 1, and its list (whose hashed name is a stored name too).
    EXPECT_EQ(counts.Listed, kUnchanged + 2);
    EXPECT_EQ(counts.Linked, kUnchanged + 1);
    for (std::uint32_t key = 1; key <= kUnchanged; ++key)
        ASSERT_TRUE(SameFile(staging / StoredName(key), files / StoredName(key))) << key;
    EXPECT_TRUE(SameFile(staging / StoredName(kChanged), download));
    EXPECT_EQ(TestSupport::ReadBytes(staging / kListName), v2.ListFile());
}

// What "files" holds under an unchanged entry's name decides whether it is taken, as a test of
// the entry itself would: only a regular file (or a link to one) is.
struct HeldEntry
{
    const char* Name;
    std::function<void(const fs::path& entry, const fs::path& folder)> Make;
    bool Staged;
    std::size_t EntryTests;
};

class UpdateFoldersStageHeld : public UpdateFoldersStageTest, public testing::WithParamInterface<HeldEntry>
{
};

TEST_P(UpdateFoldersStageHeld, IsTakenOnlyWhenARegularFile)
{
    const fs::path entry = files / StoredName(1);
    fs::remove(entry);
    GetParam().Make(entry, files);
    const UpdateFolders::StageCounts counts = Stage();
    EXPECT_EQ(fs::exists(fs::symlink_status(staging / StoredName(1))), GetParam().Staged);
    EXPECT_EQ(counts.EntryTests, GetParam().EntryTests);
    EXPECT_EQ(counts.Linked, kUnchanged + (GetParam().Staged ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, UpdateFoldersStageHeld,
    testing::Values(HeldEntry{"Missing", [](const fs::path&, const fs::path&) {}, false, 0},
                    HeldEntry{"Folder",
                              [](const fs::path& entry, const fs::path&) { fs::create_directory(entry); },
                              false, 0},
                    HeldEntry{"LinkToAFile",
                              [](const fs::path& entry, const fs::path& folder)
                              {
                                  TestSupport::WriteText(folder.parent_path() / "elsewhere", Content(32, 1));
                                  fs::create_symlink(folder.parent_path() / "elsewhere", entry);
                              },
                              true, 1},
                    HeldEntry{"DanglingLink",
                              [](const fs::path& entry, const fs::path& folder)
                              { fs::create_symlink(folder.parent_path() / "nowhere", entry); },
                              false, 1}),
    [](const testing::TestParamInfo<HeldEntry>& info) { return std::string(info.param.Name); });

// Names the listing must not mistake for a stored file of the list: another spelling of a key,
// a file of another kind, a stray file of no entry.
TEST_F(UpdateFoldersStageTest, OnlyTheExactNameOfAnEntryCounts)
{
    fs::remove(files / StoredName(7));
    TestSupport::WriteText(files / "07.tt", Content(32, 7));
    TestSupport::WriteText(files / "+7.tt", Content(32, 7));
    TestSupport::WriteText(files / "7.tt.part", Content(32, 7));
    TestSupport::WriteText(files / "7", Content(32, 7));
    TestSupport::WriteText(files / StoredName(123456), Content(32, 5));
    const UpdateFolders::StageCounts counts = Stage();
    EXPECT_FALSE(fs::exists(staging / StoredName(7)));
    EXPECT_FALSE(fs::exists(staging / StoredName(123456)));
    EXPECT_EQ(counts.Linked, kUnchanged);
}

// A "files" that does not hold the list in force gives nothing: not even its listing is read.
TEST_F(UpdateFoldersStageTest, TakesNothingFromAFilesFolderOfAnotherList)
{
    TestSupport::WriteBytes(files / kListName, v2.ListFile());
    const UpdateFolders::StageCounts counts = Stage();
    EXPECT_EQ(counts.Listed, 0u);
    EXPECT_EQ(counts.Linked, 1u);
    EXPECT_THAT(TestSupport::SortedFileNames(staging),
                testing::UnorderedElementsAre(StoredName(kChanged), kListName));
}
} // namespace
} // namespace UpdateTests
