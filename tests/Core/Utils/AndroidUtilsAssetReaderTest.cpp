// The packaged-asset front over the real native library, with the root set through the
// library's own set-up entry point (as the host sets it).
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/AndroidUtils.h"

#include <atomic>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>
#include <zip.h>

namespace
{
using TestSupport::SetPackagedAssetRoot;

// The name is spelled as UTF-8 bytes, C3 A9 for each é. A hex escape runs on while hex digits
// follow, and here t and the dot end it, so no letter is swallowed.
const std::string kUnicodeName = "files/\xC3\xA9t\xC3\xA9.tt"; // été

std::string Content(std::size_t size, int salt)
{
    // Byte i is (i * 7 + salt) mod 256, so salt 3 starts 3, 10, 17, 24. Because 7 is odd, the
    // pattern repeats only after 256 bytes, and another small salt changes every byte, so a
    // shifted read or a mixed-up file shows.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + salt) & 0xFF);
    return bytes;
}

// The parameter picks the storage: true packs the files into a zip below assets/, false writes
// them as plain files. The names passed to the reader are the same for both.
class AssetReaderFront : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        files = {{"files/1400649656.tt", Content(4096, 3)},
                 {kUnicodeName, Content(33, 4)},
                 {"files/empty.tt", ""}};
        if (GetParam())
        {
            const auto archive = dir.Path() / "app.apk";
            int error = 0;
            zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            ASSERT_NE(zip, nullptr);
            // zip_source_buffer gets 0 as its free flag and keeps a pointer to the bytes, not a
            // copy, so they must live until zip_close. They do, because the loop binds references
            // into the member files.
            for (const auto& [name, bytes] : files)
                zip_file_add(zip, ("assets/" + name).c_str(),
                             zip_source_buffer(zip, bytes.data(), bytes.size(), 0), ZIP_FL_ENC_UTF_8);
            // libzip writes the archive out in this call, so the root is set only after it.
            ASSERT_EQ(zip_close(zip), 0);
            SetPackagedAssetRoot(archive.string());
        }
        else
        {
            std::filesystem::create_directories(dir.Path() / "files");
            for (const auto& [name, bytes] : files)
                std::ofstream(dir.Path() / name, std::ios::binary) << bytes;
            SetPackagedAssetRoot(dir.String());
        }
    }
    void TearDown() override { SetPackagedAssetRoot(""); }

    TestSupport::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files;
};

TEST_P(AssetReaderFront, ReadsWhatTheCallersRelyOn)
{
    for (const auto& [name, bytes] : files)
    {
        EXPECT_TRUE(AndroidUtils::AndroidAsset_FileIsExist(name)) << name;
        const std::uint64_t length = AndroidUtils::AndroidAsset_GetFileLength(name);
        ASSERT_EQ(length, bytes.size()) << name;
        Platform::Bytes out(length);
        EXPECT_TRUE(AndroidUtils::AndroidAsset_Read(name, out, length));
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes);
    }
    // A missing file has length 0, just as files/empty.tt does, so only the existence check tells
    // the two apart.
    EXPECT_FALSE(AndroidUtils::AndroidAsset_FileIsExist("files/missing.tt"));
    EXPECT_EQ(AndroidUtils::AndroidAsset_GetFileLength("files/missing.tt"), 0u);
    // A null path reaches the library as a null pointer, which finds nothing.
    EXPECT_FALSE(AndroidUtils::AndroidAsset_FileIsExist(std::string_view()));
}

TEST_P(AssetReaderFront, LengthBeyondTheArrayIsRefusedBeforeTheLibraryWrites)
{
    // The view is 4 bytes of a larger array: one byte past it, or more, is refused with
    // nothing written; exactly the view is read, and the bytes after it stay as they were.
    for (const std::uint64_t length : {5u, 8u})
    {
        // The file starts 3, 10, 17 and so on up to 52 for its first eight bytes. None of them is
        // 0x5A, so a stray write into this filler would be seen.
        Platform::Bytes out(8, 0x5A);
        EXPECT_THROW(AndroidUtils::AndroidAsset_Read("files/1400649656.tt",
                                                     Platform::MutableByteView(out.data(), 4), length),
                     Platform::ArgumentOutOfRangeError)
            << length;
        EXPECT_EQ(out, Platform::Bytes(8, 0x5A)) << length;
    }
    Platform::Bytes out(8, 0x5A);
    EXPECT_TRUE(
        AndroidUtils::AndroidAsset_Read("files/1400649656.tt", Platform::MutableByteView(out.data(), 4), 4));
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), files[0].second.substr(0, 4));
    EXPECT_EQ(Platform::Bytes(out.begin() + 4, out.end()), Platform::Bytes(4, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(DirectoryAndArchive, AssetReaderFront, testing::Bool(),
                         [](const auto& info) { return info.param ? "Archive" : "Directory"; });

// Each test runs in its own process under CTest, so here the first binding of every entry
// point happens on several threads at once.
TEST(AssetReaderFrontConcurrent, FirstBindingAndReadsFromManyThreads)
{
    TestSupport::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "files");
    std::vector<std::string> contents;
    for (int i = 0; i < 16; ++i)
    {
        // Sizes run from 1000 to 1195 and the salt differs too, so a reader handed another file's
        // length or bytes fails the comparison.
        contents.push_back(Content(1000 + i * 13, i));
        // The unnamed stream is flushed and closed at the end of this statement, before any reader
        // starts.
        std::ofstream(dir.Path() / "files" / (std::to_string(i) + ".tt"), std::ios::binary)
            << contents.back();
    }
    SetPackagedAssetRoot(dir.String());

    std::atomic<int> ready{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Each thread counts itself in and spins until all eight have done so, which makes
                // their first calls fall close together.
                ready.fetch_add(1);
                while (ready.load() < 8)
                {
                }
                for (int round = 0; round < 40; ++round)
                {
                    // Start points are 3 apart modulo 16: thread 0 begins at file 0, thread 5 at
                    // 15, thread 7 at 5. Forty rounds take each thread through all 16 files at
                    // least twice.
                    const int i = (t * 3 + round) % 16;
                    const std::string path = "files/" + std::to_string(i) + ".tt";
                    const auto length = AndroidUtils::AndroidAsset_GetFileLength(path);
                    Platform::Bytes out(length);
                    if (!AndroidUtils::AndroidAsset_FileIsExist(path) ||
                        !AndroidUtils::AndroidAsset_Read(path, out, length) ||
                        std::string(out.begin(), out.end()) != contents[i])
                        failures.fetch_add(1);
                }
            });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    SetPackagedAssetRoot("");
}
} // namespace
