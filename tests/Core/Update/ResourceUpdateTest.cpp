// The update facility against a real HTTP server: applied, resumed, refused and failed
// updates, and what each leaves on disk.
#include "Platform/IO/SmallTmpfs.h"
#include "UpdateTestSupport.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/PartialFileHandler.h"
#include "appbridge/Update/UpdateFolders.h"

#include <cerrno>
#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using testing::HasSubstr;

// One key for each way a file can differ between kV1 and kV2: equal bytes in both, other bytes
// under the same key, present in kV2 alone, and present in kV1 alone.
constexpr std::uint32_t kSame = 1001, kChanged = 1002, kAdded = 1003, kRemoved = 1004;

// Size and seed together fix the bytes, so kSame, made as Content(3000, 1) in both versions, is
// identical, while kChanged differs in length and bytes. The tests below count on these sizes: kV2
// needs 250000 + 90000 bytes fetched.
const Version kV1{1, {{kSame, Content(3000, 1)}, {kChanged, Content(200000, 2)}, {kRemoved, Content(10, 3)}}};
const Version kV2{2,
                  {{kSame, Content(3000, 1)}, {kChanged, Content(250000, 4)}, {kAdded, Content(90000, 5)}}};

// Every test starts with kV1 written to "files" and a server offering kV2. The members use `keys`
// and `data` of the base class, which is complete before they are initialised.
class ResourceUpdateTest : public UpdateFixture
{
protected:
    ResourceUpdateTest() { InForce(kV1); }
    // UpdateFolder leaves out files whose bytes are equal in both versions, so the server answers
    // 404 for kSame. An update that asked for it would meet that error.
    UpdateServer server{UpdateFolder(kV1, kV2, keys.PrivateKeyPem)};
    UpdateFolders folders{data.string()};
};

TEST_F(ResourceUpdateTest, AppliesTheNewVersionInOneStep)
{
    const auto result = Update(kV1, server.BaseUrl(), [](ResourceUpdate::Options& o) { o.Reboot = true; });
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(result.OfferedVersion, 2);
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_THAT(TestSupport::SortedFileNames(data / "files"),
                testing::UnorderedElementsAre(StoredName(kChanged), StoredName(kAdded), kListName,
                                              kSignatureName, StoredName(kSame)));
    // The list's signature is kept beside it, for the check at each start.
    EXPECT_EQ(TestSupport::ReadText(data / "files" / kSignatureName), server.File(kSignatureName));
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kV2.Files.at(kChanged));
    // Only what changed was fetched; nothing of the work is left.
    EXPECT_EQ(server.Requests(StoredName(kSame)), 0);
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 1);
    EXPECT_FALSE(fs::exists(folders.Work()));
    // The persistent lookups see the new version.
    std::string path;
    EXPECT_TRUE(FileUtils::TryGetPersitentResourceUrl(StoredName(kAdded), path));
    EXPECT_FALSE(FileUtils::TryGetPersitentResourceUrl(StoredName(kRemoved), path));
    // Progress ends full, counts never go back.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().FilesTotal, 2u);
    EXPECT_EQ(progress.back().FilesDone, 2u);
    EXPECT_EQ(progress.back().BytesTotal, 250000u + 90000u);
    EXPECT_EQ(progress.back().BytesDone, progress.back().BytesTotal);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].BytesDone, progress[i - 1].BytesDone);
    // The restart is asked for.
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Info), testing::Contains("AppBridge.Reboot 重启应用"));
}

TEST_F(ResourceUpdateTest, FirstUpdateOverThePackageTakesTheName)
{
    // With "files" gone there is no update on disk, yet Update is still told that kV1 is in force,
    // as it would be from the package list.
    fs::remove_all(data / "files");
    // The package version is in force: every changed file comes, unchanged ones stay packaged.
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    // Unlike in the test above, there is no earlier copy in "files" to carry over, so an unchanged
    // file stays absent from the new version's folder.
    EXPECT_FALSE(fs::exists(data / "files" / StoredName(kSame)));
}

