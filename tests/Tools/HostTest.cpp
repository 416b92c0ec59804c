#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;
using TestSupport::BuiltProgram;
using TestSupport::RunProgram;

namespace
{
const std::string kSampleStore = std::string(APPBRIDGE_BINARY_DIR) + "/sample/StreamingAssets";
const std::string kSampleArchive = std::string(APPBRIDGE_BINARY_DIR) + "/sample/app.apk";

TestSupport::ProgramResult RunHost(const TestSupport::TempDir& scratch, const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"--packaged",     kSampleStore,
                                     "--data",         scratch.String() + "/data",
                                     "--temp",         scratch.String() + "/temp",
                                     "--frames",       "5",
                                     "--virtual-clock"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(BuiltProgram("appbridge-host"), args, scratch.Path());
}
} // namespace

TEST(HostProgram, RunsFramesOnTheSampleStoreAndShowsTheRootsTheBridgeFixed)
{
    TestSupport::TempDir scratch;
    const std::string data = scratch.String() + "/data/";
    struct Case
    {
        std::string name;
        std::vector<std::string> extra;
        std::string platform;
        std::string inAppRoot;
        std::string persistentRoot;
        std::string usePersistent;
    };
    const Case cases[] = {
        {"android store folder", {}, "Android", kSampleStore + "/", data, "false"},
        {"android archive",
         {"--archive", kSampleArchive},
         "Android",
         "jar:file://" + kSampleArchive + "!/assets/",
         data,
         "false"},
        // A desktop player reads updates from the packaged root: that is the root it shows.
        {"desktop", {"--platform=desktop"}, "LinuxPlayer", kSampleStore + "/", kSampleStore + "/", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = RunHost(scratch, c.extra);
        SCOPED_TRACE(run.Err);
        EXPECT_EQ(run.Status, 0);
        EXPECT_THAT(run.Out, HasSubstr("appbridge-host: platform " + c.platform + ","));
        EXPECT_THAT(run.Out, HasSubstr("ResourceInAppPath = \"" + c.inAppRoot + "\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("ResourcePersistentPath = \"" + c.persistentRoot + "\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("IsUsePersistentPath = " + c.usePersistent + "\n"));
        EXPECT_THAT(run.Out, HasSubstr("TemporaryPath = \"" + scratch.String() + "/temp\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("ran 5 frames"));
        // --data is given: on the desktop it is not the persistent root, and the host says so.
        if (c.platform == "Android")
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_THAT(run.Err, HasSubstr("warning: --data is not the persistent root"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "data"));
}

TEST(HostProgram, TakesEveryOptionInTheNameEqualsValueForm)
{
    TestSupport::TempDir scratch;
    const std::vector<std::string> args = {"--packaged=" + kSampleStore,
                                           "--data=" + scratch.String() + "/d",
                                           "--temp=" + scratch.String() + "/t",
                                           "--platform=android",
                                           "--package-id=com.example.game",
                                           "--frames=3",
                                           "--fps=30",
                                           "--virtual-clock",
                                           "--reboot-after-frames=100",
                                           "--reboot-count=2",
                                           "--kill-after-frames=200",
                                           "--default-seed=1",
                                           "--screen-size=10x20",
                                           "--deny-permission=CAMERA",
                                           "--deny-permission=RECORD_AUDIO",
                                           "--log-level=info"};
    const auto run = RunProgram(BuiltProgram("appbridge-host"), args, scratch.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    EXPECT_THAT(run.Out, HasSubstr("ResourcePersistentPath = \"" + scratch.String() + "/d/\""));
    EXPECT_THAT(run.Out, HasSubstr("TemporaryPath = \"" + scratch.String() + "/t\""));
    EXPECT_THAT(run.Out, HasSubstr("ran 3 frames"));
}

TEST(HostProgram, SaysWhichGivenOptionsCannotTakeEffect)
{
    TestSupport::TempDir scratch;
    const auto run = RunHost(scratch, {"--platform", "desktop", "--app-template=App/Other.prefab",
                                       "--hot-code-seed=7", "--bundle-seed", "8", "--default-seed", "9"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr("warning: --data is not the persistent root on a desktop platform"));
    EXPECT_THAT(run.Err, HasSubstr("warning: --app-template has no effect"));
    EXPECT_THAT(run.Err, HasSubstr("warning: --hot-code-seed has no effect"));
    EXPECT_THAT(run.Err, HasSubstr("warning: --bundle-seed has no effect"));
    EXPECT_THAT(run.Err, Not(HasSubstr("--default-seed")));
    // Warnings are not on standard output.
    EXPECT_THAT(run.Out, Not(HasSubstr("warning")));
}

TEST(HostProgram, LogLevelChoosesWhatIsShown)
{
    TestSupport::TempDir scratch;
    // The relaunch is not wanted here: the desktop platform has no Java runtime, so the
    // restart request logs its info line and the frame task's fault is an error line.
    const std::vector<std::string> restart = {
        "--platform", "desktop", "--frames", "100", "--reboot-after-frames", "2", "--app-template", "x"};
    struct Case
    {
        std::string level;
        bool info, warning, error;
    };
    const Case cases[] = {
        {"info", true, true, true},
        {"warning", false, true, true},
        {"error", false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        auto args = restart;
        args.push_back("--log-level=" + c.level);
        const auto run = RunHost(scratch, args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Out.find("[Info] AppBridge.Reboot 重启应用") != std::string::npos, c.info) << run.Out;
        EXPECT_EQ(run.Out.find("appbridge-host: ran ") != std::string::npos, c.info) << run.Out;
        EXPECT_EQ(run.Err.find("appbridge-host: warning: --app-template") != std::string::npos, c.warning)
            << run.Err;
        EXPECT_EQ(run.Err.find("[Error] ") != std::string::npos, c.error) << run.Err;
        if (!c.info)
        {
            EXPECT_EQ(run.Out, "");
        }
    }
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
        {{"--frames=-3"}, 2, "--frames needs a whole number"},
        {{"--frames"}, 2, "--frames"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--bogus=1"}, 2, "unknown option '--bogus=1'"},
        {{"store"}, 2, "takes no positional arguments, not 'store'"},
        {{"--platform", "ios"}, 2, "--platform is android or desktop"},
        {{"--log-level", "debug"}, 2, "--log-level is info, warning or error"},
        {{"--reboot-count", "2"}, 2, "--reboot-count needs --reboot-after-frames"},
        {{"--reboot-after-frames", "5", "--reboot-count=0"}, 2, "--reboot-count must be at least 1"},
        {{"--default-seed", "99999999999"}, 2, "--default-seed: '99999999999' is not a 32-bit integer"},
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
        EXPECT_THAT(run.Err, HasSubstr(c.message));
        EXPECT_EQ(run.Out, "") << c.message;
    }
}

TEST(HostProgram, HelpListsEveryOptionAndVersionNamesTheProject)
{
    TestSupport::TempDir scratch;
    for (const char* flag : {"--help", "-h"})
    {
        const auto help = RunProgram(BuiltProgram("appbridge-host"), {flag}, scratch.Path());
        EXPECT_EQ(help.Status, 0);
        EXPECT_THAT(help.Out, HasSubstr("Usage: appbridge-host"));
        for (const char* option :
             {"-h,--help", "--version", "--packaged DIR", "--platform android|desktop", "--reboot-count K",
              "--log-level info|warning|error", "--deny-permission NAME"})
            EXPECT_THAT(help.Out, HasSubstr(option));
    }
    const auto version = RunProgram(BuiltProgram("appbridge-host"), {"--version"}, scratch.Path());
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "appbridge-host " APPBRIDGE_VERSION "\n");
}

TEST(HostProgram, WritesTheLoaderRegistryAtExitAndWhenAskedBySigusr1)
{
    TestSupport::TempDir scratch;
    const std::string registry = scratch.String() + "/registry.json";
    const auto run = RunHost(scratch, {"--loader-registry=" + registry});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("loader registry written to " + registry));
    EXPECT_THAT(TestSupport::ReadText(registry), HasSubstr("\"loaders\": []"));

    // During a run: the signal only marks the request, the next frame writes it (here to
    // standard error, as no file was named).
    const std::string host = BuiltProgram("appbridge-host");
    const std::string script = TestSupport::ShellCommand(host) + " --packaged '" + kSampleStore +
                               "' --data '" + scratch.String() + "/data' --temp '" + scratch.String() +
                               "/temp' --frames 0 --fps 100 & pid=$!; sleep 0.5; kill -USR1 $pid; sleep 0.5; "
                               "kill -TERM $pid; wait $pid";
    const auto signalled = RunProgram("/bin/sh", {"-c", script}, scratch.Path());
    EXPECT_EQ(signalled.Status, 0) << signalled.Err;
    EXPECT_THAT(signalled.Err, HasSubstr("\"totals\""));
}
