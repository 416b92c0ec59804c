// Reading entries of app package archives, and refusing the ones whose claims are false.
#include "appbridge/Platform/Archive/ZipArchive.h"

#include "Platform/Archive/ZipEntryPatching.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <zip.h>

namespace
{
// The pattern repeats every 13 bytes, so 3000 bytes deflate to far fewer, which the false size
// claims below rely on.
Platform::Bytes Content(std::size_t size)
{
    Platform::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7) % 13);
    return bytes;
}

// An archive with a deflated entry "big" (3000 bytes) and a stored entry "stored" (50 bytes).
void WriteArchive(const std::filesystem::path& path)
{
    // Both buffers must live until zip_close: the last argument 0 leaves them with the caller, and
    // libzip reads them only when it writes the archive.
    const Platform::Bytes big = Content(3000), stored = Content(50);
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    const zip_int64_t bigIndex =
        zip_file_add(zip, "big", zip_source_buffer(zip, big.data(), big.size(), 0), 0);
    const zip_int64_t storedIndex =
        zip_file_add(zip, "stored", zip_source_buffer(zip, stored.data(), stored.size(), 0), 0);
    // The indexes are checked before the casts below, since a failed add returns -1, which as an
    // unsigned value would name a huge index.
    ASSERT_GE(bigIndex, 0);
    ASSERT_GE(storedIndex, 0);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(bigIndex), ZIP_CM_DEFLATE, 0), 0);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(storedIndex), ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
}

struct FalseClaim
{
    const char* Name;
    const char* Entry;
    // Fields left unset keep what libzip wrote, so a case states just the claim it falsifies.
    ZipEntryPatching::Claims Claims;
    const char* Reason; // part of the error's message
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FalseClaim& claim, std::ostream* out)
{
    *out << claim.Name;
}

class ZipReaderFalseClaims : public testing::TestWithParam<FalseClaim>
{
};

TEST_P(ZipReaderFalseClaims, ReadFailsWithTheReason)
{
    TestSupport::TempDir dir;
    const auto path = dir.Path() / "app.apk";
    WriteArchive(path);
    ZipEntryPatching::Patch(path, GetParam().Entry, GetParam().Claims);

    // The reader is built outside the try block: a patched archive must still open, and the false
    // claim has to surface in Read.
    const Platform::ZipReader reader(path.string());
    try
    {
        reader.Read(GetParam().Entry);
        FAIL() << "the entry was read";
    }
    catch (const Platform::IoError& error)
    {
        EXPECT_THAT(error.what(), testing::HasSubstr(GetParam().Reason));
    }
    // The other entry is unharmed.
    const std::string other = std::string(GetParam().Entry) == "big" ? "stored" : "big";
    EXPECT_EQ(reader.Read(other), Content(other == "big" ? 3000 : 50));
}

// Each case falsifies one claim, and its Reason shows which check refused the entry. The sizes
// 4000 and 2000 lie on either side of the real 3000, so a stream that ends early and one that runs
// on are both tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZipReaderFalseClaims,
    testing::Values(
        // A few hundred bytes claiming almost 4 GB: refused before any buffer is sized.
        FalseClaim{"DeflateClaimsGigabytes", "big", {.Size = 0xF0000000u}, "more than deflate can produce"},
        FalseClaim{"StoredClaimsMoreThanItHolds",
                   "stored",
                   {.Size = 51},
                   "stored entry claims 51 bytes but holds 50"},
        FalseClaim{"CompressedSizeBeyondTheArchive",
                   "big",
                   {.CompressedSize = 0x7FFFFFFFu},
                   "compressed bytes in an archive"},
        FalseClaim{
            "DeflateShorterThanClaimed", "big", {.Size = 4000}, "holds 3000 bytes where it claims 4000"},
        FalseClaim{
            "DeflateLongerThanClaimed", "big", {.Size = 2000}, "holds more than the 2000 bytes it claims"},
        FalseClaim{"DeflateWrongCrc", "big", {.Crc = 0x12345678u}, "CRC"},
        FalseClaim{"StoredWrongCrc", "stored", {.Crc = 0x12345678u}, "CRC"}),
    [](const auto& info) { return std::string(info.param.Name); });

// This is the control for the cases above: the same archive, unpatched, reads back whole, so their
// failures come from the patch.
TEST(ZipReader, WellFormedEntriesRead)
{
    TestSupport::TempDir dir;
    const auto path = dir.Path() / "app.apk";
    WriteArchive(path);
    const Platform::ZipReader reader(path.string());
    EXPECT_EQ(reader.Read("big"), Content(3000));
    EXPECT_EQ(reader.Read("stored"), Content(50));
    EXPECT_THROW(reader.Read("missing"), Platform::FileNotFoundError);
}
} // namespace