// Requests are sent ahead, so that a small file does not wait for a frame, but no more than
// Parallel downloads run at once.
TEST_F(ResourceUpdateTest, NoMoreThanParallelDownloadsRunAtOnce)
{
    Version many = kV2;
    for (std::uint32_t key = 3000; key < 3040; ++key)
        many.Files[key] = Content(40000, static_cast<int>(key));
    server.SetFiles(UpdateFolder(kV1, many, keys.PrivateKeyPem));
    for (int parallel : {1, 3})
    {
        fs::remove_all(data);
        InForce(kV1);
        server.MostAtOnce = 0;
        const auto result =
            Update(kV1, server.BaseUrl(), [&](ResourceUpdate::Options& o) { o.Parallel = parallel; });
        ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
        EXPECT_EQ(VersionOnDisk(), 2);
        EXPECT_GE(server.MostAtOnce, 1);
        EXPECT_LE(server.MostAtOnce, parallel) << "Parallel " << parallel;
    }
}

struct CutOff
{
    // Used as the suffix of the generated test name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    std::string Name;
    bool Ranges;
};

class ResourceUpdateCutOff : public ResourceUpdateTest, public testing::WithParamInterface<CutOff>
{
};

// A connection dropped mid-file: resumed from the bytes on disk where the server takes
// ranges (with If-Range and its ETag), fetched whole again where it does not.
TEST_P(ResourceUpdateCutOff, DroppedConnectionIsResumedOrStartedOver)
{
    server.Ranges = GetParam().Ranges;
    // Just the next answer breaks off, after 100000 of the 250000 bytes; the second request is
    // answered to the end.
    server.DropAfter(StoredName(kChanged), 100000);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    // Guards the case without ranges: the second answer is then the whole file, and appending it
    // to the kept bytes would give wrong contents.
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kV2.Files.at(kChanged));
    // Two requests are expected in both cases, since the client learns that ranges are ignored
    // from the answer alone. The offset is matched by pattern because the number of bytes that
    // reach the disk before the drop is not fixed; the leading 1-9 rules out a restart at 0.
    const auto asked = server.RangeRequests(StoredName(kChanged));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].first, "");
    // The second asks for the rest of what arrived, tied to the file it belongs to.
    EXPECT_THAT(asked[1].first, testing::MatchesRegex("bytes=[1-9][0-9]*-"));
    EXPECT_EQ(asked[1].second, UpdateServer::ETagOf(kV2.Files.at(kChanged)));
}

INSTANTIATE_TEST_SUITE_P(Servers, ResourceUpdateCutOff,
                         testing::Values(CutOff{"WithRanges", true}, CutOff{"WithoutRanges", false}),
                         [](const testing::TestParamInfo<CutOff>& info) { return info.param.Name; });

TEST_F(ResourceUpdateTest, PartialsOfOtherFileVersionsAreNeverContinued)
{
    // A partial under the digest of the old file, and one under the new digest whose bytes
    // came from another file (its validator no longer matches the server's).
    fs::create_directories(folders.Downloads());
    // Partials are named after the MD5 of the file they should become, so one left by the old
    // contents has another name than the one the new contents look for.
    const std::string oldDigest = FileUtils::Md5Bytes(Platform::AsBytes(kV1.Files.at(kChanged)));
    const std::string newDigest = FileUtils::Md5Bytes(Platform::AsBytes(kV2.Files.at(kChanged)));
    TestSupport::WriteText(folders.Download(oldDigest) + ".part", kV1.Files.at(kChanged).substr(0, 5000));
    TestSupport::WriteText(folders.Download(newDigest) + ".part", Content(7000, 99));
    TestSupport::WriteText(folders.Download(newDigest) + ".part.validator", "\"another file\"");
    // And a validator damaged on disk, which must not block the update either.
    const std::string addedDigest = FileUtils::Md5Bytes(Platform::AsBytes(kV2.Files.at(kAdded)));
    // These 100 bytes are a true beginning of the file, so the damaged validator is the sole
    // reason not to resume here.
    TestSupport::WriteText(folders.Download(addedDigest) + ".part", kV2.Files.at(kAdded).substr(0, 100));
    TestSupport::WriteText(folders.Download(addedDigest) + ".part.validator", "\"x\"\r\nX-Injected: 1");

    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kV2.Files.at(kChanged));
    const auto asked = server.RangeRequests(StoredName(kChanged));
    ASSERT_EQ(asked.size(), 1u);
    // 7000 is the length of the partial. Its validator differs from the server's ETag, so If-Range
    // fails and the answer is the whole file. A single request shows that the stale bytes were
    // replaced at once, not joined and then rejected by the digest.
    EXPECT_EQ(asked[0].first, "bytes=7000-"); // asked, but the server sent the whole file
    // A validator with a line break cannot go into a header, so the file is requested with neither
    // Range nor If-Range.
    EXPECT_THAT(server.RangeRequests(StoredName(kAdded)),
                testing::ElementsAre(std::pair{std::string(), std::string()}));
    EXPECT_FALSE(fs::exists(folders.Work()));
}

