/*
 * Checks a layer of file system calls with a built-in switch that makes a chosen call fail with a
 * chosen errno. The switch itself is tried first, then used to break RemoveAll, CreateDirectories
 * and AtomicFile at known steps. Its counters and armed fault are static state that outlives a
 * test, so each use starts from Arm or Reset.
 */
#include "appbridge/Platform/IO/FileOps.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

using Platform::FileOps;
namespace fs = std::filesystem;

namespace
{
// The reset in the destructor also runs when an assertion ends a test early, and before dir is
// destroyed, so no armed fault leaks into the next test.
class FileOpsTest : public ::testing::Test
{
protected:
    ~FileOpsTest() override { FileOps::Faults::Reset(); }
    TestSupport::TempDir dir;
};

// The armed call fails with the chosen errno and touches nothing; a one-shot fault is over
// after it, a persistent one goes on; only the chosen kinds are counted.
TEST_F(FileOpsTest, TheArmedCallFailsOnceOrFromThenOnAndOnlyForTheChosenKinds)
{
    const std::string a = (dir.Path() / "a").string();
    const std::string b = (dir.Path() / "b").string();
    // Call 1 makes a, call 2 fails and call 3 makes b after all: three calls counted, one
    // injected.
    FileOps::Faults::Arm(2, EIO);
    EXPECT_EQ(FileOps::MakeDirectory(a), 0);
    // Clearing errno first proves that the EIO below was set by this call.
    errno = 0;
    EXPECT_EQ(FileOps::MakeDirectory(b), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(FileOps::MakeDirectory(b), 0);
    EXPECT_EQ(FileOps::Faults::Calls(), 3u);
    EXPECT_EQ(FileOps::Faults::Injected(), 1u);

    // Arming again starts the counts afresh. Three writes and one flush follow, all failing
    // because the fault is persistent, which gives 4 and 4 below.
    FileOps::Faults::Arm(1, ENOSPC, true, FileOps::kWrite | FileOps::kFlush);
    EXPECT_EQ(FileOps::RemoveDirectory(a), 0); // not a chosen kind: neither counted nor failed
    const int fd = ::open((dir.Path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i)
    {
        errno = 0;
        EXPECT_EQ(FileOps::Write(fd, "x", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
    }
    EXPECT_EQ(FileOps::Fsync(fd), -1);
    ::close(fd);
    EXPECT_EQ(fs::file_size(dir.Path() / "f"), 0u);
    EXPECT_EQ(FileOps::Faults::Calls(), 4u);
    EXPECT_EQ(FileOps::Faults::Injected(), 4u);

    FileOps::Faults::Reset();
    EXPECT_EQ(FileOps::RemoveDirectory(b), 0);
    // Counting goes on with no fault armed; the AtomicFile test relies on this to learn its number
    // of steps.
    EXPECT_EQ(FileOps::Faults::Calls(), 1u);
    EXPECT_EQ(FileOps::Faults::Injected(), 0u);
}

// RemoveAll removes a tree without following its links: what a link points to stays.
TEST_F(FileOpsTest, RemoveAllRemovesATreeAndNeverFollowsALink)
{
    const fs::path keep = dir.Path() / "keep";
    TestSupport::WriteText(keep / "precious.txt", "mine");
    const fs::path tree = dir.Path() / "tree";
    TestSupport::WriteText(tree / "a" / "b" / "c.txt", "c");
    TestSupport::WriteText(tree / "d.txt", "d");
    // A walk that asked about the target instead of the link would take this for a directory,
    // descend into it and delete precious.txt.
    fs::create_directory_symlink(keep, tree / "a" / "link-to-dir");
    fs::create_symlink(keep / "precious.txt", tree / "link-to-file");
    std::error_code error;
    FileOps::RemoveAll(tree.string(), error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(TestSupport::ReadText(keep / "precious.txt"), "mine");
    // Missing: no error. A link given itself: the link goes.
    FileOps::RemoveAll(tree.string(), error);
    EXPECT_FALSE(error);
    fs::create_directory_symlink(keep, dir.Path() / "alias");
    FileOps::RemoveAll((dir.Path() / "alias").string(), error);
    EXPECT_FALSE(error);
    // symlink_status looks at the link itself; a plain exists would follow it and also say no for
    // a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "alias")));
    EXPECT_TRUE(fs::exists(keep / "precious.txt"));
}

TEST_F(FileOpsTest, RemoveAllAndCreateDirectoriesReportTheFirstFailure)
{
    const fs::path tree = dir.Path() / "tree";
    TestSupport::WriteText(tree / "a.txt", "a");
    TestSupport::WriteText(tree / "b.txt", "b");
    std::error_code error;
    // The tree holds two files, so failing the second removal leaves one behind and the directory
    // cannot go. Even if later removals were tried, the EIO must be what is reported.
    FileOps::Faults::Arm(2, EIO, false, FileOps::kRemove);
    FileOps::RemoveAll(tree.string(), error);
    EXPECT_EQ(error.value(), EIO);
    EXPECT_TRUE(fs::exists(tree));

    FileOps::Faults::Reset();
    FileOps::CreateDirectories((dir.Path() / "x" / "y" / "z").string(), error);
    // error still held EIO from the failed removal, so success has to clear it.
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "x" / "y" / "z"));
    FileOps::CreateDirectories((dir.Path() / "x" / "y").string(), error);
    EXPECT_FALSE(error) << "an existing directory is fine";
    FileOps::CreateDirectories((tree / "a.txt" / "below").string(), error);
    EXPECT_EQ(error.value(), ENOTDIR);
    // The first directory to be made is p, so failing call 1 must leave not even that.
    FileOps::Faults::Arm(1, ENOSPC, false, FileOps::kMakeDirectory);
    FileOps::CreateDirectories((dir.Path() / "p" / "q").string(), error);
    EXPECT_EQ(error.value(), ENOSPC);
    EXPECT_FALSE(fs::exists(dir.Path() / "p"));
}

// AtomicFile writes through the seam: a failure at any of its steps leaves the old file whole
// and no temporary behind, and says why.
TEST_F(FileOpsTest, AtomicFileFailingAtEachStepKeepsTheOldFile)
{
    const fs::path path = dir.Path() / "state.json";
    TestSupport::WriteText(path, "old");
    FileOps::Faults::Reset();
    Platform::AtomicFile::Replace(path.string(), Platform::AsBytes(std::string("new")));
    const std::uint64_t steps = FileOps::Faults::Calls(); // write, flush, rename, flush of the directory
    // The exact count guards the loop below: a step added to Replace would shift the numbers, and
    // this stops the test until the loop is adapted.
    ASSERT_EQ(steps, 4u);
    // Step 4 is left out because it comes after the rename, when the new contents are already in
    // place and the old file can no longer be kept.
    for (std::uint64_t step = 1; step <= 3; ++step)
    {
        SCOPED_TRACE(step);
        TestSupport::WriteText(path, "old");
        // Armed only after the old text is restored, so that the step numbers count from the start
        // of Replace.
        FileOps::Faults::Arm(step, ENOSPC, false);
        try
        {
            Platform::AtomicFile::Replace(path.string(), Platform::AsBytes(std::string("new")));
            ADD_FAILURE() << "no error";
        }
        catch (const Platform::IoError& error)
        {
            EXPECT_THAT(error.what(), testing::HasSubstr("No space left on device"));
        }
        EXPECT_EQ(TestSupport::ReadText(path), "old");
        EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), testing::ElementsAre("state.json"));
    }
}
} // namespace
