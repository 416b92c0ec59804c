#include "Support/TestSupport.h"
#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/BinaryWriter.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/CompressionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
// The generator is seeded, so equal arguments give equal bytes and a test can call this again
// instead of keeping a copy. Roughly one byte in four is random and the rest follow a
// nine-character text by index, which gives the compressor both repeats and noise to handle.
Platform::Bytes Payload(std::size_t size, unsigned seed = 1)
{
    std::mt19937 random(seed);
    Platform::Bytes data(size);
    for (std::size_t i = 0; i < size; ++i)
    {
        data[i] = random() % 4 == 0 ? static_cast<std::uint8_t>(random())
                                    : static_cast<std::uint8_t>("ronx list"[i % 9]);
    }
    return data;
}

// Uses the production writer, so only HeaderBytes pins the actual byte values; the other tests
// follow whatever that writer emits.
Platform::Bytes Header(std::int16_t version)
{
    Platform::MemoryStream stream;
    Platform::BinaryWriter writer(stream);
    FileUtils::WriteFileHeader(writer, version);
    return stream.ToArray();
}

// Only the body is compressed and scrambled; the header is put in front unscrambled, so its
// version can be checked before any key is used. A null e selects the default scrambler, which
// must exist by then.
Platform::Bytes EncodedFile(std::int16_t version, Platform::ByteView payload,
                            const EncryptionUtils::XOR* e = nullptr)
{
    Platform::Bytes file = Header(version);
    const Platform::Bytes body = FileUtils::EncodeFileBytes(payload, e);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Packs the lower bound first and the upper bound second, so 101 is the single version accepted.
// Calls that accept a header overwrite their copy, hence the fresh local variable before each
// read.
constexpr std::int32_t kRange101 = MathUtils::MakeInt32(101, 101);

class FileUtilsContainerTest : public ::testing::Test
{
protected:
    // The seeds must be reset before Initialize, because Initialize builds the default scrambler
    // from the seed setting in force at that moment.
    void SetUp() override
    {
        Platform::ScramblerSeeds::ResetToDefaults();
        FileUtils::Initialize();
    }
    // Tests here change the seed or drop the default scrambler; without this step, later suites in
    // the same process would inherit that state.
    void TearDown() override
    {
        Platform::ScramblerSeeds::ResetToDefaults();
        FileUtils::Initialize();
    }
};
} // namespace

TEST_F(FileUtilsContainerTest, HeaderBytes)
{
    // The key fills eight little-endian bytes: 2020503410 is 0x786E6F72, stored as 72 6F 6E 78 and
    // four zeros. The version follows as a 16-bit value, so 438, which is 0x01B6, becomes B6 01.
    EXPECT_EQ(Header(101), (Platform::Bytes{0x72, 0x6F, 0x6E, 0x78, 0x00, 0x00, 0x00, 0x00, 0x65, 0x00}));
    EXPECT_EQ(Header(438), (Platform::Bytes{0x72, 0x6F, 0x6E, 0x78, 0x00, 0x00, 0x00, 0x00, 0xB6, 0x01}));
    EXPECT_EQ(FileUtils::kFileKey, 2020503410);
    EXPECT_EQ(FileUtils::kFileHeaderLength, 10);
}

TEST_F(FileUtilsContainerTest, CheckFileHeaderAcceptsOnlyTheKeyAndTheRange)
{
    struct Case
    {
        std::int16_t fileVersion;
        std::int32_t range;
        bool accepted;
    };
    // Both bounds are inclusive and signed, as -3 within -5..-1 shows. A range with its bounds
    // swapped, 10..1, accepts nothing, not even 10 or 1 themselves.
    for (const Case c :
         {Case{101, kRange101, true}, Case{100, kRange101, false}, Case{102, kRange101, false},
          Case{438, MathUtils::MakeInt32(438, 438), true}, Case{5, MathUtils::MakeInt32(1, 10), true},
          Case{-3, MathUtils::MakeInt32(-5, -1), true}, Case{5, MathUtils::MakeInt32(10, 1), false},
          Case{10, MathUtils::MakeInt32(10, 1), false}, Case{1, MathUtils::MakeInt32(10, 1), false}})
    {
        Platform::MemoryStream stream(Header(c.fileVersion));
        DataStream::Core::DataStreamReader reader(stream);
        std::int32_t range = c.range;
        EXPECT_EQ(FileUtils::CheckFileHeader(reader, range), c.accepted) << c.fileVersion;
        // An accepted header replaces the range with the version; a refused one leaves the range
        // as it was, so the caller can still use it.
        EXPECT_EQ(range, c.accepted ? c.fileVersion : c.range) << c.fileVersion;
    }

    // The version stays a valid 101, so a refusal can only come from the key, and byte 7 is the
    // key's highest byte: a check of the first four bytes alone would pass this header.
    Platform::Bytes foreign = Header(101);
    foreign[7] = 0x01; // "ronx" and then not four zero bytes
    Platform::MemoryStream stream(foreign);
    DataStream::Core::DataStreamReader reader(stream);
    std::int32_t range = kRange101;
    EXPECT_FALSE(FileUtils::CheckFileHeader(reader, range));
    EXPECT_EQ(range, kRange101);
}

