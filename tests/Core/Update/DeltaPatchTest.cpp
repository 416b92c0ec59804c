#include "appbridge/Update/DeltaPatch.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
namespace fs = std::filesystem;

Platform::Bytes Random(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Platform::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

class DeltaPatchTest : public testing::Test
{
protected:
    DeltaPatchTest()
    {
        target = base;
        for (std::size_t i = 0; i < target.size(); i += 10000)
            target[i] ^= 1;
        target.insert(target.begin() + 1000, 50, 7);
        TestSupport::WriteBytes(basePath, base);
        TestSupport::WriteBytes(deltaPath, Platform::ZstdPatch::Make(base, target, 3));
    }
    TestSupport::TempDir dir;
    Platform::Bytes base = Random(600000, 1);
    Platform::Bytes target;
    fs::path basePath = dir.Path() / "base";
    fs::path deltaPath = dir.Path() / "delta";
    fs::path targetPath = dir.Path() / "target";
};

TEST_F(DeltaPatchTest, WritesTheTargetAndItsDigestAndCallsMidwayOnce)
{
    // A file in the way is replaced.
    TestSupport::WriteBytes(targetPath, Random(2000000, 2));
    int midway = 0;
    const auto digest = DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(), targetPath.string(),
                                              target.size(), [&] { ++midway; });
    EXPECT_EQ(TestSupport::ReadBytes(targetPath), target);
    EXPECT_EQ(digest, Platform::Md5::Of(target));
    EXPECT_EQ(midway, 1);
}

TEST_F(DeltaPatchTest, RefusesAnotherSizeAndMissingFiles)
{
    EXPECT_THROW(
        DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(), targetPath.string(), target.size() + 1),
        Platform::FormatError);
    EXPECT_THROW(
        DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(), targetPath.string(), target.size() - 1),
        Platform::FormatError);
    EXPECT_THROW(DeltaPatch::ApplyFile((dir.Path() / "none").string(), deltaPath.string(),
                                       targetPath.string(), target.size()),
                 Platform::IoError);
    EXPECT_THROW(DeltaPatch::ApplyFile(basePath.string(), (dir.Path() / "none").string(), targetPath.string(),
                                       target.size()),
                 Platform::IoError);
}

TEST_F(DeltaPatchTest, AnEmptyTargetAndAnEmptyBase)
{
    TestSupport::WriteBytes(deltaPath, Platform::ZstdPatch::Make(base, {}, 3));
    EXPECT_EQ(DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(), targetPath.string(), 0),
              Platform::Md5::Of({}));
    EXPECT_EQ(fs::file_size(targetPath), 0u);
    TestSupport::WriteBytes(basePath, {});
    TestSupport::WriteBytes(deltaPath, Platform::ZstdPatch::Make({}, target, 3));
    DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(), targetPath.string(), target.size());
    EXPECT_EQ(TestSupport::ReadBytes(targetPath), target);
}
} // namespace
