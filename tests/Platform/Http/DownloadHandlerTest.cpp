/*
 * Calls the file and memory download handlers directly, in the order a transfer would, with no
 * network involved. The file tests spoil or abandon a download and then list the directory, since
 * a leftover temporary shows up there as an extra name. The memory tests feed pieces of chosen
 * sizes and compare the peak of reserved memory with the size of the body. In both, Write comes
 * before Finish, and a file handler must be opened first.
 */
#include "appbridge/Platform/Http/DownloadHandler.h"

#include "Support/TestSupport.h"

#include <algorithm>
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
    // The body itself arrived whole, so the failure comes from moving the temporary onto a
    // directory that is not empty. Finish must report that and name the destination.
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
        // The inner scopes end each handler's life before the checks below, so whatever its
        // destructor does has happened by then.
        FileDownloadHandler failed(path.string());
        ASSERT_TRUE(failed.Open(error)) << error;
        ASSERT_TRUE(failed.Write(AsBytes("partial"), error));
        // Finish(false) returns true: discarding a failed transfer is not itself an error.
        EXPECT_TRUE(failed.Finish(false, error));
    }
    {
        // Finish is never called here, so removing the temporary is left to the destructor.
        FileDownloadHandler abandoned(path.string());
        ASSERT_TRUE(abandoned.Open(error)) << error;
        ASSERT_TRUE(abandoned.Write(AsBytes("partial"), error));
    }
    EXPECT_EQ(TestSupport::ReadText(path), "old");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("download.bin"));
}

TEST(MemoryDownloadHandlerTest, ABodyTakesMemoryAsItArrivesAndIsJoinedInOrder)
{
    // Pieces of every size a transfer may hand over: single bytes, pieces that end exactly on
    // and just past the handler's own piece size, and one larger than several of them.
    const std::size_t piece = MemoryDownloadHandler::kPieceBytes;
    // The first four sizes add up to exactly one piece (1 + 7 + 16384 + piece - 16392), so the
    // single byte after them is the first one past the boundary.
    const std::size_t sizes[] = {1, 7,         16 * 1024, piece - 16 * 1024 - 8, 1, piece, 3 * piece + 5,
                                 1, 256 * 1024};
    MemoryDownloadHandler handler;
    Bytes expected;
    std::string error;
    for (std::size_t size : sizes)
    {
        Bytes chunk(size);
        // The value depends on the byte's position in the whole body: position 0 gives 7, position
        // 1 gives 38. Pieces joined in the wrong order would therefore differ from what is
        // expected.
        for (auto& byte : chunk)
            byte = static_cast<std::uint8_t>(expected.size() + (&byte - chunk.data())) * 31u + 7u;
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        ASSERT_TRUE(handler.Write(chunk, error)) << error;
        EXPECT_LE(handler.PeakReservedBytes(), expected.size() + piece)
            << "after " << expected.size() << " bytes";
    }
    ASSERT_TRUE(handler.Finish(true, error));
    const ByteView body = handler.Data();
    ASSERT_EQ(body.size(), expected.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), expected.begin()));
    const Bytes taken = handler.TakeData();
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(taken.capacity(), expected.size()); // one buffer of exactly the body's size
    EXPECT_TRUE(handler.Data().empty());
}

TEST(MemoryDownloadHandlerTest, AnAnnouncedLengthIsReservedOnceAndABodyBeyondItStillArrives)
{
    MemoryDownloadHandler handler;
    std::string error;
    handler.ExpectLength(3 * MemoryDownloadHandler::kPieceBytes);
    EXPECT_EQ(handler.PeakReservedBytes(), 3 * MemoryDownloadHandler::kPieceBytes);
    // Three chunks of a piece and 3 bytes make 9 bytes more than was announced, which the bound
    // below allows one extra piece for.
    const Bytes chunk(MemoryDownloadHandler::kPieceBytes + 3, 0x5a);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(handler.Write(chunk, error));
    EXPECT_LE(handler.PeakReservedBytes(), 4 * MemoryDownloadHandler::kPieceBytes);
    // Not joined by Finish: Data joins.
    EXPECT_EQ(handler.Data().size(), 3 * chunk.size());
    EXPECT_TRUE(
        std::all_of(handler.Data().begin(), handler.Data().end(), [](std::uint8_t b) { return b == 0x5a; }));
}
