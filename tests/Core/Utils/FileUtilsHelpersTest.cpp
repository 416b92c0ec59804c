#include "Platform/IO/SmallTmpfs.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/Utf8Encoding.h"
#include "appbridge/Utils/FileUtils.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Gives an independent digest from the system tool: its output line begins with the 32 hex digits,
// and the file name after them is cut off. The result is empty if the tool cannot be started or
// prints nothing, so callers check the length before comparing.
std::string Md5sum(const fs::path& path)
{
    const std::string command = "md5sum '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
    {
        return {};
    }
    char line[256] = {};
    const bool ok = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return ok ? std::string(line, 32) : std::string();
}
} // namespace

TEST(FileUtilsHelpersTest, CreateDirectoryBuildsTheWholeChain)
{
    TestSupport::TempDir dir;
    const fs::path deep = dir.Path() / "one" / "two" / "three";
    FileUtils::CreateDirectory(deep.string());
    EXPECT_TRUE(fs::is_directory(deep));
    FileUtils::CreateDirectory(deep.string()); // existing: nothing to do
    EXPECT_TRUE(fs::is_directory(deep));

    // Backslashes separate levels as forward slashes do.
    FileUtils::CreateDirectory(dir.String() + "\\x\\y");
    EXPECT_TRUE(fs::is_directory(dir.Path() / "x" / "y"));

    // Relative paths resolve against the current directory; dot segments are resolved.
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process, so it is restored right after the call
    // and before the checks; otherwise the process would be left inside a directory that is about
    // to be removed.
    fs::current_path(dir.Path());
    // The dot segments are resolved as text first, giving rel/b, and only then are the levels
    // created.
    FileUtils::CreateDirectory("rel/a/../b");
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "rel" / "b"));
    EXPECT_FALSE(fs::exists(dir.Path() / "rel" / "a")) << "the level named before '..' is not created";

    // A file in the way of a level is an I/O error.
    TestSupport::WriteText(dir.Path() / "blocker", "x");
    // The level that blocks the way exists but is no directory, so the chain cannot go on below
    // it.
    EXPECT_THROW(FileUtils::CreateDirectory((dir.Path() / "blocker" / "below").string()), Platform::IoError);
}

TEST(FileUtilsHelpersTest, CreateDirectoryFromFile)
{
    TestSupport::TempDir dir;
    const fs::path file = dir.Path() / "p" / "q" / "file.txt";
    FileUtils::CreateDirectoryFromFile(file.string());
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    // Only the parent chain p/q is made; the last path part is taken as a file name and not
    // created.
    EXPECT_FALSE(fs::exists(file));

    TestSupport::WriteText(file, "kept");
    FileUtils::CreateDirectoryFromFile(file.string());
    EXPECT_EQ(TestSupport::ReadText(file), "kept");

    // Neither path has a directory to create: GetDirectoryName gives an empty text for a bare name
    // and null for the root. No file called bare-name.txt exists, which is what separates this
    // case from the accepted one below.
    EXPECT_THROW(FileUtils::CreateDirectoryFromFile("bare-name.txt"), Platform::ArgumentError);
    EXPECT_THROW(FileUtils::CreateDirectoryFromFile("/"), Platform::ArgumentError);

    // An existing file named without a directory part is already where it belongs.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.Path());
    // Written after the directory change, so the relative name refers to a file inside the
    // temporary directory.
    TestSupport::WriteText("bare-existing.txt", "here");
    EXPECT_NO_THROW(FileUtils::CreateDirectoryFromFile("bare-existing.txt"));
    fs::current_path(previous);
}

TEST(FileUtilsHelpersTest, GetDirectoryName)
{
    struct Case
    {
        const char* path;
        Platform::OptionalString expected;
    };
    // The result is derived from the text alone, so the paths need not exist. An empty result
    // means there is a name but no directory, while null means there is no parent at all, as for
    // the root and the empty path. Doubled separators are collapsed, so x//y//z gives x/y, and a
    // trailing one only ends the directory part, so dir/ gives dir.
    for (const Case& c : {Case{"/a/b/c.txt", "/a/b"}, Case{"a/b", "a"}, Case{"name", ""}, Case{"/name", "/"},
                          Case{"/", std::nullopt}, Case{"", std::nullopt}, Case{"a//b", "a"},
                          Case{"dir/", "dir"}, Case{"x//y//z", "x/y"}})
    {
        EXPECT_EQ(FileUtils::GetDirectoryName(c.path), c.expected) << c.path;
    }
}

