// An app killed (SIGKILL) at chosen points of the download and of the switch: a child process
// runs the update in this test's folders and kills itself at the point; afterwards the old or
// the new version is in force, never a mix, and the next attempt works.
#include "Support/ChildProcess.h"
#include "UpdateTestSupport.h"
#include "appbridge/Update/UpdateFolders.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace UpdateTests
{
namespace
{
constexpr const char* kUrlVariable = "APPBRIDGE_UPDATE_TEST_URL";
constexpr const char* kKillVariable = "APPBRIDGE_UPDATE_TEST_KILL_AT";
constexpr const char* kKeyVariable = "APPBRIDGE_UPDATE_TEST_KEY";
// Kill while the large file is partly on disk.
constexpr std::string_view kMidFile = "mid-file";

constexpr std::uint32_t kSame = 11, kChanged = 12, kAdded = 13;
const Version kV1{1, {{kSame, Content(4000, 1)}, {kChanged, Content(300000, 2)}}};
const Version kV2{2, {{kSame, Content(4000, 1)}, {kChanged, Content(320000, 3)}, {kAdded, Content(5000, 4)}}};
// With deltas in play: the changed file is an edit of the one in force.
std::string Edited(std::string bytes)
{
    for (std::size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] ^= 0x11;
    return bytes;
}
const Version kDeltaV2{
    2, {{kSame, Content(4000, 1)}, {kChanged, Edited(Content(300000, 2))}, {kAdded, Content(5000, 4)}}};

// Runs this program's child test with the given variables; its wait status.
int RunChild(const std::vector<std::string>& variables)
{
    std::vector<std::string> environment(variables);
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // This test program again (through the emulator in a cross build), running the child's side.
    std::vector<std::string> command =
        TestSupport::LaunchCommand(fs::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=UpdateKillChild.UpdatesUntilKilled");
    std::vector<char*> argv;
    for (auto& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

class UpdateKillChild : public UpdateFixture
{
};

// The child's side: only run by UpdateKill, with its folders and server.
TEST_F(UpdateKillChild, UpdatesUntilKilled)
{
    const char* url = std::getenv(kUrlVariable);
    const char* killAt = std::getenv(kKillVariable);
    if (!url || !killAt || !std::getenv(kRootVariable))
        GTEST_SKIP() << "run by UpdateKill in a child process";
    const std::string point = killAt;
    Platform::TrustedCodeKeys::SetKeys({Platform::TrustedCodeKeys::ParseHex(std::getenv(kKeyVariable))});
    const auto result =
        Update(kV1, url,
               [&](ResourceUpdate::Options& options)
               {
                   // Called on the worker of a delta's apply, too ("delta-applying").
                   options.OnStep = [point](std::string_view step)
                   {
                       if (step == point)
                           std::raise(SIGKILL);
                   };
                   options.OnProgress = [point](const ResourceUpdate::Progress& progress)
                   {
                       // More bytes than the small file has: the large one is partly on disk.
                       if (point == kMidFile && progress.BytesDone > kV2.Files.at(kAdded).size() &&
                           progress.FilesDone < progress.FilesTotal)
                           std::raise(SIGKILL);
                   };
               });
    ADD_FAILURE() << "the update ended without reaching " << point << ": " << result.Error;
}

struct KillPoint
{
    std::string Step;
    std::int32_t InForceAfter;
    bool Deltas = false;
};

class UpdateKill : public UpdateFixture, public testing::WithParamInterface<KillPoint>
{
protected:
    UpdateKill() { InForce(kV1); }
    UpdateServer server{GetParam().Deltas ? UpdateFolderWithDeltas(kV1, kDeltaV2, keys.PrivateKeyPem)
                                          : UpdateFolder(kV1, kV2, keys.PrivateKeyPem)};
};

TEST_P(UpdateKill, LeavesOneWholeVersionAndTheNextAttemptWorks)
{
    server.PauseMs = 300;
    const int status = RunChild(
        {std::string(kRootVariable) + "=" + base.string(), std::string(kUrlVariable) + "=" + server.BaseUrl(),
         std::string(kKillVariable) + "=" + GetParam().Step,
         std::string(kKeyVariable) + "=" + Platform::TrustedCodeKeys::ToHex(keys.PublicKey)});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_EQ(VersionOnDisk(), GetParam().InForceAfter);

    const UpdateFolders folders(data.string());
    if (GetParam().Step == kMidFile)
    {
        // What arrived is kept with the server's validator, for a resume.
        const std::string part =
            folders.Download(FileUtils::Md5Bytes(Platform::AsBytes(kV2.Files.at(kChanged)))) + ".part";
        EXPECT_GT(fs::file_size(part), 0u);
        EXPECT_EQ(TestSupport::ReadText(part + ".validator"), UpdateServer::ETagOf(kV2.Files.at(kChanged)));
    }

    // The next start cleans what the switch left; then the update (again, or not needed).
    folders.CleanupInterruptedSwitch();
    EXPECT_EQ(VersionOnDisk(), GetParam().InForceAfter);
    server.PauseMs = 0;
    const Version& inForce = GetParam().InForceAfter == 1 ? kV1 : GetParam().Deltas ? kDeltaV2 : kV2;
    const auto result = Update(inForce, server.BaseUrl());
    EXPECT_EQ(result.Status, GetParam().InForceAfter == 1 ? ResourceUpdate::Outcome::Applied
                                                          : ResourceUpdate::Outcome::UpToDate)
        << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    if (GetParam().Deltas)
    {
        // The changed file came as its delta, before and after the kill.
        const DeltaIndex::Digest from = Platform::Md5::Of(Platform::AsBytes(kV1.Files.at(kChanged)));
        const DeltaIndex::Digest to = Platform::Md5::Of(Platform::AsBytes(kDeltaV2.Files.at(kChanged)));
        EXPECT_EQ(server.Requests(StoredName(kChanged)), 0);
        EXPECT_GE(server.Requests(DeltaIndex::FileDeltaName(from, to)), 1);
        EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kDeltaV2.Files.at(kChanged));
    }
    if (GetParam().Step == kMidFile)
    {
        const auto asked = server.RangeRequests(StoredName(kChanged));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_THAT(asked[1].first, testing::MatchesRegex("bytes=[1-9][0-9]*-"));
    }
    if (result.Status == ResourceUpdate::Outcome::Applied)
    {
        EXPECT_FALSE(fs::exists(folders.Work()));
    }
}

INSTANTIATE_TEST_SUITE_P(Points, UpdateKill,
                         testing::Values(KillPoint{"list-verified", 1}, KillPoint{std::string(kMidFile), 1},
                                         KillPoint{"file-verified", 1}, KillPoint{"downloaded", 1},
                                         KillPoint{"staged", 1}, KillPoint{"staged-flushed", 1},
                                         KillPoint{"switched", 2}, KillPoint{"cleaned", 2},
                                         KillPoint{"list-verified", 1, true},
                                         KillPoint{"delta-applying", 1, true},
                                         KillPoint{"file-verified", 1, true}, KillPoint{"staged", 1, true},
                                         KillPoint{"switched", 2, true}),
                         [](const testing::TestParamInfo<KillPoint>& info)
                         {
                             std::string name = info.param.Step;
                             std::erase(name, '-');
                             return name + (info.param.Deltas ? "WithDeltas" : "");
                         });
} // namespace
} // namespace UpdateTests