// Resume markers are not flushed to disk: what a crash can leave of one (nothing, an empty file,
// a tag cut short) costs a restart of that file, never a wrong one; a whole one resumes.
struct LeftMarker
{
    std::string Name;
    std::optional<std::string> Validator; // none: no validator file
    bool Resumed;
};

class ResourceUpdateLeftMarker : public ResourceUpdateTest, public testing::WithParamInterface<LeftMarker>
{
};

TEST_P(ResourceUpdateLeftMarker, CostsAtMostARestartOfItsFile)
{
    const std::string& file = kV2.Files.at(kChanged);
    const std::string part = folders.Download(FileUtils::Md5Bytes(Platform::AsBytes(file))) + ".part";
    fs::create_directories(folders.Downloads());
    TestSupport::WriteText(part, file.substr(0, 60000));
    std::string validator = GetParam().Validator.value_or("");
    if (validator == "whole")
        validator = UpdateServer::ETagOf(file);
    if (GetParam().Validator)
        TestSupport::WriteText(PartialFileHandler::ValidatorPath(part), validator);

    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), file);
    const auto asked = server.RangeRequests(StoredName(kChanged));
    ASSERT_EQ(asked.size(), 1u); // no check failed, nothing fetched twice
    if (GetParam().Resumed)
        EXPECT_EQ(asked[0], (std::pair{std::string("bytes=60000-"), validator}));
    else if (!validator.empty())
        EXPECT_EQ(asked[0].second, validator); // asked, not matched: the whole file came
    else
        EXPECT_EQ(asked[0], (std::pair{std::string(), std::string()}));
}

INSTANTIATE_TEST_SUITE_P(Markers, ResourceUpdateLeftMarker,
                         testing::Values(LeftMarker{"Missing", std::nullopt, false},
                                         LeftMarker{"Empty", std::string(), false},
                                         LeftMarker{"CutShort", std::string("\"5d41402abc4b2a76"), false},
                                         LeftMarker{"Whole", std::string("whole"), true}),
                         [](const testing::TestParamInfo<LeftMarker>& info) { return info.param.Name; });

TEST_F(ResourceUpdateTest, AFileFailingItsCheckIsFetchedOnceMoreThenTheUpdateFails)
{
    std::string wrong = kV2.Files.at(kChanged);
    // Flipping one bit keeps the length at 250000, so the size check passes and the digest alone
    // can tell the difference.
    wrong[1234] ^= 0x40; // same size, other digest
    server.Corrupt(StoredName(kChanged), wrong);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, HasSubstr("the file \"" + StoredName(kChanged) + "\" failed its check twice"));
    EXPECT_THAT(result.Error, HasSubstr("its MD5 is"));
    // The first fetch and one retry; a server that keeps sending wrong bytes is not asked without
    // end.
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 2);
    EXPECT_EQ(VersionOnDisk(), 1);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kV1.Files.at(kChanged));

    // Once the server is mended, the next attempt works.
    server.Corrupt(StoredName(kChanged), kV2.Files.at(kChanged));
    // The failed attempt may leave work on disk, and this run shows that it does not stand in the
    // way of the next one.
    const auto again = Update(kV1, server.BaseUrl());
    ASSERT_EQ(again.Status, ResourceUpdate::Outcome::Applied) << again.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
}

TEST_F(ResourceUpdateTest, ABodyLargerThanListedIsStoppedAndCountsAsAFailedCheck)
{
    // Four bytes too many: 90004 against the 90000 in the signed list. The error must name the
    // size, which shows that the excess was noticed as such and not through the digest.
    server.Corrupt(StoredName(kAdded), kV2.Files.at(kAdded) + "tail");
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, HasSubstr("larger than the file list says"));
    EXPECT_EQ(server.Requests(StoredName(kAdded)), 2);
    EXPECT_EQ(VersionOnDisk(), 1);
}

