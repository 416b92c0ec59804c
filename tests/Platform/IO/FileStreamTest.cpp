/*
 * Runs FileStream on real files and on a named pipe, checking both what the stream reports and
 * what ends up on disk. Slurp and Put use the standard library, so an error in FileStream cannot
 * cancel itself out by sitting on both sides of a comparison. A writing stream is closed or leaves
 * its scope before the file is read back, since its last bytes may still be buffered.
 */
#include "appbridge/Platform/IO/FileStream.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace Platform;

namespace
{
// A file that cannot be opened gives an empty string, just as an empty file does.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what was there; the temporary stream is flushed and closed at the end of the statement.
void Put(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

TEST(FileStream, CreateWritesAndOpenReadsBack)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/a.bin";
    {
        FileStream out = FileStream::Create(path);
        EXPECT_FALSE(out.CanRead());
        out.Write(AsBytes("hello"));
        EXPECT_EQ(out.Length(), 5); // counts buffered bytes too
        out.Close();
        EXPECT_THROW(out.Write(AsBytes("x")), InvalidOperationError);
    }
    EXPECT_EQ(Slurp(path), "hello");

    FileStream in = FileStream::OpenRead(path);
    EXPECT_FALSE(in.CanWrite());
    in.SetPosition(1);
    // More room than the 4 bytes left after position 1: a short read is no error, and only the 0
    // of the next read marks the end.
    Bytes buffer(16);
    EXPECT_EQ(in.Read(buffer.data(), buffer.size()), 4u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 4), "ello");
    EXPECT_EQ(in.Read(buffer.data(), buffer.size()), 0u);
    EXPECT_THROW(in.WriteByte(1), InvalidOperationError);
}

TEST(FileStream, ModesFollowWhetherTheFileExists)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/m.bin";
    EXPECT_THROW(FileStream(path, FileMode::Open, FileAccess::Read), FileNotFoundError);
    EXPECT_THROW(FileStream(path, FileMode::Truncate, FileAccess::Write), FileNotFoundError);
    EXPECT_THROW(FileStream(dir.String() + "/no/dir/x", FileMode::Create, FileAccess::Write),
                 FileNotFoundError);
    // Create needs write access. The refusal must also leave no file behind, or the CreateNew that
    // follows would fail.
    EXPECT_THROW(FileStream(path, FileMode::Create, FileAccess::Read), ArgumentError);

    // The unnamed stream is destroyed at the semicolon, which writes out its buffer and closes the
    // file before the next open.
    FileStream(path, FileMode::CreateNew, FileAccess::Write).Write(AsBytes("abc"));
    EXPECT_THROW(FileStream(path, FileMode::CreateNew, FileAccess::Write), IoError);
    {
        FileStream append(path, FileMode::Append, FileAccess::Write);
        append.Write(AsBytes("de"));
    }
    EXPECT_EQ(Slurp(path), "abcde");
    {
        // OpenOrCreate keeps the contents and starts at 0, so X replaces only the first of the
        // five bytes.
        FileStream keep(path, FileMode::OpenOrCreate, FileAccess::Write);
        keep.Write(AsBytes("X"));
    }
    EXPECT_EQ(Slurp(path), "Xbcde");
    FileStream(path, FileMode::Truncate, FileAccess::Write).Close();
    EXPECT_EQ(Slurp(path), "");
    // Linux lets a directory be opened for reading, so the stream has to reject it itself.
    EXPECT_THROW(FileStream(dir.String(), FileMode::Open, FileAccess::Read), IoError);
}

TEST(FileStream, ReadWriteSwitchesDirectionAndSetLengthCuts)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/rw.bin";
    Put(path, "0123456789");
    FileStream stream(path, FileMode::Open, FileAccess::ReadWrite);
    EXPECT_EQ(stream.ReadByte(), '0');
    // The first read may have buffered far more than one byte, yet the write must land at offset 1
    // and the next read must give offset 2.
    stream.WriteByte('A'); // a write right after a read
    EXPECT_EQ(stream.ReadByte(), '2');
    // Two before the end of 10 bytes is 8; the three bytes written there reach to 11.
    EXPECT_EQ(stream.Seek(-2, SeekOrigin::End), 8);
    stream.Write(AsBytes("YZ!"));
    EXPECT_EQ(stream.Length(), 11);
    // The position was 11, past the new end, so the cut pulls it back to 4.
    stream.SetLength(4);
    EXPECT_EQ(stream.Position(), 4);
    stream.Close();
    EXPECT_EQ(Slurp(path), "0A23");
}

TEST(FileStream, APipeCannotSeekButReadsAndWritesInOrder)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const std::string content(100000, 'p'); // more than the pipe holds at once
    // Starts as true, so the check after the join passes only if the writer thread really stored
    // false.
    bool writerCouldSeek = true;
    // Opening a pipe normally waits for the other end, and the content exceeds its capacity, so
    // writer and reader need separate threads.
    std::thread writer(
        [&]
        {
            FileStream out = FileStream::Create(path);
            writerCouldSeek = out.CanSeek();
            out.Write(AsBytes(content));
            out.Close();
        });
    FileStream in = FileStream::OpenRead(path);
    EXPECT_FALSE(in.CanSeek());
    EXPECT_TRUE(in.CanRead());
    EXPECT_THROW(in.Position(), InvalidOperationError);
    EXPECT_THROW(in.Length(), InvalidOperationError);
    EXPECT_THROW(in.Seek(0, SeekOrigin::Current), InvalidOperationError);
    // Remaining answers -1 for an unknown length, where Length throws.
    EXPECT_EQ(in.Remaining(), -1);
    // The end is reached only when the writer closes its side, so ReadToEnd must go on past short
    // reads.
    const Bytes read = in.ReadToEnd();
    writer.join();
    EXPECT_FALSE(writerCouldSeek);
    EXPECT_EQ(std::string(read.begin(), read.end()), content);

    // A regular file still can.
    Put(dir.String() + "/plain", "x");
    EXPECT_TRUE(FileStream::OpenRead(dir.String() + "/plain").CanSeek());
}
