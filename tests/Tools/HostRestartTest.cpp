// Runs appbridge-host as a child process and asks it to relaunch or end itself.
#include "HostProcess.h"
#include "Support/TestSupport.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using TestSupport::HostProcess;

namespace
{
const std::string kHost = TestSupport::BuiltProgram("appbridge-host");

/// The host on the sample store with no app template (a start that succeeds: a failed one would
/// set the exit status), its writable directories in a fresh temporary directory, then `more`.
std::vector<std::string> HostArguments(const TestSupport::TempDir& dir, std::vector<std::string> more)
{
    std::vector<std::string> arguments{kHost,
                                       "--packaged",
                                       std::string(APPBRIDGE_BINARY_DIR) + "/sample/StreamingAssets",
                                       "--app-template=",
                                       "--data",
                                       (dir.Path() / "data").string(),
                                       "--temp",
                                       (dir.Path() / "temp").string(),
                                       "--virtual-clock"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

bool HostCanRelaunchItself()
{
    return TestSupport::HostCanRelaunchItself(kHost);
}
} // namespace

TEST(HostRestart, RebootRelaunchesTheHostWithTheSameArguments)
{
    if (!HostCanRelaunchItself())
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    TestSupport::TempDir dir;
    // Two restarts in all, then the third launch runs until it is stopped.
    const auto arguments =
        HostArguments(dir, {"--frames", "0", "--reboot-after-frames", "5", "--reboot-count", "2"});
    HostProcess host(arguments);
    // The second relaunch line comes from the relaunched host, which rebooted in turn: it ran
    // with the same options. The third launch says which relaunch it is.
    std::string output = host.ReadUntil("relaunch 2 of this launch sequence", 1);
    ASSERT_THAT(output, HasSubstr("relaunch 1 of this launch sequence"));
    ASSERT_THAT(output, HasSubstr("relaunch 2 of this launch sequence"));
    EXPECT_EQ(host.Occurrences("[Android] relaunching"), 2) << output;
    EXPECT_EQ(host.Occurrences("AppBridge.Reboot 重启应用"), 2);
    EXPECT_EQ(host.Occurrences("AppBridge.CoReboot 重启应用"), 2);
    std::string joined;
    for (const auto& argument : arguments)
        joined += (joined.empty() ? "" : " ") + argument;
    EXPECT_THAT(output, HasSubstr("[Android] relaunching " + joined));

    // The process that runs now is the relaunched program with the same command line.
    EXPECT_EQ(host.CommandLine(), arguments);
    EXPECT_EQ(host.Environment("APPBRIDGE_RELAUNCH_COUNT"), "2");

    // The last launch of the sequence asks for no restart of its own; it stops on SIGTERM.
    ::kill(host.Pid(), SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_EQ(host.Occurrences("[Android] relaunching"), 2) << host.Output();
    EXPECT_EQ(host.Occurrences("AppBridge.Reboot 重启应用"), 2) << host.Output();
}

TEST(HostRestart, RebootAsksOncePerLaunchSequenceByDefault)
{
    if (!HostCanRelaunchItself())
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    TestSupport::TempDir dir;
    HostProcess host(HostArguments(dir, {"--frames", "200", "--reboot-after-frames", "5"}));
    // Without the count the relaunched host would ask again and never end.
    EXPECT_EQ(host.Wait(30), 0) << host.Output();
    const std::string& output = host.Output();
    EXPECT_EQ(host.Occurrences("[Android] relaunching"), 1) << output;
    EXPECT_EQ(host.Occurrences("AppBridge.Reboot 重启应用"), 1) << output;
    EXPECT_THAT(output, HasSubstr("relaunch 1 of this launch sequence"));
    EXPECT_THAT(output, HasSubstr("ran 200 frames"));
}

TEST(HostRestart, KillSelfEndsTheHostWithoutRelaunching)
{
    TestSupport::TempDir dir;
    HostProcess host(HostArguments(dir, {"--frames", "100000", "--kill-after-frames", "5"}));
    EXPECT_EQ(host.Wait(), 0);
    const std::string& output = host.Output();
    EXPECT_THAT(output, HasSubstr("AppBridge.KillSelf 杀死应用"));
    EXPECT_THAT(output, HasSubstr("AppBridge.CoKillSelf 杀死应用"));
    EXPECT_THAT(output, Not(HasSubstr("[Android] relaunching")));
}
