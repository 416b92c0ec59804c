// The launch guard: counting starts that never reach run-app, discarding the update after the
// set number in a row, and never looping.
#include "Update/LaunchGuard.h"

#include "Update/UpdateFolders.h"
#include "UpdateTestSupport.h"

#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using Decision = LaunchGuard::Decision;

const Version kV3{3, {{7, Content(100, 7)}}};

class LaunchGuardTest : public UpdateFixture
{
protected:
    LaunchGuardTest()
    {
        LaunchGuard::SetEnabled(true);
        LaunchGuard::SetMaxFailedStarts(2);
        InForce(kV3);
    }
    ~LaunchGuardTest() override
    {
        LaunchGuard::SetEnabled(false);
        LaunchGuard::SetMaxFailedStarts(3);
    }
    // A start as the start sequence makes it; each one a new guard, as after a relaunch.
    static Decision Start(bool reachesRunApp)
    {
        const Decision decision = LaunchGuard().BeforeFileList();
        if (reachesRunApp)
            LaunchGuard().ReachedRunApp();
        return decision;
    }
};

TEST_F(LaunchGuardTest, DiscardsAnUpdateThatFailsToStartTheSetNumberOfTimesInARow)
{
    EXPECT_EQ(Start(false), Decision::Starting); // 1st failed start
    EXPECT_EQ(Start(false), Decision::Starting); // 2nd: counted at this start
    EXPECT_TRUE(fs::exists(data / "files"));
    // The third start finds two failures in a row: it runs on the package, without a restart.
    EXPECT_EQ(Start(true), Decision::RolledBack);
    EXPECT_FALSE(fs::exists(data / "files"));
    EXPECT_THAT(
        Log->Texts(Platform::LogLevel::Error),
        testing::Contains("LaunchGuard -> discarding update version 3; starting on the package version"));
    EXPECT_EQ(LaunchGuard().Load().Discarded, 3);
    EXPECT_TRUE(LaunchGuard().IsRefused(3));
    EXPECT_TRUE(LaunchGuard().IsRefused(2));
    EXPECT_FALSE(LaunchGuard().IsRefused(4));
    // No loop: the next starts have nothing to guard.
    EXPECT_EQ(Start(false), Decision::NoUpdate);
    EXPECT_EQ(Start(true), Decision::NoUpdate);
}

TEST_F(LaunchGuardTest, AStartThatReachesRunAppForgetsTheFailures)
{
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(true), Decision::Starting); // one failure, then a good start
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting); // two in a row are needed again
    EXPECT_EQ(Start(false), Decision::RolledBack);
}

TEST_F(LaunchGuardTest, ANewVersionStartsItsOwnCount)
{
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting);
    Version v4 = kV3;
    v4.Number = 4;
    InForce(v4); // an update applied by the failing version itself
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(LaunchGuard().Load().Version, 4);
    EXPECT_EQ(LaunchGuard().Load().FailedStarts, 0);
}

TEST_F(LaunchGuardTest, StateSurvivesAsAWholeFileAndAnUnreadableOneStartsAfresh)
{
    EXPECT_EQ(Start(false), Decision::Starting);
    LaunchGuard::State expected;
    expected.Version = 3;
    expected.Starting = true;
    EXPECT_EQ(LaunchGuard().Load(), expected);
    TestSupport::WriteText(LaunchGuard().StatePath(), "{\"Version\": 3, \"Fail"); // torn by hand
    EXPECT_EQ(LaunchGuard().Load(), LaunchGuard::State{});
    EXPECT_EQ(Start(false), Decision::Starting);
}

TEST_F(LaunchGuardTest, OffByDefaultAndThenItTouchesNothing)
{
    LaunchGuard::SetEnabled(false);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Start(false), Decision::NoUpdate);
    EXPECT_FALSE(fs::exists(LaunchGuard().StatePath()));
    EXPECT_TRUE(fs::exists(data / "files"));
}

// On a desktop host the data directory is the package's: its list is no update, and the guard
// must never delete it; nor does the update facility work there.
class UpdateOnDesktop : public UpdateFixture
{
protected:
    UpdateOnDesktop() : UpdateFixture(Platform::RuntimePlatform::LinuxPlayer) {}
};

TEST_F(UpdateOnDesktop, TheGuardLeavesThePackageAloneAndTheFacilityRefuses)
{
    ASSERT_TRUE(AppBridge::IsUsePersistentPath());
    TestSupport::WriteBytes(packaged / "files" / kListName, kV3.ListFile());
    LaunchGuard::SetEnabled(true);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(LaunchGuard().BeforeFileList(), Decision::NoUpdate);
    LaunchGuard::SetEnabled(false);
    EXPECT_TRUE(fs::exists(packaged / "files" / kListName));

    const auto result = Update(kV3, "http://127.0.0.1:9/");
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, testing::HasSubstr("apart from the package"));
}

TEST_F(LaunchGuardTest, AnInterruptedSwitchLeavesOnlyStagingWhichTheNextStartRemoves)
{
    const UpdateFolders folders(data.string());
    TestSupport::WriteText(fs::path(folders.Staging()) / "5.tt", "half a version");
    TestSupport::WriteText(fs::path(folders.Downloads()) / "0123.part", "kept for a resume");
    EXPECT_TRUE(folders.CleanupInterruptedSwitch());
    EXPECT_FALSE(fs::exists(folders.Staging()));
    EXPECT_TRUE(fs::exists(fs::path(folders.Downloads()) / "0123.part"));
    EXPECT_TRUE(fs::exists(data / "files" / kListName));
    EXPECT_FALSE(folders.CleanupInterruptedSwitch());
}
} // namespace
} // namespace UpdateTests