struct Offer
{
    std::string Name;
    // Compared with kV1, which is number 1: 1 is the equal case and 0 the lower one.
    std::int32_t Number;
};

class ResourceUpdateOffer : public ResourceUpdateTest, public testing::WithParamInterface<Offer>
{
};

// A list not higher than the one in force is never taken (no rollback by a server).
TEST_P(ResourceUpdateOffer, NotHigherIsUpToDate)
{
    // The offer keeps kV2's files and is properly signed, so the number is the one thing that can
    // make the update stop.
    Version offered = kV2;
    offered.Number = GetParam().Number;
    server.SetFiles(UpdateFolder(kV1, offered, keys.PrivateKeyPem));
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::UpToDate) << result.Error;
    // The number on offer is reported even when it is not taken.
    EXPECT_EQ(result.OfferedVersion, GetParam().Number);
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 0);
    EXPECT_EQ(VersionOnDisk(), 1);
}

INSTANTIATE_TEST_SUITE_P(Lists, ResourceUpdateOffer, testing::Values(Offer{"Equal", 1}, Offer{"Lower", 0}),
                         [](const testing::TestParamInfo<Offer>& info) { return info.param.Name; });

struct BadSignature
{
    std::string Name;
    // Changes a folder that is already complete and signed; the key pair is the trusted one, for
    // cases that need a valid signature of the wrong sort.
    std::function<void(std::map<std::string, std::string>&, const Platform::CodeSigning::KeyPair&)> Spoil;
    // Part of the expected error, so that a case cannot pass by being refused for some other
    // reason.
    std::string Message;
};

class ResourceUpdateSignature : public ResourceUpdateTest, public testing::WithParamInterface<BadSignature>
{
};

TEST_P(ResourceUpdateSignature, IsRefusedAndNothingIsFetched)
{
    auto folder = UpdateFolder(kV1, kV2, keys.PrivateKeyPem);
    GetParam().Spoil(folder, keys);
    server.SetFiles(folder);
    // The switch is global to the process, so it is set just around the update and put back before
    // the checks.
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(true); // no way around for a file list
    const auto result = Update(kV1, server.BaseUrl());
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(false);
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, HasSubstr(GetParam().Message));
    // The signature is judged before any file of the version is requested.
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 0);
    EXPECT_EQ(VersionOnDisk(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ResourceUpdateSignature,
    testing::Values(BadSignature{"UntrustedKey",
                                 [](auto& folder, auto&)
                                 {
                                     // The signature itself is correct for this list; only the key
                                     // is unknown, as the fixture trusts `keys.PublicKey` alone.
                                     const auto other = Platform::CodeSigning::GenerateKeyPair();
                                     auto list = folder[kListName];
                                     auto sig =
                                         UpdateSignature::Sign(Platform::AsBytes(list), other.PrivateKeyPem);
                                     folder[kSignatureName] = std::string(sig.begin(), sig.end());
                                 },
                                 "not accepted"},
                    BadSignature{"ListChangedAfterSigning",
                                 [](auto& folder, auto&) { folder[kListName].back() ^= 1; },
                                 "made for another file list"},
                    BadSignature{"Unsigned",
                                 [](auto& folder, auto&)
                                 {
                                     auto sig = Platform::CodeSigning::MakeUnsigned(
                                         Platform::CodeImageFormat::ImageKind::Metadata, "filelist",
                                         Platform::Bytes{1, 2, 3});
                                     folder[kSignatureName] = std::string(sig.begin(), sig.end());
                                 },
                                 "signature is missing"},
                    BadSignature{"HotModuleSignatureInstead",
                                 [](auto& folder, auto& keys)
                                 {
                                     // Made with the trusted key over the exact list bytes, so the
                                     // image kind is all that is wrong: a signature for code must
                                     // not pass for a file list.
                                     auto sig = Platform::CodeSigning::Sign(
                                         Platform::CodeImageFormat::ImageKind::HotModule, "filelist",
                                         Platform::AsBytes(folder[kListName]), keys.PrivateKeyPem);
                                     folder[kSignatureName] = std::string(sig.begin(), sig.end());
                                 },
                                 "not a file list signature"},
                    BadSignature{"NoSignature", [](auto& folder, auto&) { folder.erase(kSignatureName); },
                                 "cannot download the file list's signature"}),
    [](const testing::TestParamInfo<BadSignature>& info) { return info.param.Name; });

TEST_F(ResourceUpdateTest, ServerErrorsFailClearlyAndLeaveNothingInTheWay)
{
    auto folder = UpdateFolder(kV1, kV2, keys.PrivateKeyPem);
    // The signed list still names kAdded, so the list is accepted and the failure comes later, as
    // a 404 during the download.
    folder.erase(StoredName(kAdded));
    server.SetFiles(folder);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, HasSubstr("cannot download \"" + StoredName(kAdded) + "\""));
    EXPECT_EQ(VersionOnDisk(), 1);

    server.SetFiles(UpdateFolder(kV1, kV2, keys.PrivateKeyPem));
    const auto again = Update(kV1, server.BaseUrl());
    ASSERT_EQ(again.Status, ResourceUpdate::Outcome::Applied) << again.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
}