TEST_F(FileUtilsContainerTest, EncodeThenDecodeReturnsThePayload)
{
    const Platform::Bytes payload = Payload(5000);
    const Platform::Bytes before = payload;
    Platform::Bytes body = FileUtils::EncodeFileBytes(payload);
    EXPECT_EQ(payload, before) << "EncodeFileBytes leaves its input alone";

    // The body is the raw deflate stream scrambled with the default key table.
    Platform::Bytes unscrambled = FileUtils::m_E->C(body);
    // Has to come before DecodeFileBytes, which overwrites body with its descrambled form.
    EXPECT_EQ(CompressionUtils::ZipDecompressData(unscrambled), payload);

    EXPECT_EQ(FileUtils::DecodeFileBytes(body), payload);
    EXPECT_EQ(body, unscrambled) << "DecodeFileBytes descrambles the given array in place";
}

TEST_F(FileUtilsContainerTest, ReadDecodeFileBytesGivesThePayloadAndTheVersion)
{
    // Starts before the first read, so the zero count at the end covers the default and the
    // explicit scrambler alike.
    Platform::ScopedLogCapture log;
    const Platform::Bytes payload = Payload(20000);
    const Platform::Bytes file = EncodedFile(101, payload);
    const Platform::Bytes copy = file;
    std::int32_t version = kRange101;
    EXPECT_EQ(FileUtils::ReadDecodeFileBytes(file, version), payload);
    EXPECT_EQ(version, 101);
    // Unlike DecodeFileBytes, this reader works on its own copy of the body. Callers may therefore
    // decode the same buffer repeatedly, as the concurrent test does from several threads.
    EXPECT_EQ(file, copy) << "the caller's file bytes are not changed";

    // An explicit scrambler takes the place of the default one, and the same key table has to be
    // given for encoding and decoding.
    const EncryptionUtils::XOR hot(Platform::ScramblerSeeds::HotCodeSeed());
    std::int32_t hotRange = MathUtils::MakeInt32(438, 438);
    EXPECT_EQ(FileUtils::ReadDecodeFileBytes(EncodedFile(438, payload, &hot), hotRange, &hot), payload);
    EXPECT_EQ(hotRange, 438);
    EXPECT_EQ(log->Count(), 0u);
}

TEST_F(FileUtilsContainerTest, RefusedFilesGiveNullSilently)
{
    Platform::ScopedLogCapture log;
    const Platform::Bytes good = EncodedFile(101, Payload(100));
    // Sizes 0 to 9 all fall short of the ten-byte header, so the reader must give up before it
    // looks at the key or the version.
    for (std::size_t size = 0; size < 10; ++size)
    {
        std::int32_t version = kRange101;
        EXPECT_FALSE(FileUtils::ReadDecodeFileBytes(Platform::ByteView(good).first(size), version)) << size;
        EXPECT_EQ(version, kRange101);
    }
    // The direct neighbours of 101 show that the lower and the upper bound are both enforced.
    for (std::int16_t other : {100, 102})
    {
        std::int32_t version = kRange101;
        EXPECT_FALSE(FileUtils::ReadDecodeFileBytes(EncodedFile(other, Payload(100)), version)) << other;
        EXPECT_EQ(version, kRange101);
    }
    // A header without body: null, but the version was accepted and is stored.
    std::int32_t version = kRange101;
    EXPECT_FALSE(FileUtils::ReadDecodeFileBytes(Header(101), version));
    // A stored version does not prove that the read succeeded; callers have to test the returned
    // value as well.
    EXPECT_EQ(version, 101);
    // An empty payload is written as a bare header and reads back as null, not as empty.
    EXPECT_EQ(EncodedFile(101, {}), Header(101));
    // The previous read left the plain version 101 here, which is not a packed range, so the range
    // has to be set again.
    version = kRange101;
    EXPECT_FALSE(FileUtils::ReadDecodeFileBytes(EncodedFile(101, {}), version));
    EXPECT_EQ(log->Count(), 0u);
}

