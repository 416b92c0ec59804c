// The launch guard: counting starts that never reach run-app, discarding the update after the
// set number in a row, and never looping.
#include "appbridge/Update/LaunchGuard.h"

#include "UpdateTestSupport.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Update/UpdateFolders.h"

#include <cerrno>
#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using Decision = LaunchGuard::Decision;

const Version kV3{3, {{7, Content(100, 7)}}};

// Read before any test changes it: the library's own default.
const int kMaxFailedStartsAtLoad = LaunchGuard::MaxFailedStarts();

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

// A version applied over another keeps the one it replaced; when it fails to start, the guard
// goes back to that one (known to run: it applied the update) and, should that one fail too,
// to the package. Each step goes to a lower version.
TEST_F(LaunchGuardTest, FallsBackToThePreviousUpdateThenToThePackage)
{
    const UpdateFolders folders(data.string());
    Version v4 = kV3;
    v4.Number = 4;
    v4.Files[8] = Content(50, 8);
    for (const auto& [key, bytes] : v4.Files)
        TestSupport::WriteText(fs::path(folders.Staging()) / StoredName(key), bytes);
    TestSupport::WriteBytes(fs::path(folders.Staging()) / kListName, v4.ListFile());
    folders.Switch();
    ASSERT_EQ(UpdateFolders::ListVersion(folders.Files()), 4);
    ASSERT_EQ(UpdateFolders::ListVersion(folders.Previous()), 3);

    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::RolledBack);
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Error),
                testing::Contains("LaunchGuard -> discarding update version 4; starting on the update "
                                  "version before it, 3"));
    EXPECT_EQ(VersionOnDisk(), 3);
    EXPECT_FALSE(fs::exists(folders.Previous()));
    EXPECT_FALSE(fs::exists(data / "files" / StoredName(8)));
    EXPECT_TRUE(LaunchGuard().IsRefused(4));
    EXPECT_FALSE(LaunchGuard().IsRefused(5));
    // The start that fell back is the first start of version 3 under watch.
    EXPECT_EQ(LaunchGuard().Load().Version, 3);
    EXPECT_TRUE(LaunchGuard().Load().Starting);

    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::RolledBack);
    EXPECT_FALSE(fs::exists(data / "files"));
    EXPECT_EQ(LaunchGuard().Load().Discarded, 4);
    EXPECT_EQ(Start(false), Decision::NoUpdate);
}

// A previous update that is not below the failing one (what a cut-off fall-back can leave) is
// never put back in force.
TEST_F(LaunchGuardTest, APreviousUpdateNotBelowTheFailingOneIsNotRestored)
{
    const UpdateFolders folders(data.string());
    TestSupport::WriteBytes(fs::path(folders.Previous()) / kListName, kV3.ListFile());
    EXPECT_EQ(folders.RestorePrevious(3), std::nullopt);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::RolledBack);
    EXPECT_FALSE(fs::exists(data / "files"));
    EXPECT_FALSE(fs::exists(folders.Previous()));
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

