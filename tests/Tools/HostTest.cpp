#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>

using TestSupport::BuiltProgram;
using TestSupport::RunProgram;

namespace
{
const std::string kSampleStore = std::string(APPBRIDGE_BINARY_DIR) + "/sample/StreamingAssets";
const std::string kSampleArchive = std::string(APPBRIDGE_BINARY_DIR) + "/sample/app.apk";
} // namespace

TEST(HostProgram, RunsFramesOnTheSampleStoreAndExitsCleanly)
{
    TestSupport::TempDir scratch;
    struct Case
    {
        std::vector<std::string> extra;
        std::string platform;
    };
    const Case cases[] = {
        {{}, "Android"},
        {{"--archive", kSampleArchive}, "Android"},
        {{"--platform", "desktop"}, "LinuxPlayer"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = {"--packaged", kSampleStore, "--data", scratch.String() + "/data",
                                         "--temp",     scratch.String() + "/temp", "--frames", "5",
                                         "--virtual-clock"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto run = RunProgram(BuiltProgram("appbridge-host"), args, scratch.Path());
        SCOPED_TRACE(run.Err);
        EXPECT_EQ(run.Status, 0);
        EXPECT_THAT(run.Out, testing::HasSubstr("appbridge-host: " + c.platform));
        EXPECT_THAT(run.Out, testing::HasSubstr("ran 5 frames"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "data"));
}

TEST(HostProgram, RefusesBadOptionsAndMissingStoresWithAMessage)
{
    TestSupport::TempDir scratch;
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--frames", "-3"}, 2, "--frames needs a whole number"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--platform", "ios"}, 2, "--platform is android or desktop"},
        {{"--default-seed", "99999999999"}, 2, "--default-seed needs a 32-bit whole number"},
        {{"--screen-size", "1080"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--screen-size", "0x100"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--screen-size", "10x20px"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--packaged", scratch.String() + "/missing"}, 1, "does not exist"},
        {{"--archive", scratch.String() + "/missing.apk"}, 1, "does not exist"},
    };
    for (const Case& c : cases)
    {
        const auto run = RunProgram(BuiltProgram("appbridge-host"), c.args, scratch.Path());
        EXPECT_EQ(run.Status, c.status) << c.message;
        EXPECT_THAT(run.Err, testing::HasSubstr(c.message));
    }
    const auto help = RunProgram(BuiltProgram("appbridge-host"), {"--help"}, scratch.Path());
    EXPECT_EQ(help.Status, 0);
    EXPECT_THAT(help.Out, testing::HasSubstr("Usage: appbridge-host"));
}