TEST_F(FileUtilsContainerTest, WrongScramblerIsLoggedAndGivesNull)
{
    const Platform::Bytes payload = Payload(20000);
    const Platform::Bytes file = EncodedFile(101, payload);
    int logged = 0;
    // A wrong key turns the deflate stream into noise, and noise may still inflate to some bytes
    // before it ends. Each seed must therefore fail to give the payload, but only the null results
    // are expected to log; the final check makes sure that at least one seed took that path.
    for (std::int32_t seed = 1; seed <= 20; ++seed)
    {
        // A new capture for each seed keeps the expected count at one instead of letting it add up
        // over the loop.
        Platform::ScopedLogCapture log;
        const EncryptionUtils::XOR other(Platform::ScramblerSeeds::DefaultFileSeed() + seed);
        std::int32_t version = kRange101;
        const Platform::OptionalBytes decoded = FileUtils::ReadDecodeFileBytes(file, version, &other);
        EXPECT_NE(decoded, payload);
        if (!decoded)
        {
            ++logged;
            ASSERT_EQ(log->Count(), 1u);
            const auto errors = log->Texts(Platform::LogLevel::Error);
            ASSERT_EQ(errors.size(), 1u);
            // rfind with position 0 tests for a prefix, and the text has to match the logged
            // message letter for letter. What follows the prefix is left open.
            EXPECT_EQ(errors[0].rfind("FileUitls -> ReadDecodeBytes Error: IoError: ", 0), 0u) << errors[0];
        }
    }
    EXPECT_GT(logged, 0);
}

TEST_F(FileUtilsContainerTest, MissingDefaultScramblerIsLoggedInsideTheReader)
{
    // Encoded while the default scrambler still exists, because encoding without one throws.
    const Platform::Bytes file = EncodedFile(101, Payload(100));
    FileUtils::m_E.reset();
    Platform::ScopedLogCapture log;
    std::int32_t version = kRange101;
    EXPECT_FALSE(FileUtils::ReadDecodeFileBytes(file, version));
    const auto errors = log->Texts(Platform::LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("FileUitls -> ReadDecodeBytes Error: NullReferenceError: ", 0), 0u)
        << errors[0];
    // The two directions differ: the reader turns the missing scrambler into a log entry and null,
    // while the encoder lets the exception reach its caller.
    EXPECT_THROW(FileUtils::EncodeFileBytes(Payload(10)), Platform::NullReferenceError);
}

TEST_F(FileUtilsContainerTest, TruncatedBodyGivesWhatWasDecoded)
{
    const Platform::Bytes payload = Payload(50000);
    const Platform::Bytes file = EncodedFile(101, payload);
    std::int32_t version = kRange101;
    // Half of the file still holds the whole header, so the version check passes and only the
    // deflate stream is cut short. The result is then a true prefix of the payload and not null,
    // so a caller cannot recognise truncation by testing for null.
    const Platform::OptionalBytes partial =
        FileUtils::ReadDecodeFileBytes(Platform::ByteView(file).first(file.size() / 2), version);
    ASSERT_TRUE(partial);
    EXPECT_LT(partial->size(), payload.size());
    EXPECT_GT(partial->size(), 0u);
    EXPECT_TRUE(std::equal(partial->begin(), partial->end(), payload.begin()));
}

TEST_F(FileUtilsContainerTest, InitializeTakesTheDefaultFileSeedSetting)
{
    const Platform::Bytes payload = Payload(300);
    const Platform::Bytes withDefault = EncodedFile(101, payload);
    EXPECT_EQ(FileUtils::m_E->Keys(),
              EncryptionUtils::XOR(Platform::ScramblerSeeds::kDefaultFileSeed).Keys());

    Platform::ScramblerSeeds::SetDefaultFileSeed(12345);
    // Initialize reads the setting again and replaces a scrambler that already exists.
    FileUtils::Initialize();
    EXPECT_EQ(FileUtils::m_E->Keys(), EncryptionUtils::XOR(12345).Keys());
    // Payload and version are the same in both files, so the difference can only come from the key
    // table.
    EXPECT_NE(EncodedFile(101, payload), withDefault);

    // Equal seeds would give two kinds of file the same key table, so the three defaults have to
    // differ pairwise.
    EXPECT_NE(Platform::ScramblerSeeds::kDefaultFileSeed, Platform::ScramblerSeeds::kAssetBundleSeed);
    EXPECT_NE(Platform::ScramblerSeeds::kDefaultFileSeed, Platform::ScramblerSeeds::kHotCodeSeed);
    EXPECT_NE(Platform::ScramblerSeeds::kAssetBundleSeed, Platform::ScramblerSeeds::kHotCodeSeed);
}

