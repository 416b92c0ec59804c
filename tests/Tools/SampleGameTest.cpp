// The sample game as the run command runs it: the host on the packed sample store, trusting the
// build's sample key by default, loads the signed code, spawns the app template whose root
// component comes from that code, and the game loads its content, writes its picture and ends
// the run itself.
#include "SampleStore.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Assets/PngDecoder.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"

#include <gmock/gmock.h>
#include <regex>
#include <set>

using ::testing::HasSubstr;

namespace
{
namespace fs = std::filesystem;

// The pixel (x, y) of an RGBA image.
std::array<std::uint8_t, 4> PixelAt(const Platform::DecodedImage& image, int x, int y)
{
    const std::size_t at = (static_cast<std::size_t>(y) * image.Width + x) * 4;
    return {image.Rgba[at], image.Rgba[at + 1], image.Rgba[at + 2], image.Rgba[at + 3]};
}

class SampleGameRun : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The host's own defaults: the sample store and the sample's key beside it. Only the
        // writable folders are the test's. Real time: the file list loads on a worker meanwhile.
        s_Scratch = new TestSupport::TempDir;
        s_Run = new TestSupport::ProgramResult(
            TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-host"),
                                    {"--data", s_Scratch->String() + "/data", "--temp",
                                     s_Scratch->String() + "/temp", "--frames", "1200", "--fps", "120"},
                                    s_Scratch->Path()));
    }
    static void TearDownTestSuite()
    {
        delete s_Run;
        delete s_Scratch;
    }

    static const TestSupport::ProgramResult& Run() { return *s_Run; }
    static fs::path Picture() { return s_Scratch->Path() / "temp" / "sample-picture.png"; }

private:
    static inline TestSupport::TempDir* s_Scratch = nullptr;
    static inline TestSupport::ProgramResult* s_Run = nullptr;
};

TEST_F(SampleGameRun, VerifiesAndLoadsTheSignedCodeThenRaisesTheRunAppEvent)
{
    const auto& run = Run();
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_EQ(run.Err, "");
    const std::string fingerprint = Platform::KeyFingerprint(
        Platform::CodeSigning::PublicKeyFromPem(TestSupport::ReadText(SampleStore::kPublicKey)));
    EXPECT_THAT(run.Out, HasSubstr("trusting hot code signed by key " + fingerprint + " (" +
                                   SampleStore::kPublicKey.lexically_normal().string() + ")"));
    EXPECT_THAT(run.Out,
                HasSubstr("file list in force: package copy, package version 0.1.0, resource version 1, "
                          "11 entries, 2 metadata images, 1 hot module"));
    EXPECT_THAT(run.Out,
                HasSubstr("supplementary metadata of resident module appbridge_platform verified and taken"));
    EXPECT_THAT(run.Out, HasSubstr("supplementary metadata of resident module appbridge verified and taken"));
    EXPECT_THAT(run.Out,
                HasSubstr("hot module SampleGame verified and loaded, signed by key " + fingerprint));
    EXPECT_THAT(run.Out,
                testing::ContainsRegex("appbridge-host: run-app event raised after [0-9]+ frames\n"));
}

TEST_F(SampleGameRun, TheGamePlaysItsContentInOrderAndEndsTheRunItself)
{
    const auto& run = Run();
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    const std::vector<std::string> inOrder = {
        "appbridge-host: run-app event raised after ",
        "[Info] SampleGame: started on \"AppRoot\"; playing for 60 frames",
        "[Info] SampleGame: loaded texture UI/Background.png (32x32)",
        "[Info] SampleGame: loaded texture UI/Icon.png (16x16)",
        "[Info] SampleGame: string table Text/Strings.bytes: 3 rows in 2 languages; title \"AppBridge "
        "Sample\" / "
        "\"应用桥示例\"",
        "[Info] SampleGame: scene Scenes/Main.scene added to the current ones; root objects now: AppBridge, "
        "Main Camera, Environment",
        "[Info] SampleGame: picture of 160x96 composed from UI/Background.png and UI/Icon.png, written to " +
            Picture().string(),
        "[Info] SampleGame: ran 60 frames; asking the engine to quit",
    };
    std::size_t at = 0;
    for (const std::string& line : inOrder)
    {
        const std::size_t found = run.Out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << run.Out;
        at = found + line.size();
    }
    // The game ended the run long before the host's own frame limit.
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(run.Out, ran, std::regex("appbridge-host: ran ([0-9]+) frames")));
    EXPECT_LT(std::stoi(ran[1]), 1200);
}