TEST(FileUtilsHelpersTest, CopyFolderReplacesKeepsAndRecurses)
{
    TestSupport::TempDir dir;
    const fs::path source = dir.Path() / "src";
    const fs::path dest = dir.Path() / "dest";
    fs::create_directories(source / "sub" / "deeper");
    TestSupport::WriteText(source / "same.txt", "new");
    TestSupport::WriteText(source / "sub" / "inner.txt", "inner");
    TestSupport::WriteText(source / "sub" / "deeper" / "leaf.bin", "leaf");
    fs::create_directories(dest);
    // Longer than its replacement, so a copy that overwrote without truncating would leave a
    // visible tail.
    TestSupport::WriteText(dest / "same.txt", "old and longer");
    TestSupport::WriteText(dest / "extra.txt", "extra");

    FileUtils::CopyFolder(source.string(), dest.string());
    EXPECT_EQ(TestSupport::ReadText(dest / "same.txt"), "new");
    // The copy merges into the destination: files that the source does not have are kept.
    EXPECT_EQ(TestSupport::ReadText(dest / "extra.txt"), "extra");
    EXPECT_EQ(TestSupport::ReadText(dest / "sub" / "inner.txt"), "inner");
    EXPECT_EQ(TestSupport::ReadText(dest / "sub" / "deeper" / "leaf.bin"), "leaf");

    // Neither fresh nor copy exists, so the destination's missing parents have to be created too.
    FileUtils::CopyFolder(source.string(), (dir.Path() / "fresh" / "copy").string());
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "fresh" / "copy" / "sub" / "deeper" / "leaf.bin"), "leaf");

    EXPECT_THROW(FileUtils::CopyFolder((dir.Path() / "nothing").string(), dest.string()),
                 Platform::FileNotFoundError);
}

TEST(FileUtilsHelpersTest, CopyFolderRefusesALinkLoopWithTheProjectsError)
{
    TestSupport::TempDir dir;
    const fs::path source = dir.Path() / "src";
    fs::create_directories(source / "sub");
    TestSupport::WriteText(source / "sub" / "file.txt", "x");
    // A relative link target is resolved from the directory that holds the link, so .. leads from
    // src/sub back to src. Following it would give sub/up/sub/up and so on without end.
    fs::create_symlink("..", source / "sub" / "up");
    try
    {
        FileUtils::CopyFolder(source.string(), (dir.Path() / "dest").string());
        // Reached only when no exception came, which would otherwise let the test pass without
        // checking anything.
        ADD_FAILURE() << "a link back to the source was copied";
    }
    catch (const Platform::IoError& error)
    {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("loop"));
    }
    // Everything up to the loop was copied, and the loop went no deeper.
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "dest" / "sub" / "file.txt"), "x");
    EXPECT_FALSE(fs::exists(dir.Path() / "dest" / "sub" / "up" / "sub"));

    // A linked directory that is no loop is copied like any other.
    fs::remove(source / "sub" / "up");
    // This target lies outside the source tree, so following it never returns to a directory that
    // is already being copied. The looping link was removed first, as it would make this copy fail
    // too.
    fs::create_directories(dir.Path() / "elsewhere");
    TestSupport::WriteText(dir.Path() / "elsewhere" / "linked.txt", "linked");
    fs::create_symlink(dir.Path() / "elsewhere", source / "sub" / "other");
    FileUtils::CopyFolder(source.string(), (dir.Path() / "dest2").string());
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "dest2" / "sub" / "other" / "linked.txt"), "linked");
}

TEST(FileUtilsHelpersTest, CopyFolderFailuresAreTheProjectsErrors)
{
    TestSupport::TempDir dir;
    const fs::path source = dir.Path() / "src";
    fs::create_directories(source);
    TestSupport::WriteText(source / "a.txt", "a");
    // The destination's place is taken by a file.
    TestSupport::WriteText(dir.Path() / "dest", "file");
    // The source is valid here, so the error can only come from the destination.
    EXPECT_THROW(FileUtils::CopyFolder(source.string(), (dir.Path() / "dest").string()), Platform::IoError);
    // The source is a file, not a directory.
    EXPECT_THROW(FileUtils::CopyFolder((source / "a.txt").string(), (dir.Path() / "d2").string()),
                 Platform::IoError);
}

