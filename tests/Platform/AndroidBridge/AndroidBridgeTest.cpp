// The native library through its C entry points, loaded by name as the resident layer loads it.
#include "appbridge/Platform/AndroidBridge/AndroidBridge.h"

#include "Platform/Archive/ZipEntryPatching.h"
#include "Support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace
{
struct NativeLibrary
{
    NativeLibrary()
    {
        handle = dlopen(APPBRIDGE_BINARY_DIR "/lib/libAndroidBridge.so", RTLD_NOW);
        if (handle == nullptr)
            throw std::runtime_error(dlerror());
        SetRoot = reinterpret_cast<decltype(SetRoot)>(dlsym(handle, "AndroidBridge_SetAssetRoot"));
        FileIsExist = reinterpret_cast<decltype(FileIsExist)>(dlsym(handle, "AndroidAsset_FileIsExist"));
        GetFileLength =
            reinterpret_cast<decltype(GetFileLength)>(dlsym(handle, "AndroidAsset_GetFileLength"));
        Read = reinterpret_cast<decltype(Read)>(dlsym(handle, "AndroidAsset_Read"));
    }
    ~NativeLibrary()
    {
        SetRoot(nullptr);
        dlclose(handle);
    }
    void* handle;
    decltype(&AndroidBridge_SetAssetRoot) SetRoot;
    decltype(&AndroidAsset_FileIsExist) FileIsExist;
    decltype(&AndroidAsset_GetFileLength) GetFileLength;
    decltype(&AndroidAsset_Read) Read;
};

std::string Content(std::size_t size, int salt)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + salt) & 0xFF);
    return bytes;
}

void WriteArchive(const std::filesystem::path& archive,
                  const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, bytes] : entries)
    {
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// The same tree laid out as a directory and as an app package whose assets lie under "assets/".
class PackagedAssets : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        files = {{"files/1400649656.tt", Content(3000, 1)},
                 {"files/empty.tt", ""},
                 {"files/\xE4\xB8\xAD\xE6\x96\x87.tt", Content(17, 2)}};
        if (GetParam())
        {
            std::vector<std::pair<std::string, std::string>> entries{{"outside.tt", "x"}};
            for (const auto& [name, bytes] : files)
                entries.emplace_back("assets/" + name, bytes);
            WriteArchive(dir.Path() / "app.apk", entries);
            root = (dir.Path() / "app.apk").string();
        }
        else
        {
            for (const auto& [name, bytes] : files)
                TestSupport::WriteText(dir.Path() / "assets" / name, bytes);
            TestSupport::WriteText(dir.Path() / "outside.tt", "x");
            root = (dir.Path() / "assets").string();
        }
        ASSERT_NE(lib.SetRoot(root.c_str()), 0);
    }

    TestSupport::TempDir dir;
    NativeLibrary lib;
    std::vector<std::pair<std::string, std::string>> files;
    std::string root;
};

TEST_P(PackagedAssets, ExistenceLengthAndExactRead)
{
    for (const auto& [name, bytes] : files)
    {
        EXPECT_NE(lib.FileIsExist(name.c_str()), 0) << name;
        ASSERT_EQ(lib.GetFileLength(name.c_str()), bytes.size()) << name;
        // A guard byte past the requested length must stay untouched.
        std::string out(bytes.size() + 1, '\x5A');
        EXPECT_NE(lib.Read(name.c_str(), reinterpret_cast<uint8_t*>(out.data()), bytes.size()), 0) << name;
        EXPECT_EQ(out.substr(0, bytes.size()), bytes);
        EXPECT_EQ(out.back(), '\x5A');
    }
    // A prefix read writes exactly that prefix.
    std::string prefix(10, '\0');
    EXPECT_NE(lib.Read("files/1400649656.tt", reinterpret_cast<uint8_t*>(prefix.data()), 10), 0);
    EXPECT_EQ(prefix, files[0].second.substr(0, 10));
}

TEST_P(PackagedAssets, AReadOfLengthExactlyTheArrayWritesNothingPastIt)
{
    // The caller's array is exactly `length` long, here followed by guard bytes; the file holds
    // more than that, or exactly that.
    const std::string& bytes = files[0].second;
    for (const std::size_t length : {std::size_t{1}, std::size_t{10}, bytes.size() - 1, bytes.size()})
    {
        std::string out(length + 8, '\x5A');
        EXPECT_NE(lib.Read(files[0].first.c_str(), reinterpret_cast<uint8_t*>(out.data()), length), 0)
            << length;
        EXPECT_EQ(out.substr(0, length), bytes.substr(0, length)) << length;
        EXPECT_EQ(out.substr(length), std::string(8, '\x5A')) << length;
    }
}

