/*
 * Exercises whole-file replacement: new bytes go to a temporary beside the destination, and a
 * rename then puts them in its place, so the old contents stay intact until the new ones are
 * complete. The tests use either the one-call Replace or an object that is constructed, written to
 * and committed, which lets them step in between. Several end by listing the directory, where a
 * temporary left behind would show up as an extra name.
 */
#include "appbridge/Platform/IO/AtomicFile.h"

#include "Platform/IO/SmallTmpfs.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace
{

// The mask drops the file type from st_mode, so a regular file of 0100644 gives 0644. stat follows
// links, so for a link this is the mode of its target.
mode_t ModeOf(const fs::path& path)
{
    struct stat st = {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it is fixed at 022 for known results and put back
// afterwards, even when an assertion ends the test early.
class AtomicFileTest : public ::testing::Test
{
protected:
    AtomicFileTest() : m_OldMask(::umask(022)) {}
    ~AtomicFileTest() override { ::umask(m_OldMask); }

    TestSupport::TempDir dir;

private:
    mode_t m_OldMask;
};
} // namespace

TEST_F(AtomicFileTest, ReplacesNewAndExistingFilesKeepingTheMode)
{
    const fs::path fresh = dir.Path() / "fresh.bin";
    AtomicFile::Replace(fresh.string(), AsBytes("new"));
    EXPECT_EQ(TestSupport::ReadText(fresh), "new");
    // 0666 with the umask 022 taken off is 0644; a temporary left with private permissions would
    // fail here.
    EXPECT_EQ(ModeOf(fresh), 0644u) << "a new file gets the ordinary mode of a created file";

    const fs::path kept = dir.Path() / "kept.bin";
    // The old text is longer on purpose: writing over it in place would leave its tail behind
    // "short".
    TestSupport::WriteText(kept, "old contents, longer than the new ones");
    // 0640 differs from the 0644 of a new file, so the check below can tell a kept mode from a
    // default one.
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    AtomicFile::Replace(kept.string(), AsBytes("short"));
    EXPECT_EQ(TestSupport::ReadText(kept), "short");
    EXPECT_EQ(ModeOf(kept), 0640u);

    // Empty input is valid: it leaves an empty file, not a missing one.
    AtomicFile::Replace(kept.string(), {});
    EXPECT_EQ(TestSupport::ReadText(kept), "");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("fresh.bin", "kept.bin"));
}

TEST_F(AtomicFileTest, WritesThroughSymbolicLinksToTheirTargets)
{
    fs::create_directories(dir.Path() / "real");
    const fs::path target = dir.Path() / "real" / "data.bin";
    TestSupport::WriteText(target, "old");
    const fs::path link = dir.Path() / "link.bin";
    const fs::path linkToLink = dir.Path() / "link2.bin";
    // Link targets are relative to the directory of the link, not to the working directory. Both
    // hops have to be resolved before the rename, or the rename would replace a link with a
    // regular file.
    fs::create_symlink("real/data.bin", link);
    fs::create_symlink("link.bin", linkToLink);

    AtomicFile::Replace(linkToLink.string(), AsBytes("new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(linkToLink));
    EXPECT_EQ(TestSupport::ReadText(target), "new");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path() / "real"), ElementsAre("data.bin"));

    // A dangling link: the file it names is created.
    const fs::path dangling = dir.Path() / "dangling.bin";
    fs::create_symlink("real/created.bin", dangling);
    AtomicFile::Replace(dangling.string(), AsBytes("made"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "real" / "created.bin"), "made");

    // A link to itself has no final target, so resolving it must end in an error instead of going
    // round for ever.
    const fs::path loop = dir.Path() / "loop.bin";
    fs::create_symlink("loop.bin", loop);
    EXPECT_THROW(AtomicFile::Replace(loop.string(), AsBytes("x")), IoError);
}

TEST_F(AtomicFileTest, NamesNearTheFileSystemLimitStillGetATemporary)
{
    // 255 bytes is the usual limit for one file name, so a temporary named by adding a suffix to
    // it could not be created. The bound of 40 below shows that the temporary's name does not
    // contain the full original.
    const std::string name(255, 'n');
    const fs::path path = dir.Path() / name;
    AtomicFile::Replace(path.string(), AsBytes("long"));
    EXPECT_EQ(TestSupport::ReadText(path), "long");
    EXPECT_LT(fs::path(AtomicFile::TemporaryPathFor(path.string(), 0)).filename().string().size(), 40u);
}

// The cases cover an empty path, a trailing slash, an existing directory, a missing parent and a
// parent that is a plain file; the last two count as "not found" alike.
TEST_F(AtomicFileTest, DestinationIsCheckedBeforeAnythingIsWritten)
{
    fs::create_directories(dir.Path() / "sub");
    TestSupport::WriteText(dir.Path() / "plain", "x");
    struct Case
    {
        std::string Path;
        const char* Expected;
    };
    const Case cases[] = {
        {"", "ArgumentError"},
        {(dir.Path() / "sub/").string(), "ArgumentError"},
        {(dir.Path() / "sub").string(), "IoError"},
        {(dir.Path() / "missing" / "file").string(), "FileNotFoundError"},
        {(dir.Path() / "plain" / "file").string(), "FileNotFoundError"},
    };
    for (const Case& c : cases)
    {
        try
        {
            // Construction alone must throw: no Write or Commit follows, so a caller learns of a
            // bad destination before producing any data.
            AtomicFile file(c.Path);
            ADD_FAILURE() << "'" << c.Path << "' was accepted";
        }
        catch (const Error& error)
        {
            EXPECT_STREQ(error.TypeName(), c.Expected) << c.Path << ": " << error.what();
        }
    }
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("plain", "sub"));
    EXPECT_TRUE(TestSupport::SortedFileNames(dir.Path() / "sub").empty());
}

