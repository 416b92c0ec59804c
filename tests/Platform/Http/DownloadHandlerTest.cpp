#include "appbridge/Platform/Http/DownloadHandler.h"

#include "Support/TestSupport.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Platform;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

TEST(FileDownloadHandlerTest, AFailedFinalRenameLeavesNoTemporary)
{
    TestSupport::TempDir dir;
    const fs::path path = dir.Path() / "download.bin";
    FileDownloadHandler handler(path.string());
    std::string error;
    ASSERT_TRUE(handler.Open(error)) << error;
    ASSERT_TRUE(fs::exists(handler.TemporaryPath()));
    ASSERT_TRUE(handler.Write(AsBytes("body"), error)) << error;
    // The destination becomes a directory that is not empty while the body arrives.
    fs::create_directories(path / "inside");
    EXPECT_FALSE(handler.Finish(true, error));
    EXPECT_THAT(error, ::testing::HasSubstr("download.bin"));
    EXPECT_TRUE(handler.TemporaryPath().empty());
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("download.bin"));
}

TEST(FileDownloadHandlerTest, AFailedOrAbandonedTransferLeavesTheOldFileAndNoTemporary)
{
    TestSupport::TempDir dir;
    const fs::path path = dir.Path() / "download.bin";
    TestSupport::WriteText(path, "old");
    std::string error;
    {
        FileDownloadHandler failed(path.string());
        ASSERT_TRUE(failed.Open(error)) << error;
        ASSERT_TRUE(failed.Write(AsBytes("partial"), error));
        EXPECT_TRUE(failed.Finish(false, error));
    }
    {
        FileDownloadHandler abandoned(path.string());
        ASSERT_TRUE(abandoned.Open(error)) << error;
        ASSERT_TRUE(abandoned.Write(AsBytes("partial"), error));
    }
    EXPECT_EQ(TestSupport::ReadText(path), "old");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("download.bin"));
}