TEST_P(PackagedAssets, MissingFilesDirectoriesAndEscapes)
{
    for (const char* path : {"files/missing.tt", "files", "files/", "../outside.tt", "files/../../outside.tt",
                             "", "/etc/hostname"})
    {
        EXPECT_EQ(lib.FileIsExist(path), 0) << path;
        EXPECT_EQ(lib.GetFileLength(path), 0u) << path;
        uint8_t byte = 0;
        EXPECT_EQ(lib.Read(path, &byte, 1), 0) << path;
    }
    EXPECT_EQ(lib.FileIsExist(nullptr), 0);
    EXPECT_EQ(lib.GetFileLength(nullptr), 0u);
    EXPECT_EQ(lib.Read(nullptr, nullptr, 0), 0);
}

TEST_P(PackagedAssets, ReadingMoreThanTheFileHoldsFails)
{
    std::string out(40, '\x5A');
    const auto& [name, bytes] = files[2];
    EXPECT_EQ(lib.Read(name.c_str(), reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
    EXPECT_EQ(out.substr(0, bytes.size()), bytes); // what there is, and nothing invented after it
    EXPECT_EQ(out[bytes.size()], '\x5A');
    EXPECT_EQ(lib.Read(name.c_str(), nullptr, 4), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectoryAndArchive, PackagedAssets, testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "Directory"; });

TEST(AndroidBridgeRoot, ArchiveFolderFormsAndRefusedRoots)
{
    TestSupport::TempDir dir;
    NativeLibrary lib;
    WriteArchive(dir.Path() / "base.apk", {{"assets/files/a.tt", "abc"}, {"other/files/a.tt", "abcdef"}});
    const std::string archive = (dir.Path() / "base.apk").string();

    ASSERT_NE(lib.SetRoot(("jar:file://" + archive + "!/assets").c_str()), 0);
    EXPECT_EQ(lib.GetFileLength("files/a.tt"), 3u);
    ASSERT_NE(lib.SetRoot((archive + "!/other/").c_str()), 0);
    EXPECT_EQ(lib.GetFileLength("files/a.tt"), 6u);

    // A root that cannot be opened leaves the one in force.
    EXPECT_EQ(lib.SetRoot((dir.Path() / "missing").c_str()), 0);
    TestSupport::WriteText(dir.Path() / "not-a-zip.apk", "plain text");
    EXPECT_EQ(lib.SetRoot((dir.Path() / "not-a-zip.apk").c_str()), 0);
    EXPECT_EQ(lib.GetFileLength("files/a.tt"), 6u);

    // Clearing the root makes every asset missing.
    EXPECT_NE(lib.SetRoot(nullptr), 0);
    EXPECT_EQ(lib.FileIsExist("files/a.tt"), 0);
}

// Only regular files beneath the root are served: no link leads out of it (or anywhere), and a
// FIFO or a device is refused at once rather than waited on.
TEST(AndroidBridgeDirectoryRoot, ServesOnlyRegularFilesBeneathTheRoot)
{
    TestSupport::TempDir dir;
    NativeLibrary lib;
    const auto root = dir.Path() / "assets";
    TestSupport::WriteText(root / "files/real.tt", "inside");
    TestSupport::WriteText(dir.Path() / "secret.tt", "outside the root");
    TestSupport::WriteText(dir.Path() / "elsewhere/a.tt", "outside the root");
    std::filesystem::create_symlink(dir.Path() / "secret.tt", root / "files/link.tt");
    std::filesystem::create_symlink("../../secret.tt", root / "files/relative-link.tt");
    std::filesystem::create_symlink("real.tt", root / "files/inner-link.tt");
    std::filesystem::create_directory_symlink(dir.Path() / "elsewhere", root / "files/linked-dir");
    ASSERT_EQ(::mkfifo((root / "files/pipe.tt").c_str(), 0600), 0);
    ASSERT_NE(lib.SetRoot(root.c_str()), 0);

    EXPECT_EQ(lib.GetFileLength("files/real.tt"), 6u);
    EXPECT_EQ(lib.GetFileLength("./files//real.tt"), 6u);
    for (const char* path : {"files/link.tt", "files/relative-link.tt", "files/inner-link.tt",
                             "files/linked-dir/a.tt", "files/pipe.tt"})
    {
        // Run apart, so that a blocking open shows as a failure instead of a hung test.
        auto probe = std::async(std::launch::async,
                                [&lib, path]
                                {
                                    uint8_t bytes[16] = {};
                                    return lib.FileIsExist(path) != 0 || lib.GetFileLength(path) != 0 ||
                                           lib.Read(path, bytes, 6) != 0;
                                });
        if (probe.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        {
            ADD_FAILURE() << path << " blocks";
            const int writer = ::open((root / "files/pipe.tt").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer); // lets the blocked open return
            probe.wait();
            continue;
        }
        EXPECT_FALSE(probe.get()) << path << " is served";
    }
}

// The archive's claims are checked against the archive: an entry claiming more than its
// compressed bytes can hold is not served (its size would size the caller's buffer), and a
// read of an entry whose bytes do not match its CRC fails, a prefix read included.
TEST(AndroidBridgeArchiveRoot, EntriesWithFalseClaimsFail)
{
    TestSupport::TempDir dir;
    NativeLibrary lib;
    const auto archive = dir.Path() / "app.apk";
    const std::string good = Content(3000, 1), huge = Content(3000, 2), corrupt = Content(3000, 3);
    WriteArchive(archive, {{"assets/files/good.tt", good},
                           {"assets/files/huge.tt", huge},
                           {"assets/files/corrupt.tt", corrupt}});
    ZipEntryPatching::Patch(archive, "assets/files/huge.tt", {.Size = 0xF0000000u});
    ZipEntryPatching::Patch(archive, "assets/files/corrupt.tt", {.Crc = 0x12345678u});
    ASSERT_NE(lib.SetRoot(archive.c_str()), 0);

    EXPECT_EQ(lib.FileIsExist("files/huge.tt"), 0);
    EXPECT_EQ(lib.GetFileLength("files/huge.tt"), 0u);

    ASSERT_EQ(lib.GetFileLength("files/corrupt.tt"), corrupt.size());
    std::string out(corrupt.size(), '\0');
    EXPECT_EQ(lib.Read("files/corrupt.tt", reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
    EXPECT_EQ(lib.Read("files/corrupt.tt", reinterpret_cast<uint8_t*>(out.data()), 10), 0);

    std::string read(good.size(), '\0');
    EXPECT_NE(lib.Read("files/good.tt", reinterpret_cast<uint8_t*>(read.data()), read.size()), 0);
    EXPECT_EQ(read, good);
}

// Of two entries that bear one name the first is the one meant, as a reader that stops at the
// first match finds it. When the first is refused, the second is not served in its place, and
// when the first is served, the second does not replace it.
TEST(AndroidBridgeArchiveRoot, TheFirstEntryOfANameDecidesWhetherItIsServed)
{
    TestSupport::TempDir dir;
    NativeLibrary lib;
    const auto archive = dir.Path() / "app.apk";
    const std::string first = Content(300, 1), second = Content(40, 2);
    WriteArchive(archive, {{"assets/files/bad.tt", first},
                           {"assets/files/baD.tt", second},
                           {"assets/files/top.tt", first},
                           {"assets/files/toP.tt", second}});
    ZipEntryPatching::Patch(archive, "assets/files/bad.tt", {.Size = 0xF0000000u});
    ZipEntryPatching::Patch(archive, "assets/files/baD.tt", {.Name = "assets/files/bad.tt"});
    ZipEntryPatching::Patch(archive, "assets/files/toP.tt", {.Name = "assets/files/top.tt"});
    ASSERT_NE(lib.SetRoot(archive.c_str()), 0);

    EXPECT_EQ(lib.FileIsExist("files/bad.tt"), 0);
    EXPECT_EQ(lib.GetFileLength("files/bad.tt"), 0u);

    ASSERT_EQ(lib.GetFileLength("files/top.tt"), first.size());
    std::string read(first.size(), '\0');
    EXPECT_NE(lib.Read("files/top.tt", reinterpret_cast<uint8_t*>(read.data()), read.size()), 0);
    EXPECT_EQ(read, first);
}

class AndroidBridgeConcurrent : public testing::TestWithParam<bool>
{
};

// Many threads read different files of one root at once while another swaps between two
// roots of the same content; every read is whole and exact.
TEST_P(AndroidBridgeConcurrent, ReadsFromManyThreadsWhileTheRootIsReplaced)
{
    TestSupport::TempDir dir;
    NativeLibrary lib;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < 24; ++i)
        entries.emplace_back("assets/files/" + std::to_string(i) + ".tt", Content(5000 + i * 97, i));
    std::vector<std::string> roots;
    for (int copy = 0; copy < 2; ++copy)
    {
        if (GetParam())
        {
            const auto archive = dir.Path() / ("app" + std::to_string(copy) + ".apk");
            WriteArchive(archive, entries);
            roots.push_back(archive.string());
        }
        else
        {
            const auto base = dir.Path() / ("copy" + std::to_string(copy));
            for (const auto& [name, bytes] : entries)
                TestSupport::WriteText(base / name, bytes);
            roots.push_back((base / "assets").string());
        }
    }
    ASSERT_NE(lib.SetRoot(roots[0].c_str()), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread swapper(
        [&]
        {
            for (int i = 0; !stop.load(); ++i)
                lib.SetRoot(roots[i % 2].c_str());
        });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 30; ++round)
                {
                    const auto& [name, bytes] = entries[(t * 5 + round) % entries.size()];
                    const std::string path = name.substr(std::string("assets/").size());
                    const uint64_t length = lib.GetFileLength(path.c_str());
                    std::string out(length, '\0');
                    if (lib.FileIsExist(path.c_str()) == 0 || length != bytes.size() ||
                        lib.Read(path.c_str(), reinterpret_cast<uint8_t*>(out.data()), length) == 0 ||
                        out != bytes)
                        failures.fetch_add(1);
                }
            });
    for (auto& reader : readers)
        reader.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(failures.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(DirectoryAndArchive, AndroidBridgeConcurrent, testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "Directory"; });
} // namespace