TEST_F(SampleGameRun, ThePictureDecodesAndShowsTheBackgroundAndTheIcon)
{
    ASSERT_EQ(Run().Status, 0) << Run().Out << Run().Err;
    const Platform::DecodedImage picture =
        Platform::PngDecoder::DecodeRgba(TestSupport::ReadBytes(Picture()));
    ASSERT_EQ(picture.Width, 160);
    ASSERT_EQ(picture.Height, 96);
    std::set<std::array<std::uint8_t, 4>> colours;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
            colours.insert(PixelAt(picture, x, y));
    EXPECT_GT(colours.size(), 4u) << "a blank or flat picture";

    // Its sources, decoded on their own: the background tiles the picture, and the icon's middle
    // (opaque) is drawn in the first and largest copies.
    const auto source = fs::path(APPBRIDGE_SOURCE_DIR) / "Samples/Store/ui";
    const auto background =
        Platform::PngDecoder::DecodeRgba(TestSupport::ReadBytes(source / "background.png"));
    const auto icon = Platform::PngDecoder::DecodeRgba(TestSupport::ReadBytes(source / "icon.png"));
    EXPECT_EQ(PixelAt(picture, 0, 0), PixelAt(background, 0, 0));
    EXPECT_EQ(PixelAt(picture, 100, 5), PixelAt(background, 100 % background.Width, 5 % background.Height));
    const auto middle = PixelAt(icon, icon.Width / 2, icon.Height / 2);
    ASSERT_EQ(middle[3], 255) << "the icon's middle is expected opaque";
    EXPECT_EQ(PixelAt(picture, 8 + icon.Width / 2, 96 - 8 - icon.Height + icon.Height / 2), middle);
    const int left3 = 8 + icon.Width + 8 + icon.Width * 2 + 8;
    EXPECT_EQ(PixelAt(picture, left3 + icon.Width * 3 / 2, 96 - 8 - icon.Height * 3 + icon.Height * 3 / 2),
              middle);
}

// The store's code is what the build signed: each image names the sample's key, and the
// runtime's own check accepts it under that key only.
TEST(SampleStoreCode, EveryCodeFileIsSignedWithTheSampleKey)
{
    const auto sampleKey =
        Platform::CodeSigning::PublicKeyFromPem(TestSupport::ReadText(SampleStore::kPublicKey));
    for (const char* path : {"AOT/appbridge_platform.bytes", "AOT/appbridge.bytes", SampleStore::kModulePath})
    {
        SCOPED_TRACE(path);
        const Platform::Bytes image = SampleStore::StoredCodeImage(path);
        const Platform::CodeImage read = Platform::ReadCodeImage(image);
        ASSERT_TRUE(read.Signer.has_value());
        EXPECT_EQ(*read.Signer, sampleKey);
        Platform::TrustedCodeKeys::SetKeys({sampleKey});
        EXPECT_NO_THROW(Platform::OpenCodeImage(image));
        Platform::TrustedCodeKeys::SetKeys({Platform::CodeSigning::GenerateKeyPair().PublicKey});
        EXPECT_THROW(Platform::OpenCodeImage(image), Platform::CodeSignatureError);
        Platform::TrustedCodeKeys::ResetToDefaults();
    }
    // The private key stays in the build tree, readable by its owner only.
    const auto permissions = fs::status(SampleStore::kPrivateKey).permissions();
    EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}
} // namespace