TEST(FileUtilsHelpersTest, FileCopyExistAndDelete)
{
    TestSupport::TempDir dir;
    const fs::path a = dir.Path() / "a.txt";
    const fs::path b = dir.Path() / "b.txt";
    TestSupport::WriteText(a, "alpha");
    TestSupport::WriteText(b, "a longer old text");
    FileUtils::FileCopy(a.string(), b.string());
    EXPECT_EQ(TestSupport::ReadText(b), "alpha");
    // A single-file copy does not create missing target directories, unlike CopyFolder.
    EXPECT_THROW(FileUtils::FileCopy(a.string(), (dir.Path() / "no" / "dir.txt").string()),
                 Platform::IoError);
    EXPECT_THROW(FileUtils::FileCopy((dir.Path() / "missing").string(), b.string()),
                 Platform::FileNotFoundError);

    EXPECT_TRUE(FileUtils::FileExist(a.string()));
    // The two existence checks exclude each other: a directory is not reported as a file, nor a
    // file as a directory.
    EXPECT_FALSE(FileUtils::FileExist(dir.String()));
    EXPECT_TRUE(FileUtils::DirectoryExist(dir.String()));
    EXPECT_FALSE(FileUtils::DirectoryExist(a.string()));

    FileUtils::FileDelete(a.string());
    EXPECT_FALSE(fs::exists(a));
    FileUtils::FileDelete(a.string()); // already gone: fine
    // A missing file in an existing directory is accepted, but a missing directory is an error.
    // Callers who want a delete that tolerates absence must make sure that the parent exists.
    EXPECT_THROW(FileUtils::FileDelete((dir.Path() / "no-dir" / "x").string()), Platform::FileNotFoundError);
    EXPECT_THROW(FileUtils::FileDelete(dir.String()), Platform::IoError);
    EXPECT_THROW(FileUtils::FileDelete(""), Platform::ArgumentError);
}