TEST_F(ResourceUpdateTest, AVersionTheGuardDiscardedIsNotFetchedAgain)
{
    LaunchGuard guard;
    LaunchGuard::State state;
    state.Discarded = 2;
    guard.Save(state);
    const auto refused = Update(kV1, server.BaseUrl());
    EXPECT_EQ(refused.Status, ResourceUpdate::Outcome::UpToDate);
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 0);

    Version v3 = kV2;
    v3.Number = 3;
    server.SetFiles(UpdateFolder(kV1, v3, keys.PrivateKeyPem));
    const auto newer = Update(kV1, server.BaseUrl());
    ASSERT_EQ(newer.Status, ResourceUpdate::Outcome::Applied) << newer.Error;
    EXPECT_EQ(VersionOnDisk(), 3);
}
// A stored file whose bytes change but not its size is fetched and staged like any other: the
// size alone never decides.
TEST_F(ResourceUpdateTest, AFileChangedInPlaceWithTheSameSizeIsFetchedAndStaged)
{
    Version v2 = kV1;
    v2.Number = 2;
    std::string changed = kV1.Files.at(kSame);
    changed[100] ^= 0x20;
    v2.Files[kSame] = changed;
    server.SetFiles(UpdateFolder(kV1, v2, keys.PrivateKeyPem));
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(server.Requests(StoredName(kSame)), 1);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kSame)), changed);
    EXPECT_EQ(VersionOnDisk(), 2);
}

// A connection cut off again and again is tried 4 times in all, then the update fails.
TEST_F(ResourceUpdateTest, ACutOffDownloadIsTriedFourTimesInAll)
{
    server.DropAfter(StoredName(kChanged), 1000, 100);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(result.Error, HasSubstr("cannot download \"" + StoredName(kChanged) + "\" after 4 attempts"));
    EXPECT_EQ(server.Requests(StoredName(kChanged)), 4);
    EXPECT_EQ(VersionOnDisk(), 1);
}

// At the start of each attempt the downloads of other versions go; those of the offered one
// stay (a verified one counts without a fetch).
TEST_F(ResourceUpdateTest, DownloadsOfOtherVersionsAreDeletedAtTheStartOfEachAttempt)
{
    fs::create_directories(folders.Downloads());
    const std::string other = FileUtils::Md5Bytes(Platform::AsBytes(std::string("another version")));
    const std::string kept = FileUtils::Md5Bytes(Platform::AsBytes(kV2.Files.at(kAdded)));
    TestSupport::WriteText(folders.Download(other), "another version");
    TestSupport::WriteText(folders.Download(other) + ".part", "another vers");
    TestSupport::WriteText(folders.Download(other) + ".part.validator", "\"v\"");
    TestSupport::WriteText(folders.Download(kept), kV2.Files.at(kAdded));
    std::vector<std::string> seen;
    auto folder = UpdateFolder(kV1, kV2, keys.PrivateKeyPem);
    folder.erase(StoredName(kChanged)); // this attempt fails: the downloads stay for the next
    server.SetFiles(folder);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    const auto names = TestSupport::SortedFileNames(folders.Downloads());
    EXPECT_THAT(names, testing::Contains(kept));
    EXPECT_THAT(names, testing::Not(testing::Contains(testing::StartsWith(other))));
    EXPECT_EQ(server.Requests(StoredName(kAdded)), 0);

    // The next attempt again: a leftover of another version put back is gone once it begins.
    TestSupport::WriteText(folders.Download(other), "another version");
    server.SetFiles(UpdateFolder(kV1, kV2, keys.PrivateKeyPem));
    const auto again = Update(kV1, server.BaseUrl(),
                              [&](ResourceUpdate::Options& options)
                              {
                                  options.OnStep = [&](std::string_view step)
                                  {
                                      if (step == "file-verified" && seen.empty())
                                          seen = TestSupport::SortedFileNames(folders.Downloads());
                                  };
                              });
    ASSERT_EQ(again.Status, ResourceUpdate::Outcome::Applied) << again.Error;
    EXPECT_THAT(seen, testing::Not(testing::Contains(testing::StartsWith(other))));
    EXPECT_EQ(server.Requests(StoredName(kAdded)), 0);
}

