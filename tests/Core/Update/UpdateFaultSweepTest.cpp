// The start sequence and a whole update with one failing file operation: a run without faults
// counts the operations that go through the file seam (writes, flushes, renames, links,
// directories made, removals); then the same run is made once for every one of them, with
// that operation failing as on a full disk (ENOSPC, and every operation after it) or a failing
// one (EIO, that operation only). After each run the next start, without faults, must reach
// run-app on one whole version, the files in force must be those of that version byte for
// byte, and a run that failed must have named the cause. The runs start from several disks:
// an update in force (then applied over), one the launch guard discards at this start, one
// whose list is damaged, and one older than the package.
#include "UpdateTestSupport.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/UpdateFolders.h"

#include <cerrno>
#include <cstring>
#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using Platform::FileOps;

constexpr std::uint32_t kSame = 21, kChanged = 22, kAdded = 23, kResized = 24;
const Version kV1{1, {{kSame, Content(900, 1)}, {kChanged, Content(700, 2)}}};
const Version kV2{2, {{kSame, Content(900, 1)}, {kChanged, Content(800, 3)}, {kResized, Content(600, 4)}}};
const Version kV4{4, {{kSame, Content(900, 1)}}};
const Version kV3{3,
                  {{kSame, Content(900, 1)},
                   {kChanged, Content(800, 5)},
                   {kAdded, Content(3000, 6)},
                   {kResized, Content(650, 7)}}};

struct Mode
{
    std::string Name;
    int Error;
    bool Persistent;
};

// What the disk holds when the app starts.
enum class Disk
{
    UpdateInForce,    // version 2 in force: the start runs it, the update applies version 3
    DiscardedAtStart, // version 3 failed twice and fails a third time: back to version 2
    DamagedList,      // version 2's list damaged: set aside, the package runs and updates
    OlderThanPackage, // package version 4 over update version 2: the update goes
};

struct Run
{
    std::string Name;
    Disk Start;
    Mode Fault;
};

void PrintTo(const Run& run, std::ostream* out)
{
    *out << run.Name;
}

const Version& VersionNumbered(std::int32_t number)
{
    static const std::map<std::int32_t, const Version*> versions = {
        {1, &kV1}, {2, &kV2}, {3, &kV3}, {4, &kV4}};
    return *versions.at(number);
}

// Every file under `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = TestSupport::ReadText(entry.path());
    return files;
}

class UpdateFaultSweep : public UpdateFixture, public testing::WithParamInterface<Run>
{
protected:
    UpdateFaultSweep() { LaunchGuard::SetEnabled(true); }
    ~UpdateFaultSweep() override
    {
        FileOps::Faults::Reset();
        LaunchGuard::SetEnabled(false);
    }

    void ResetDisk()
    {
        fs::remove_all(data);
        fs::create_directories(data);
        const Disk disk = GetParam().Start;
        TestSupport::WriteBytes(packaged / "files" / kListName,
                                (disk == Disk::OlderThanPackage ? kV4 : kV1).ListFile());
        if (disk == Disk::DiscardedAtStart)
        {
            // Version 2 kept as the one before, version 3 in force and failing.
            InForce(kV2);
            fs::rename(data / "files", data / "files.previous");
            InForce(kV3);
            TestSupport::WriteText(
                data / "launch-guard.json",
                R"({"Version": 3, "FailedStarts": 2, "Starting": true, "Discarded": null})");
            return;
        }
        InForce(kV2);
        if (disk == Disk::DamagedList)
        {
            Platform::Bytes list = TestSupport::ReadBytes(data / "files" / kListName);
            list[list.size() / 2] ^= 0x10;
            TestSupport::WriteBytes(data / "files" / kListName, list);
        }
    }

    ResourceUpdate::Result UpdateFromListInForce()
    {
        const LoadUtils::FileListInfo* list = LoadUtils::FileList();
        EXPECT_NE(list, nullptr);
        const Version& inForce = VersionNumbered(list ? list->ResourceVersion : 1);
        return Update(inForce, server.BaseUrl(),
                      [](ResourceUpdate::Options& options) { options.Parallel = 1; });
    }

    UpdateServer server{UpdateFolder(kV2, kV3, keys.PrivateKeyPem)};
};