// A copy killed (SIGKILL) at any moment leaves the destination as it was or as the source,
// whole: the copy helpers replace in one step, as the write helpers do. The child copies two
// sources of different contents over one destination, turn by turn, until it is killed.
TEST(FileUtilsHelpersTest, CopiesKilledAtAnyMomentLeaveAWholeFile)
{
    TestSupport::TempDir dir;
    const std::string first(3 * 1024 * 1024, 'a');
    const std::string second(2 * 1024 * 1024 + 17, 'b');
    TestSupport::WriteText(dir.Path() / "first", first);
    TestSupport::WriteText(dir.Path() / "second", second);
    fs::create_directories(dir.Path() / "tree-a");
    fs::create_directories(dir.Path() / "tree-b");
    TestSupport::WriteText(dir.Path() / "tree-a" / "file", first);
    TestSupport::WriteText(dir.Path() / "tree-b" / "file", second);
    const fs::path dest = dir.Path() / "dest";
    const fs::path destTree = dir.Path() / "dest-tree";
    FileUtils::FileCopy((dir.Path() / "first").string(), dest.string());
    FileUtils::CopyFolder((dir.Path() / "tree-a").string(), destTree.string());

    int torn = 0;
    for (int kill = 0; kill < 30; ++kill)
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            for (int turn = 0;; ++turn)
            {
                const char* name = turn % 2 == 0 ? "second" : "first";
                FileUtils::FileCopy((dir.Path() / name).string(), dest.string());
                FileUtils::CopyFolder((dir.Path() / (turn % 2 == 0 ? "tree-b" : "tree-a")).string(),
                                      destTree.string());
            }
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // A different moment of the loop each time: from at once to a few copies in.
        ::usleep(static_cast<useconds_t>(500 + (kill * 7919) % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        for (const fs::path& copied : {dest, destTree / "file"})
        {
            const std::string now = TestSupport::ReadText(copied);
            if (now != first && now != second)
            {
                ++torn;
                ADD_FAILURE() << "kill " << kill << " left " << copied << " torn (" << now.size()
                              << " bytes)";
            }
        }
    }
    EXPECT_EQ(torn, 0);
}

TEST(FileUtilsHelpersTest, FileCopyKeepsTheSourcesModeAndRefusesWhatIsNoRegularFile)
{
    TestSupport::TempDir dir;
    const fs::path source = dir.Path() / "tool.sh";
    TestSupport::WriteText(source, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(source.c_str(), 0750), 0);
    const fs::path dest = dir.Path() / "copy.sh";
    TestSupport::WriteText(dest, "old");
    FileUtils::FileCopy(source.string(), dest.string());
    struct stat st = {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(TestSupport::ReadText(dest), "#!/bin/sh\n");
    // A directory or a pipe is no file to copy; the destination stays as it was.
    ASSERT_EQ(::mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    EXPECT_THROW(FileUtils::FileCopy(dir.String(), dest.string()), Platform::IoError);
    EXPECT_THROW(FileUtils::FileCopy((dir.Path() / "pipe").string(), dest.string()), Platform::IoError);
    EXPECT_EQ(TestSupport::ReadText(dest), "#!/bin/sh\n");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), testing::ElementsAre("copy.sh", "pipe", "tool.sh"));
}

TEST(FileUtilsHelpersTest, BytesAndTextFiles)
{
    TestSupport::TempDir dir;
    const std::string path = (dir.Path() / "data.bin").string();
    // Zero and 0xFF show that the bytes pass through without being treated as text.
    const Platform::Bytes bytes{0, 1, 2, 0xFF};
    EXPECT_TRUE(FileUtils::WriteFileAllBytes(path, bytes));
    EXPECT_EQ(FileUtils::FileReadAllBytes(path), bytes);
    // One byte over four: the old content has to be truncated, not just overwritten at the start.
    EXPECT_TRUE(FileUtils::WriteFileAllBytes(path, Platform::Bytes{7}));
    EXPECT_EQ(FileUtils::FileReadAllBytes(path), Platform::Bytes{7});
    EXPECT_THROW(FileUtils::FileReadAllBytes((dir.Path() / "missing").string()), Platform::FileNotFoundError);
    // This writer expects its directory to exist, while WriteBinaryFileEncode creates the missing
    // levels.
    EXPECT_THROW(FileUtils::WriteFileAllBytes((dir.Path() / "no" / "x").string(), bytes), Platform::IoError);

    // Contains characters of one, two, three and four bytes in UTF-8.
    const std::string text = "Grüße 清空 😀";
    const std::string textPath = (dir.Path() / "text.txt").string();
    FileUtils::WriteFileAllText(textPath, text, Platform::Utf8Encoding::WithByteOrderMark());
    EXPECT_EQ(TestSupport::ReadText(textPath), "\xEF\xBB\xBF" + text);
    EXPECT_EQ(FileUtils::FileReadAllText(textPath, Platform::Utf8Encoding::WithByteOrderMark()), text);
    // The mark is removed on reading even when the given encoding does not write one, so it never
    // reaches the caller as part of the text.
    EXPECT_EQ(FileUtils::FileReadAllText(textPath, Platform::TextEncoding::UTF8()), text);

    FileUtils::WriteFileAllText(textPath, text, Platform::TextEncoding::UTF8());
    EXPECT_EQ(TestSupport::ReadText(textPath), text);
}

TEST(FileUtilsHelpersTest, ByteOrderMarksDecideTheEncoding)
{
    TestSupport::TempDir dir;
    const fs::path path = dir.Path() / "marked.txt";
    // Both members are std::string and not C strings, because the file contents hold zero bytes.
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    // The lengths are given explicitly since a zero byte would otherwise end the literal. Some
    // literals are split because a hex escape takes in all hex digits that follow, so \xFE
    // directly before A would be read as one escape. The UTF-32 little-endian mark starts with the
    // two bytes of the UTF-16 one, so the longer mark has to be tried first. In the last case an
    // unpaired surrogate becomes U+FFFD and the A after it survives.
    for (const Case& c : {Case{std::string("\xFF\xFE"
                                           "A\0\xE9\0=\xD8\0\xDE",
                                           10),
                               "Aé😀"},
                          Case{std::string("\xFE\xFF\0A\0\xE9\xD8=\xDE\0", 10), "Aé😀"},
                          Case{std::string("\xFF\xFE\0\0A\0\0\0\0\xF6\x01\0", 12), "A😀"},
                          Case{std::string("\0\0\xFE\xFF\0\0\0A\0\x01\xF6\0", 12), "A😀"},
                          Case{std::string("\xFF\xFE\0\xD8"
                                           "A\0",
                                           6),
                               "\xEF\xBF\xBD"
                               "A"}})
    {
        TestSupport::WriteText(path, c.bytes);
        // UTF-8 is requested each time, so a correct text shows that the mark in the file
        // overrides the argument.
        EXPECT_EQ(FileUtils::FileReadAllText(path.string(), Platform::TextEncoding::UTF8()), c.text);
    }
}

TEST(FileUtilsHelpersTest, Md5TextsMatchMd5sum)
{
    TestSupport::TempDir dir;
    // Digits are lower case and each byte keeps its leading zero: 0x0A becomes 0a, not a.
    EXPECT_EQ(FileUtils::Md5BytesToString(Platform::Bytes{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(FileUtils::Md5Bytes({}), "d41d8cd98f00b204e9800998ecf8427e");

    const fs::path empty = dir.Path() / "empty";
    TestSupport::WriteText(empty, "");
    EXPECT_EQ(FileUtils::GetFileMd5String(empty.string()), "d41d8cd98f00b204e9800998ecf8427e");

    const fs::path big = dir.Path() / "big";
    std::string content;
    for (int i = 0; i < 100000; ++i)
    {
        // The cast keeps the low eight bits: for i = 100 the sum is 3100 + 14 = 3114, which leaves
        // 42. The content fills 1562 whole MD5 blocks of 64 bytes plus 32 bytes, so both the block
        // loop and the final padding are exercised.
        content += static_cast<char>(i * 31 + i / 7);
    }
    TestSupport::WriteText(big, content);
    const std::string expected = Md5sum(big);
    // Stops here if the tool gave no digest, so that its absence is not reported as a wrong hash.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(FileUtils::GetFileMd5String(big.string()), expected);
    EXPECT_EQ(FileUtils::Md5Bytes(Platform::Bytes(content.begin(), content.end())), expected);
    // The raw digest has 16 bytes, which the text form shows as 32 digits.
    EXPECT_EQ(FileUtils::GetFileMd5Bytes(big.string()).size(), 16u);
    EXPECT_THROW(FileUtils::GetFileMd5Bytes((dir.Path() / "missing").string()), Platform::FileNotFoundError);
}

TEST(FileUtilsHelpersTest, Md5OfAReadOnlyFile)
{
    TestSupport::TempDir dir;
    const fs::path file = dir.Path() / "readonly";
    TestSupport::WriteText(file, "abc");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // The superuser writes through file modes; an immutable file refuses even it.
    const bool immutable =
        ::geteuid() == 0 && std::system(("chattr +i '" + file.string() + "' 2>/dev/null").c_str()) == 0;
    if (::geteuid() == 0 && !immutable)
    {
        GTEST_LOG_(INFO) << "chattr unavailable: only the file mode is read-only";
    }
    // The file refuses to be opened for writing, so the digest has to open it for reading only.
    EXPECT_EQ(FileUtils::GetFileMd5String(file.string()), "900150983cd24fb0d6963f7d28e17f72");
    if (immutable)
    {
        // The flag must be cleared again, since an immutable file cannot be deleted and would
        // block the removal of the temporary directory.
        EXPECT_EQ(std::system(("chattr -i '" + file.string() + "'").c_str()), 0);
    }
}

TEST(FileUtilsHelpersTest, WritersKeepTheOldFileWholeWhenTheDiskIsFull)
{
    TestSupport::SmallTmpfs small(64);
    // Mounting a file system usually needs privileges, so the test is skipped where the mount is
    // not possible.
    SKIP_UNLESS_MOUNTED(small);
    // No fixture prepares the default scrambler here. Without it the encoding writer would fail
    // with NullReferenceError before it ever reached the full disk.
    if (!FileUtils::m_E)
        FileUtils::Initialize();
    // Random bytes, so that the encoded writer's compression cannot make them fit.
    Platform::Bytes big(256 * 1024);
    std::uint32_t state = 12345;
    for (std::uint8_t& b : big)
    {
        // The top byte of the state is used because the low bits of such a generator repeat
        // quickly: the lowest byte has a period of only 256 steps, which deflate would shrink to
        // almost nothing.
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string bigText(big.begin(), big.end());
    struct Writer
    {
        const char* Name;
        std::function<void(const std::string&)> Write;
    };
    // Wrapping the three writers in one signature lets the same checks run on each, with the name
    // telling which one failed.
    const Writer writers[] = {
        {"WriteFileAllBytes", [&](const std::string& path) { FileUtils::WriteFileAllBytes(path, big); }},
        {"WriteFileAllText", [&](const std::string& path)
         { FileUtils::WriteFileAllText(path, bigText, Platform::TextEncoding::UTF8()); }},
        {"WriteBinaryFileEncode",
         [&](const std::string& path) { FileUtils::WriteBinaryFileEncode(path, 101, big); }},
    };
    const fs::path path = small.Path() / "data.bin";
    const std::string old(5000, 'o');
    for (const Writer& writer : writers)
    {
        // Restores the same 5000-byte file before each writer, so one writer's outcome cannot
        // affect the next. The old file has to fit on the small disk, the new content must not.
        TestSupport::WriteText(path, old);
        EXPECT_THROW(writer.Write(path.string()), Platform::IoError) << writer.Name;
        // A writer that opened data.bin and truncated it before writing would fail here, as the
        // old content would be gone by the time the disk filled up.
        EXPECT_EQ(TestSupport::ReadText(path), old) << writer.Name;
        // The old file has to be the only entry, so an unfinished temporary file must be removed
        // when the write fails.
        EXPECT_EQ(TestSupport::SortedFileNames(small.Path()), std::vector<std::string>{"data.bin"})
            << writer.Name;
    }
}