// The stage step runs on a pool task that the update's frame task awaits: frames go on while it
// has not run (the pool holds it back here), and the update ends once it has. A frame task
// destroyed meanwhile waits for it, so that it never works on what the task has freed.
class ResourceUpdateStaging : public ResourceUpdateTest
{
protected:
    ~ResourceUpdateStaging() override { Platform::ThreadPool::Shared().HoldNewWork(false); }

    void StartHeldAtStaging()
    {
        inForce = kV1.List();
        ResourceUpdate::Options options;
        options.BaseUrl = server.BaseUrl();
        options.InForce = &inForce;
        options.Reboot = false;
        options.OnStep = [this](std::string_view step)
        {
            if (step == "downloaded")
                Platform::ThreadPool::Shared().HoldNewWork(true);
            steps.emplace_back(step);
        };
        host->StartTask(
            ResourceUpdate::CoUpdate(options, [this](const ResourceUpdate::Result& r) { result = r; }));
        ASSERT_TRUE(RunFramesUntil([&] { return !steps.empty() && steps.back() == "downloaded"; }));
        for (int frame = 0; frame < 5; ++frame)
            Frame();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(steps.back(), "downloaded");
        EXPECT_FALSE(fs::exists(fs::path(folders.Staging()) / kListName));
        EXPECT_EQ(VersionOnDisk(), 1);
    }

    LoadUtils::FileListInfo inForce;
    std::vector<std::string> steps;
    std::optional<ResourceUpdate::Result> result;
};

TEST_F(ResourceUpdateStaging, FramesGoOnWhileTheVersionIsPutTogether)
{
    StartHeldAtStaging();
    Platform::ThreadPool::Shared().HoldNewWork(false);
    ASSERT_TRUE(RunFramesUntil([&] { return result.has_value(); }));
    ASSERT_EQ(result->Status, ResourceUpdate::Outcome::Applied) << result->Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_THAT(steps, testing::IsSupersetOf({"downloaded", "staged", "switched"}));
}

TEST_F(ResourceUpdateStaging, AnUpdateStoppedMeanwhileWaitsForTheStep)
{
    StartHeldAtStaging();
    host->StopAllTasks();
    // The staged version is whole (its list written last), and never in force.
    EXPECT_EQ(TestSupport::ReadBytes(fs::path(folders.Staging()) / kListName), kV2.ListFile());
    EXPECT_EQ(TestSupport::ReadText(fs::path(folders.Staging()) / StoredName(kSame)), kV1.Files.at(kSame));
    EXPECT_EQ(VersionOnDisk(), 1);
    EXPECT_FALSE(result.has_value());
}