TEST_F(FileUtilsContainerTest, WriteAndReadBinaryFiles)
{
    TestSupport::TempDir dir;
    // None of a, b and c exists yet, so the writer has to create the missing directories itself.
    const std::string path = dir.String() + "/a/b/c/file.tt";
    const Platform::Bytes payload = Payload(10000);
    EXPECT_TRUE(FileUtils::WriteBinaryFileEncode(path, 101, payload));
    EXPECT_EQ(TestSupport::ReadBytes(path), EncodedFile(101, payload));
    EXPECT_EQ(FileUtils::EncodeFileContents(101, payload),
              EncodedFile(101, payload)); // the same image in memory

    std::int32_t version = kRange101;
    EXPECT_EQ(FileUtils::ReadBinaryFileDecode(path, version), payload);
    EXPECT_EQ(version, 101);

    // Replacing a larger file leaves no old bytes behind.
    EXPECT_TRUE(FileUtils::WriteBinaryFileEncode(path, 101, Payload(10)));
    version = kRange101;
    EXPECT_EQ(FileUtils::ReadBinaryFileDecode(path, version), Payload(10));

    version = kRange101;
    // A missing file is an ordinary outcome for this reader: null, no exception, and the range is
    // kept.
    EXPECT_FALSE(FileUtils::ReadBinaryFileDecode(dir.String() + "/missing.tt", version));
    EXPECT_EQ(version, kRange101);
}