// Numbers that are no 32-bit whole numbers make the state unreadable, which the guard treats
// as no state at all (a fresh count), never as a number converted somehow.
TEST_F(LaunchGuardTest, NumbersOutOfRangeOrNotWholeMakeTheStateUnreadable)
{
    struct Case
    {
        const char* Json;
        bool Readable;
    };
    const Case cases[] = {
        {R"({"Version": 3, "FailedStarts": 1, "Starting": true, "Discarded": 2147483647})", true},
        {R"({"Version": -2147483648, "FailedStarts": 0, "Starting": false, "Discarded": null})", true},
        {R"({"Version": 4294967297, "FailedStarts": 1, "Starting": true})", false},
        {R"({"Version": 2147483648, "FailedStarts": 1, "Starting": true})", false},
        {R"({"Version": 18446744073709551615, "FailedStarts": 1, "Starting": true})", false},
        {R"({"Version": 4.9, "FailedStarts": 1, "Starting": true})", false},
        {R"({"Version": 3, "FailedStarts": 1e300, "Starting": true})", false},
        {R"({"Version": 3, "FailedStarts": -1, "Starting": true})", false},
        {R"({"Version": 3, "FailedStarts": 1, "Starting": true, "Discarded": 2.5})", false},
        {R"({"Version": 3, "FailedStarts": 1, "Starting": true, "Discarded": -9223372036854775808})", false},
        {R"({"Version": "3", "FailedStarts": 1, "Starting": true})", false},
        {R"({"Version": 3, "FailedStarts": 1, "Starting": 1})", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Json);
        TestSupport::WriteText(LaunchGuard().StatePath(), c.Json);
        const LaunchGuard::State state = LaunchGuard().Load();
        if (c.Readable)
            EXPECT_NE(state, LaunchGuard::State{});
        else
            EXPECT_EQ(state, LaunchGuard::State{});
    }
    // Read back as missing: this start is the first one counted.
    TestSupport::WriteText(LaunchGuard().StatePath(),
                           R"({"Version": 3, "FailedStarts": 4.9, "Starting": true})");
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(LaunchGuard().Load().FailedStarts, 0);
}

TEST_F(LaunchGuardTest, TheLibrarysDefaultIsThreeFailedStarts)
{
    EXPECT_EQ(kMaxFailedStartsAtLoad, 3);
    LaunchGuard::SetMaxFailedStarts(kMaxFailedStartsAtLoad);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::Starting);
    EXPECT_EQ(Start(false), Decision::RolledBack);
}

// On a disk that takes no more writes, the guard cannot save: it warns with the cause and
// the start goes on; a due discard still happens (it frees space), and run-app never raises.
TEST_F(LaunchGuardTest, AStateThatCannotBeSavedDoesNotStopTheStartNorADiscard)
{
    struct Reset
    {
        ~Reset() { Platform::FileOps::Faults::Reset(); }
    } reset;
    EXPECT_EQ(Start(false), Decision::Starting);
    const std::string saved = TestSupport::ReadText(LaunchGuard().StatePath());
    Platform::FileOps::Faults::Arm(1, ENOSPC, true, Platform::FileOps::kWrite | Platform::FileOps::kFlush);
    EXPECT_EQ(Start(false), Decision::NotCounted);
    EXPECT_NO_THROW(LaunchGuard().ReachedRunApp());
    EXPECT_EQ(TestSupport::ReadText(LaunchGuard().StatePath()), saved);
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Warning),
                testing::Contains(testing::AllOf(testing::HasSubstr("No space left on device"),
                                                 testing::HasSubstr("is not counted"))));
    Platform::FileOps::Faults::Reset();
    EXPECT_EQ(Start(false), Decision::Starting); // the unsaved one counts as failed: 1 in a row

    // Due now, with the disk full: discarded all the same.
    Platform::FileOps::Faults::Arm(1, ENOSPC, true, Platform::FileOps::kWrite | Platform::FileOps::kFlush);
    EXPECT_EQ(Start(false), Decision::RolledBack);
    EXPECT_FALSE(fs::exists(data / "files"));
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Warning),
                testing::Contains(testing::HasSubstr("the discard is not recorded")));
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
    TestSupport::WriteText(fs::path(folders.Work()) / "previous-removed" / kListName, "set aside");
    EXPECT_TRUE(folders.CleanupInterruptedSwitch());
    EXPECT_FALSE(fs::exists(folders.Staging()));
    EXPECT_FALSE(fs::exists(fs::path(folders.Work()) / "previous-removed"));
    EXPECT_TRUE(fs::exists(fs::path(folders.Downloads()) / "0123.part"));
    EXPECT_TRUE(fs::exists(data / "files" / kListName));
    EXPECT_FALSE(folders.CleanupInterruptedSwitch());
}
} // namespace
} // namespace UpdateTests
