// The start sequence and a whole update with one failing file operation: a run without faults
// counts the operations that go through the file seam (writes, flushes, renames, links,
// directories made, removals); then the same run is made once for every one of them, with
// that operation failing as on a full disk (ENOSPC, and every operation after it) or a failing
// one (EIO, that operation only). After each run the next start, without faults, must reach
// run-app on one whole version, the files in force must be those of that version byte for
// byte, and a run that failed must have named the cause.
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

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.Name;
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

class UpdateFaultSweep : public UpdateFixture, public testing::WithParamInterface<Mode>
{
protected:
    UpdateFaultSweep()
    {
        TestSupport::WriteBytes(packaged / "files" / kListName, kV1.ListFile());
        LaunchGuard::SetEnabled(true);
    }
    ~UpdateFaultSweep() override
    {
        FileOps::Faults::Reset();
        LaunchGuard::SetEnabled(false);
    }

    void ResetDisk()
    {
        fs::remove_all(data);
        fs::create_directories(data);
        InForce(kV2);
    }

    ResourceUpdate::Result UpdateToV3(const Version& from)
    {
        return Update(from, server.BaseUrl(), [](ResourceUpdate::Options& options) { options.Parallel = 1; });
    }

    UpdateServer server{UpdateFolder(kV2, kV3, keys.PrivateKeyPem)};
};

TEST_P(UpdateFaultSweep, EveryFailingFileOperationLeavesAStartableWholeVersion)
{
    const Mode mode = GetParam();
    const std::string cause = std::strerror(mode.Error);

    // The run without faults: what it does, and how many operations it makes.
    ResetDisk();
    const auto v2InForce = Snapshot(data / "files");
    FileOps::Faults::Reset();
    ASSERT_TRUE(StartApp());
    const auto clean = UpdateToV3(kV2);
    ASSERT_EQ(clean.Status, ResourceUpdate::Outcome::Applied) << clean.Error;
    const std::uint64_t points = FileOps::Faults::Calls();
    const auto v3InForce = Snapshot(data / "files");
    ASSERT_GT(points, 20u);
    std::cout << "[ sweep    ] " << mode.Name << ": " << points << " file operations, each made to fail once"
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
        // The data disk may fail, the start never depends on it.
        EXPECT_TRUE(started);
        const LoadUtils::FileListInfo* list = LoadUtils::FileList();
        ASSERT_NE(list, nullptr);
        const Version& inForce = list->ResourceVersion == 3 ? kV3 : kV2;
        const auto result = UpdateToV3(inForce);
        const std::uint64_t injected = FileOps::Faults::Injected();
        FileOps::Faults::Reset();
        EXPECT_GT(injected, 0u) << "the run did not reach the operation";
        if (result.Status == ResourceUpdate::Outcome::Failed)
            EXPECT_THAT(result.Error, testing::HasSubstr(cause));
        EXPECT_NE(result.Status, ResourceUpdate::Outcome::UpToDate);
        const std::vector<std::string> errors = Log->Texts(Platform::LogLevel::Error);
        for (const std::string& error : errors)
            if (error.find("ResourceUpdate -> the update failed") == std::string::npos)
                ADD_FAILURE() << "the start logged an error: " << error;

        // The next start, on a sound disk.
        EXPECT_TRUE(StartApp());
        const std::int32_t version = VersionOnDisk();
        ASSERT_NE(LoadUtils::FileList(), nullptr);
        EXPECT_EQ(LoadUtils::FileList()->ResourceVersion, version);
        if (version == 2)
            EXPECT_EQ(Snapshot(data / "files"), v2InForce);
        else if (version == 3)
            EXPECT_EQ(Snapshot(data / "files"), v3InForce);
        else
            ADD_FAILURE() << "version " << version << " in force";
        if (version == 3)
            EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
        ++endedOn[version];
        if (HasFatalFailure() || testing::Test::HasFailure())
            break; // the first point that fails says enough
    }
    std::cout << "[ sweep    ] " << mode.Name << ": " << endedOn[2] << " runs ended on version 2, "
              << endedOn[3] << " on version 3" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Faults, UpdateFaultSweep,
                         testing::Values(Mode{"DiskFull", ENOSPC, true}, Mode{"DiskError", EIO, false}),
                         [](const testing::TestParamInfo<Mode>& info) { return info.param.Name; });
} // namespace
} // namespace UpdateTests