// A directory is no file: null. An existing file that cannot be read raises. Tests may run
// as root, who reads any file, so the read runs in a child that gives up root first.
TEST_F(FileUtilsContainerTest, ReadBinaryFileDecodeOfADirectoryIsNullAndOfAnUnreadableFileRaises)
{
    TestSupport::TempDir dir;
    std::int32_t version = kRange101;
    EXPECT_FALSE(FileUtils::ReadBinaryFileDecode(dir.String(), version));
    EXPECT_EQ(version, kRange101);

    const std::string path = dir.String() + "/locked.tt";
    TestSupport::WriteBytes(path, EncodedFile(101, Payload(100)));
    namespace fs = std::filesystem;
    // The child may run as another user and needs search permission on the directory to reach the
    // file. Without it, the directory would stop the read before the file's own mode mattered.
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(path, fs::perms::none);
    // The fast style forks and runs only the statement, so the child sees the directory and file
    // prepared above. The threadsafe style would run the test again from its beginning.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The group has to be dropped before the user, since a process that has given up root may no
    // longer change its group. Exit code 0 means the expected IoError, 1 means the read returned
    // normally, and 3 means root could not be given up.
    EXPECT_EXIT(
        {
            constexpr uid_t kNobody = 65534;
            if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
                std::_Exit(3);
            std::int32_t range = kRange101;
            try
            {
                (void)FileUtils::ReadBinaryFileDecode(path, range);
            }
            catch (const Platform::IoError&)
            {
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "");
}

// Nothing calls Initialize in a host: the engine's start-up hooks create the default
// scrambler. Checked in a fresh process, where no test has created it by hand.
TEST(FileUtilsStartupTest, TheEngineStartCreatesTheDefaultScrambler)
{
    // The threadsafe style starts the test binary anew for this one test, so a scrambler made by
    // earlier tests in the parent is not visible. The fixture is left out because its SetUp would
    // create one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool createdBefore = FileUtils::m_E != nullptr;
            Platform::Engine::RunStartupHooks();
            const bool fromDefaultSeed =
                FileUtils::m_E &&
                FileUtils::m_E->Keys() ==
                    EncryptionUtils::XOR(Platform::ScramblerSeeds::DefaultFileSeed()).Keys();
            std::_Exit(!createdBefore && fromDefaultSeed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(FileUtilsContainerTest, WriteWithoutScramblerLeavesNoFile)
{
    TestSupport::TempDir dir;
    const std::string path = dir.String() + "/file.tt";
    FileUtils::m_E.reset();
    // Encoding has to succeed before the target is created; otherwise this failure would leave an
    // empty or partial file behind.
    EXPECT_THROW(FileUtils::WriteBinaryFileEncode(path, 101, Payload(10)), Platform::NullReferenceError);
    EXPECT_FALSE(FileUtils::FileExist(path));
}

// An independent encoder and decoder of the format (python3 with zlib) as the oracle.
TEST_F(FileUtilsContainerTest, PythonPeerReadsAndWritesTheSameFormat)
{
    TestSupport::TempDir dir;
    const std::string script = dir.String() + "/ronx.py";
    {
        // The inner block closes the stream, so the script is completely on disk before python3
        // opens it.
        std::ofstream out(script);
        // Each key is bits 9 to 16 of a 32-bit generator state, and the key index starts at 0 with
        // the first body byte, not with the header. A window size of -15 selects raw deflate
        // without zlib's header and checksum. Masking the seed maps negative values to their
        // 32-bit pattern, so -1 becomes 4294967295.
        out << R"PY(import sys, struct, zlib
mode, seed, src, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
s = seed & 0xFFFFFFFF
keys = []
for i in range(256):
    s = (s * 196314165 + 907633515) & 0xFFFFFFFF
    keys.append((s >> 9) & 0xFF)
data = open(src, 'rb').read()
if mode == 'encode':
    c = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    body = c.compress(data) + c.flush()
    out = struct.pack('<qh', 0x786E6F72, 101) + bytes(b ^ keys[i % 256] for i, b in enumerate(body))
else:
    key, version = struct.unpack('<qh', data[:10])
    assert key == 0x786E6F72 and version == 101
    out = zlib.decompress(bytes(b ^ keys[i % 256] for i, b in enumerate(data[10:])), -15)
open(dst, 'wb').write(out)
)PY";
    }
    const Platform::Bytes payload = Payload(30000, 9);
    const std::string seed = std::to_string(Platform::ScramblerSeeds::DefaultFileSeed());

    TestSupport::WriteBytes(dir.String() + "/payload", payload);
    // The peers are compared through decoded payloads, because two correct deflate encoders may
    // produce different streams for the same input.
    ASSERT_EQ(std::system(("python3 '" + script + "' encode " + seed + " '" + dir.String() + "/payload' '" +
                           dir.String() + "/by-python.tt'")
                              .c_str()),
              0);
    std::int32_t version = kRange101;
    EXPECT_EQ(FileUtils::ReadBinaryFileDecode(dir.String() + "/by-python.tt", version), payload);

    ASSERT_TRUE(FileUtils::WriteBinaryFileEncode(dir.String() + "/ours.tt", 101, payload));
    ASSERT_EQ(std::system(("python3 '" + script + "' decode " + seed + " '" + dir.String() + "/ours.tt' '" +
                           dir.String() + "/decoded'")
                              .c_str()),
              0);
    EXPECT_EQ(TestSupport::ReadBytes(dir.String() + "/decoded"), payload);
}

// The default scrambler and the codec's per-thread scratch are shared by workers decoding
// files at the same time (the file list is decoded on a worker while the main thread reads).
TEST(FileUtilsConcurrentTest, ThreadsDecodeWithTheSharedDefaultScrambler)
{
    // There is no fixture here, so the test sets up the scrambler itself, and does so before any
    // thread starts; the workers only read it.
    Platform::ScramblerSeeds::ResetToDefaults();
    FileUtils::Initialize();
    std::vector<Platform::Bytes> payloads;
    std::vector<Platform::Bytes> files;
    // The payloads differ in length, from 20000 to 35000 bytes, and in seed, so data leaking from
    // one decode into another shows up as a mismatch.
    for (unsigned i = 0; i < 4; ++i)
    {
        payloads.push_back(Payload(20000 + i * 5000, i));
        files.push_back(EncodedFile(101, payloads.back()));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop goes on changing it; the other captures are
        // references, which stay valid because the threads are joined before the test returns.
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 25; ++round)
                {
                    // In a given round the four threads pick four different files: in round 2,
                    // thread 3 takes (3 + 2) % 4 = 1 while thread 0 takes 2. Over 25 rounds each
                    // thread decodes each file at least six times.
                    const std::size_t which = (t + static_cast<unsigned>(round)) % files.size();
                    std::int32_t version = kRange101;
                    if (FileUtils::ReadDecodeFileBytes(files[which], version) != payloads[which])
                    {
                        ++mismatches;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}