TEST_P(UpdateFaultSweep, EveryFailingFileOperationLeavesAStartableWholeVersion)
{
    const Mode mode = GetParam().Fault;
    const std::string cause = std::strerror(mode.Error);

    // The whole versions the disk may hold afterwards, byte for byte: those it starts with, and
    // the one a run without faults ends on.
    std::map<std::int32_t, std::map<std::string, std::string>> whole;
    ResetDisk();
    for (const fs::path& folder : {data / "files", data / "files.previous"})
        if (const auto version = UpdateFolders::ListVersion(folder.string()))
            whole[*version] = Snapshot(folder);

    // The run without faults: what it does, and how many operations it makes.
    FileOps::Faults::Reset();
    ASSERT_TRUE(StartApp()) << testing::PrintToString(Log->Texts(Platform::LogLevel::Error));
    const auto clean = UpdateFromListInForce();
    ASSERT_NE(clean.Status, ResourceUpdate::Outcome::Failed) << clean.Error;
    const std::uint64_t points = FileOps::Faults::Calls();
    if (const auto version = UpdateFolders::ListVersion((data / "files").string()))
        whole[*version] = Snapshot(data / "files");
    ASSERT_GT(points, 5u);
    std::cout << "[ sweep    ] " << GetParam().Name << ": " << points << " file operations, each made to fail"
              << std::endl;

    std::map<std::int32_t, int> endedOn;
    for (std::uint64_t n = 1; n <= points; ++n)
    {
        SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(points) + " failed with " +
                     cause);
        ResetDisk();
        Log->Clear();
        FileOps::Faults::Arm(n, mode.Error, mode.Persistent);
        const bool started = StartApp();
        std::optional<ResourceUpdate::Result> result;
        if (started)
            result = UpdateFromListInForce();
        const std::uint64_t injected = FileOps::Faults::Injected();
        FileOps::Faults::Reset();
        EXPECT_GT(injected, 0u) << "the run did not reach the operation";
        if (!started)
        {
            // Only a start that could not take a damaged or discarded update out of force
            // ends early, and it says why.
            EXPECT_THAT(Log->Texts(Platform::LogLevel::Error),
                        testing::Contains(testing::AllOf(testing::HasSubstr("Frame task ended by a fault"),
                                                         testing::HasSubstr(cause))));
        }
        if (result && result->Status == ResourceUpdate::Outcome::Failed)
            EXPECT_THAT(result->Error, testing::HasSubstr(cause));

        // The next start, on a sound disk.
        Log->Clear();
        EXPECT_TRUE(StartApp()) << testing::PrintToString(Log->Texts(Platform::LogLevel::Error));
        const std::int32_t onDisk = VersionOnDisk();
        ASSERT_NE(LoadUtils::FileList(), nullptr);
        const std::int32_t running = LoadUtils::FileList()->ResourceVersion;
        if (onDisk == 0)
        {
            // The package runs, and no file of an update is where the lookups try first.
            EXPECT_TRUE(running == 1 || running == 4) << running << " runs without an update copy";
            EXPECT_THAT(Snapshot(data / "files"), testing::IsEmpty());
        }
        else
        {
            EXPECT_EQ(running, onDisk);
            ASSERT_TRUE(whole.contains(onDisk)) << "version " << onDisk << " in force";
            EXPECT_EQ(Snapshot(data / "files"), whole.at(onDisk));
        }
        if (result && onDisk == 3 && GetParam().Start != Disk::DiscardedAtStart)
            EXPECT_EQ(result->Status, ResourceUpdate::Outcome::Applied) << result->Error;
        ++endedOn[running];
        if (testing::Test::HasFailure())
            break; // the first point that fails says enough
    }
    std::cout << "[ sweep    ] " << GetParam().Name << ": ended on";
    for (const auto& [version, runs] : endedOn)
        std::cout << " version " << version << " " << runs << "x";
    std::cout << std::endl;
}

const Mode kDiskFull{"DiskFull", ENOSPC, true};
const Mode kDiskError{"DiskError", EIO, false};

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFaultSweep,
                         testing::Values(Run{"UpdateInForceDiskFull", Disk::UpdateInForce, kDiskFull},
                                         Run{"UpdateInForceDiskError", Disk::UpdateInForce, kDiskError},
                                         Run{"DiscardedAtStartDiskFull", Disk::DiscardedAtStart, kDiskFull},
                                         Run{"DiscardedAtStartDiskError", Disk::DiscardedAtStart, kDiskError},
                                         Run{"DamagedListDiskFull", Disk::DamagedList, kDiskFull},
                                         Run{"DamagedListDiskError", Disk::DamagedList, kDiskError},
                                         Run{"OlderThanPackageDiskFull", Disk::OlderThanPackage, kDiskFull},
                                         Run{"OlderThanPackageDiskError", Disk::OlderThanPackage,
                                             kDiskError}),
                         [](const testing::TestParamInfo<Run>& info) { return info.param.Name; });
} // namespace
} // namespace UpdateTests