// A disk that fills while a file is being written: the update fails at once, naming the space
// (no attempt more, none at the next start), and leaves no more on disk than before it began.
TEST_F(ResourceUpdateTest, ADiskThatFillsDuringADownloadFailsTheUpdateAtOnceAndFreesItsSpace)
{
    struct Reset
    {
        ~Reset() { Platform::FileOps::Faults::Reset(); }
    } reset;
    const auto before = TestSupport::SortedFileNames(data);
    // The 5th write of the run fails, and every one after it, as on a full disk.
    Platform::FileOps::Faults::Arm(5, ENOSPC, true, Platform::FileOps::kWrite);
    const auto result = Update(kV1, server.BaseUrl(), [](ResourceUpdate::Options& o) { o.Parallel = 1; });
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_TRUE(result.OutOfSpace);
    EXPECT_THAT(result.Error, HasSubstr("not enough space on the data disk"));
    EXPECT_THAT(result.Error, HasSubstr("No space left on device"));
    EXPECT_GT(Platform::FileOps::Faults::Injected(), 0u);
    // No file is asked for again (requests sent ahead may have fetched the other one once).
    EXPECT_GE(server.Requests(StoredName(kChanged)) + server.Requests(StoredName(kAdded)), 1);
    EXPECT_LE(server.Requests(StoredName(kChanged)), 1);
    EXPECT_LE(server.Requests(StoredName(kAdded)), 1);
    EXPECT_FALSE(Log->ContainsSubstring(Platform::LogLevel::Warning, "resuming"));
    EXPECT_FALSE(fs::exists(folders.Work()));
    EXPECT_EQ(TestSupport::SortedFileNames(data), before);
    EXPECT_EQ(VersionOnDisk(), 1);
}

// The bytes to fetch are compared with the free space (and the margin) before any fetch.
TEST_F(ResourceUpdateTest, AnUpdateThatCannotFitFailsBeforeFetchingAnything)
{
    const auto result =
        Update(kV1, server.BaseUrl(), [](ResourceUpdate::Options& o) { o.FreeSpaceMargin = 1ull << 62; });
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_TRUE(result.OutOfSpace);
    EXPECT_THAT(result.Error,
                testing::MatchesRegex("not enough space on the data disk: the update needs 340000 "
                                      "bytes to download and [0-9]+ more kept free, the disk has "
                                      "[0-9]+ bytes free"));
    EXPECT_EQ(server.Requests(StoredName(kChanged)) + server.Requests(StoredName(kAdded)), 0);
    EXPECT_FALSE(fs::exists(folders.Work()));
    EXPECT_EQ(VersionOnDisk(), 1);
    EXPECT_EQ(ResourceUpdate::Options{}.FreeSpaceMargin, 8u * 1024 * 1024);
}
// Every file under `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[fs::relative(entry.path(), folder).string()] =
            entry.is_regular_file() ? TestSupport::ReadText(entry.path()) : std::string("<directory>");
    return files;
}

// The data directory on a disk of 12 MiB, version 2 in force, version 3 too large to fit.
class ResourceUpdateOnASmallDisk : public UpdateFixture
{
protected:
    ResourceUpdateOnASmallDisk()
    {
        TestSupport::WriteBytes(packaged / "files" / kListName, kV1.ListFile());
        if (disk.Mounted())
            InForce(kSmallV2);
    }
    static inline const Version kSmallV2{2, {{kSame, Content(300000, 1)}, {kChanged, Content(700000, 2)}}};
    static inline const Version kLargeV3{
        3, {{kSame, Content(300000, 1)}, {kChanged, Content(7000000, 3)}, {kAdded, Content(6000000, 4)}}};
    TestSupport::SmallTmpfs disk{12 * 1024, data};
    UpdateServer server{UpdateFolder(kSmallV2, kLargeV3, keys.PrivateKeyPem)};
};

TEST_F(ResourceUpdateOnASmallDisk, AnUpdateTooLargeFailsClearlyLeavesTheDiskAsItWasAndVersionTwoRuns)
{
    SKIP_UNLESS_MOUNTED(disk);
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(LoadUtils::FileList()->ResourceVersion, 2);
    const auto before = Snapshot(data);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        const auto result = Update(kSmallV2, server.BaseUrl());
        EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
        EXPECT_TRUE(result.OutOfSpace);
        EXPECT_THAT(result.Error,
                    HasSubstr("not enough space on the data disk: the update needs 13000000 bytes"));
        EXPECT_EQ(Snapshot(data), before);
        EXPECT_EQ(server.Requests(StoredName(kChanged)) + server.Requests(StoredName(kAdded)), 0);
        // Every later start runs version 2.
        EXPECT_TRUE(StartApp());
        EXPECT_EQ(LoadUtils::FileList()->ResourceVersion, 2);
        EXPECT_EQ(VersionOnDisk(), 2);
    }
    // A 100 KiB save of the game still fits.
    EXPECT_NO_THROW(
        FileUtils::WriteFileAllBytes((data / "save.dat").string(), Platform::Bytes(100 * 1024, 7)));
}
} // namespace
} // namespace UpdateTests