TEST_F(AtomicFileTest, UnwritableDirectoryFailsAtOnce)
{
    TestSupport::SmallTmpfs readOnly(64, true);
    SKIP_UNLESS_MOUNTED(readOnly);
    // The constructor has to report this itself, as nothing is written or committed here.
    EXPECT_THROW(AtomicFile((readOnly.Path() / "file").string()), IoError);
}

TEST_F(AtomicFileTest, FullDiskLeavesTheOldFileWholeAndNoTemporary)
{
    TestSupport::SmallTmpfs small(64);
    SKIP_UNLESS_MOUNTED(small);
    const fs::path path = small.Path() / "data.bin";
    // 10000 bytes fit on the small file system and 262144 do not, so the second Replace runs out
    // of space while a good old file is already in place.
    const std::string old(10000, 'o');
    AtomicFile::Replace(path.string(), AsBytes(old));

    const std::string big(256 * 1024, 'n');
    try
    {
        AtomicFile::Replace(path.string(), AsBytes(big));
        ADD_FAILURE() << "a write larger than the file system succeeded";
    }
    catch (const IoError& error)
    {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("No space left"));
    }
    EXPECT_EQ(TestSupport::ReadText(path), old);
    EXPECT_THAT(TestSupport::SortedFileNames(small.Path()), ElementsAre("data.bin"));
}

TEST_F(AtomicFileTest, FailedRenameRemovesTheTemporary)
{
    const fs::path path = dir.Path() / "data.bin";
    // Construction comes before the directory is made, since the constructor would refuse a
    // directory as destination; this way only the rename in Commit can fail.
    AtomicFile file(path.string());
    file.Write(AsBytes("body"));
    // The destination turns into a directory that is not empty: nothing can replace it.
    fs::create_directories(path / "inside");
    EXPECT_THROW(file.Commit(), IoError);
    // The object is still alive here, so it is the failed Commit that removed the temporary and
    // forgot its path, not the destructor.
    EXPECT_TRUE(file.TemporaryPath().empty());
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("data.bin"));
}

// Two open writers to one destination do not disturb each other: opening and committing the second
// leaves the first one's temporary usable. The last Commit wins, whatever the order of opening.
TEST_F(AtomicFileTest, ConcurrentWritersUseTheirOwnTemporaries)
{
    const fs::path path = dir.Path() / "data.bin";
    AtomicFile first(path.string());
    AtomicFile second(path.string());
    EXPECT_NE(first.TemporaryPath(), second.TemporaryPath());
    first.Write(AsBytes("first"));
    second.Write(AsBytes("second"));
    second.Commit();
    EXPECT_EQ(TestSupport::ReadText(path), "second");
    first.Commit();
    EXPECT_EQ(TestSupport::ReadText(path), "first");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("data.bin"));
}

TEST_F(AtomicFileTest, WriterKilledMidWriteLeavesTheOldFileAndItsTemporaryIsTakenOver)
{
    const fs::path path = dir.Path() / "data.bin";
    const std::string old = "the old contents";
    AtomicFile::Replace(path.string(), AsBytes(old));

    // The pipe carries one byte from child to parent, sent after the child's Write has returned,
    // so the kill cannot come before the temporary is filled.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child never commits, and SIGKILL runs no destructors, so its temporary stays on disk
        // as after a crash.
        AtomicFile file(path.string());
        file.Write(AsBytes(std::string(100000, 'p')));
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it has ended and its descriptors are closed before its
    // leftovers are examined.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(TestSupport::ReadText(path), old);
    // Index 0 gives the name the child got as the only writer.
    const fs::path stale = AtomicFile::TemporaryPathFor(path.string(), 0);
    ASSERT_TRUE(fs::exists(stale));
    // All 100000 bytes are there, so Write had handed them to the system and kept none in the
    // killed process.
    EXPECT_EQ(fs::file_size(stale), 100000u);

    // The next writer must cope with the abandoned temporary; the listing below shows that nothing
    // of it remains.
    AtomicFile::Replace(path.string(), AsBytes("after"));
    EXPECT_EQ(TestSupport::ReadText(path), "after");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("data.bin"));
}
