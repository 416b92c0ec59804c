/*
 * Loads stored files through BytesLoader and checks when a load completes, what bytes or error it
 * ends with, and which lines it logs. The fixtures differ in the platform they set, since the
 * platform decides where the packaged copy lies and whether a read happens inside the call or on a
 * worker. A test first writes or links the stored file, then calls Load, then runs frames until
 * the loader completes, because an asynchronous result reaches the loader only as frames run. Log
 * checks compare whole lists, so the log is cleared between two loads in one test wherever the
 * first has logged.
 */
#include "appbridge/Loader/BytesLoader.h"

#include "ResourceFixture.h"
#include "appbridge/Loader/AsyncLoadUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace LoaderTests;
using Platform::LogLevel;
using Platform::RuntimePlatform;
using Mode = LoadUtils::LoaderMode;

namespace
{
// Where the test puts the stored file before loading: in the package or in the writable data
// directory.
enum class Copy
{
    Package,
    Data,
};

// One row of the branch table: a platform, the place of the file and the requested mode, with the
// completion expected from that combination.
struct BranchCase
{
    const char* Name;
    RuntimePlatform Platform;
    Copy Where;
    Mode LoadMode;
    // True when Load returns a finished loader whose callback has already run; false when the read
    // goes through a worker and needs later frames.
    bool CompletesInTheCall;
};

// Gives each row's own name to the test runner, which accepts only unique names of letters, digits
// and underscores.
std::string BranchName(const ::testing::TestParamInfo<BranchCase>& info)
{
    return info.param.Name;
}

// The platform comes from the row and goes to the base constructor, so it is in force before the
// test body writes a file or loads anything.
class BytesLoaderBranch : public ResourceFixture, public ::testing::WithParamInterface<BranchCase>
{
protected:
    BytesLoaderBranch() : ResourceFixture(GetParam().Platform) {}
};

class BytesLoaderOnDesktop : public ResourceFixture
{
};

class BytesLoaderOnAndroid : public ResourceFixture
{
protected:
    BytesLoaderOnAndroid() : ResourceFixture(RuntimePlatform::Android) {}
};

// Must not be empty, because an empty file completes without success.
const std::string kContent = "stored bytes of a resource";
} // namespace

// The mode alone does not decide the branch: a Sync request for a packaged file on the iPhone is
// expected to finish on a later frame like an Async one, while the same request for a file in the
// data directory finishes in the call.
TEST_P(BytesLoaderBranch, ReadsTheStoredFileAtOnceOrOnALaterFrame)
{
    const BranchCase& c = GetParam();
    const std::string path = "ui/panel.bytes";
    TestSupport::WriteText(c.Where == Copy::Package ? Packaged(path) : InData(path), kContent);

    int calls = 0;
    // The other rows read on the workers, never on the main thread: with every pool thread
    // held, such a load cannot complete until the pool is let go.
    PoolHold workers;
    // The pool is let go for rows that finish in the call. For the others the hold has to be in
    // place before Load, or a quick worker could finish early and the checks below would prove
    // nothing.
    if (c.CompletesInTheCall)
        workers.Release();
    else
        ASSERT_TRUE(workers.IsHolding);
    auto loader = BytesLoader::Load(path, c.LoadMode, [&](const std::shared_ptr<ILoader>&) { ++calls; });
    EXPECT_EQ(loader->IsCompleted(), c.CompletesInTheCall);
    // The callback follows completion exactly: it has run once by the time Load returns, or not at
    // all yet.
    EXPECT_EQ(calls, c.CompletesInTheCall ? 1 : 0);
    if (!c.CompletesInTheCall)
    {
        // Frames alone must not complete the load. If the read were done on the main thread in a
        // later frame, it would finish here in spite of the held pool.
        for (int frame = 0; frame < 3; ++frame)
            Frame();
        EXPECT_FALSE(loader->IsCompleted());
        workers.Release();
    }
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    // Still one call, also for the rows that completed in the call: the frames run since then must
    // not repeat the callback.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(loader->IsSuccess());
    EXPECT_EQ(std::string(loader->Bytes()->begin(), loader->Bytes()->end()), kContent);
    // The untyped result and the typed bytes are the same object, not two copies.
    EXPECT_EQ(loader->ResultObject(),
              std::static_pointer_cast<void>(std::const_pointer_cast<Platform::Bytes>(loader->Bytes())));
    // The full path is the one the location test gives for the loader's URL.
    std::string resolved;
    FileUtils::GetResourcePathType(loader->Url(), resolved);
    EXPECT_EQ(loader->FullUrl(), resolved);
    EXPECT_EQ(Log->Count(), 0u);
}

// On the desktop the package is also the writable root, so every file counts as Persistent.
INSTANTIATE_TEST_SUITE_P(
    Branches, BytesLoaderBranch,
    ::testing::Values(
        BranchCase{"AndroidPackagedSync", RuntimePlatform::Android, Copy::Package, Mode::Sync, true},
        BranchCase{"AndroidDataSync", RuntimePlatform::Android, Copy::Data, Mode::Sync, true},
        BranchCase{"AndroidPackagedAsync", RuntimePlatform::Android, Copy::Package, Mode::Async, false},
        BranchCase{"AndroidDataAsync", RuntimePlatform::Android, Copy::Data, Mode::Async, false},
        BranchCase{"DesktopSync", RuntimePlatform::LinuxPlayer, Copy::Package, Mode::Sync, true},
        BranchCase{"DesktopAsync", RuntimePlatform::LinuxPlayer, Copy::Package, Mode::Async, false},
        BranchCase{"IPhonePackagedSync", RuntimePlatform::IPhonePlayer, Copy::Package, Mode::Sync, false},
        BranchCase{"IPhoneDataSync", RuntimePlatform::IPhonePlayer, Copy::Data, Mode::Sync, true}),
    BranchName);

TEST_F(BytesLoaderOnDesktop, CapitalsAndBackslashesGiveTheSameLoader)
{
    TestSupport::WriteText(Packaged("ui/big.bytes"), kContent);
    auto first = BytesLoader::Load("UI\\Big.Bytes", Mode::Async);
    // Asking with Sync for a loader that is already registered returns that loader as it is. It
    // does not turn the pending read into a synchronous one, so a caller must still check for
    // completion.
    auto second = BytesLoader::Load("ui/big.bytes", Mode::Sync);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->Url(), "ui/big.bytes");
    EXPECT_EQ(first->Mode(), Mode::Async); // the first request's settings stand
    ASSERT_TRUE(RunFramesUntil([&] { return first->IsCompleted(); }));
    EXPECT_TRUE(first->IsSuccess());
}

// Shared by the platforms, which differ only in the directory prefix of the path reported last. No
// frames are run: with no file to read, even the Async request fails before Load returns.
static void ExpectNameInNeitherLocationFailsInTheCall(Platform::CapturingLogSink& log,
                                                      const std::string& candidate)
{
    for (Mode mode : {Mode::Sync, Mode::Async})
    {
        log.Clear();
        // Each mode gets its own name. With one name the second request would be given the first,
        // already failed loader, and the Async path would not be tried.
        const std::string name = mode == Mode::Sync ? "missing/sync" : "missing/async";
        auto loader = BytesLoader::Load(name, mode);
        EXPECT_TRUE(loader->IsCompleted());
        EXPECT_FALSE(loader->IsSuccess());
        EXPECT_EQ(log.Entries(), (std::vector<Platform::LogEntry>{
                                     {LogLevel::Error, "BytesLoader.CoLoad resPathType is Invalid"}}));
        // The candidate of the copy looked at last.
        EXPECT_EQ(loader->FullUrl(), candidate + StringHash::HashedFileName(name));
    }
}

TEST_F(BytesLoaderOnDesktop, NameInNeitherLocationFailsInTheCall)
{
    ExpectNameInNeitherLocationFailsInTheCall(Log.Sink(),
                                              (dir.Path() / "StreamingAssets").string() + "/files/");
}

TEST_F(BytesLoaderOnAndroid, NameInNeitherLocationFailsInTheCall)
{
    // On Android the packaged copy is named relative to the package, so the prefix has no
    // directory in front of it.
    ExpectNameInNeitherLocationFailsInTheCall(Log.Sink(), "files/");
}

// An empty file ends without success in both modes, but only the asynchronous path logs it. A
// caller therefore has to look at IsSuccess and cannot rely on the log.
TEST_F(BytesLoaderOnAndroid, EmptyPackagedFileCompletesWithoutSuccess)
{
    TestSupport::WriteText(Packaged("empty/sync"), "");
    TestSupport::WriteText(Packaged("empty/async"), "");
    auto sync = BytesLoader::Load("empty/sync", Mode::Sync);
    EXPECT_TRUE(sync->IsCompleted());
    EXPECT_FALSE(sync->IsSuccess());
    EXPECT_EQ(Log->Count(), 0u);

    auto async = BytesLoader::Load("empty/async", Mode::Async);
    ASSERT_TRUE(RunFramesUntil([&] { return async->IsCompleted(); }));
    EXPECT_FALSE(async->IsSuccess());
    EXPECT_EQ(Log->Entries(),
              (std::vector<Platform::LogEntry>{
                  {LogLevel::Error, "BytesLoader -> Error Load AsyncLoadUtils: empty/async"}}));
}

TEST_F(BytesLoaderOnDesktop, FailedReadFinishesWithoutResultAndLogsTheFullText)
{
    // A stored name that is a regular file to the location test but cannot be read.
    std::filesystem::create_symlink("/proc/self/mem", Packaged("broken/sync"));
    // The link leads to a file that can be opened, but whose read at address zero fails because
    // nothing is mapped there. The failure thus comes from the read itself, after the location
    // test has passed.
    std::filesystem::create_symlink("/proc/self/mem", Packaged("broken/async"));

    auto sync = BytesLoader::Load("broken/sync", Mode::Sync);
    EXPECT_TRUE(sync->IsCompleted());
    EXPECT_FALSE(sync->IsSuccess());
    auto errors = Log->Texts(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("BytesLoader.CoLoad error: IoError: "));

    Log->Clear();
    // The asynchronous failure gives two lines in a fixed order: the worker logs the exception
    // with its text, then the loader, finding no bytes, logs its own URL.
    auto async = BytesLoader::Load("broken/async", Mode::Async);
    ASSERT_TRUE(RunFramesUntil([&] { return async->IsCompleted(); }));
    EXPECT_FALSE(async->IsSuccess());
    errors = Log->Texts(LogLevel::Error);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], ::testing::StartsWith("AsyncLoadUtils.AsyncLoad error: IoError: "));
    EXPECT_EQ(errors[1], "BytesLoader -> Error Load AsyncLoadUtils: broken/async");
}

TEST_F(BytesLoaderOnDesktop, CollectedLoaderLetsGoOfItsBytes)
{
    TestSupport::WriteText(Packaged("kept/bytes"), kContent);
    auto loader = BytesLoader::Load("kept/bytes", Mode::Sync);
    // A weak pointer, so that the test does not keep the bytes alive itself; the temporary shared
    // pointer is gone at the end of the statement.
    std::weak_ptr<const Platform::Bytes> bytes = loader->Bytes();
    ASSERT_FALSE(bytes.expired());
    // The automatic release comes 3 s after completion and a pass follows within one interval, so
    // this step is long enough for both.
    Platform::Engine::StepSeconds(3.1 + LoaderPrivate::GCIntervalTime());
    EXPECT_TRUE(loader->IsDisposed());
    EXPECT_EQ(loader->Bytes(), nullptr);
    EXPECT_TRUE(bytes.expired());
}

TEST_F(BytesLoaderOnAndroid, PackagedReadThatFallsShortFailsInsteadOfGivingZeros)
{
    // A system file announces a 4096-byte length but holds only a few bytes, so the packaged
    // reader's read falls short of the length it reported. The packaged reader serves only
    // regular files inside its root, so the system file is bind-mounted onto files there.
    const std::filesystem::path shortFile = "/sys/devices/system/cpu/online";
    // The test needs a reported length well above the real content. Where the system does not
    // offer such a file, the test is skipped.
    if (!std::filesystem::exists(shortFile) || std::filesystem::file_size(shortFile) <= 64)
        GTEST_SKIP() << "no system file that announces more than it holds";
    std::vector<std::string> mounted;
    // Undoes the mounts on every way out, including a skip or a failed assertion. It refers to the
    // list, so mounts added later are covered, and it is declared after the list, so it is
    // destroyed first.
    struct Unmount
    {
        std::vector<std::string>& Targets;
        ~Unmount()
        {
            for (const std::string& target : Targets)
                ::umount2(target.c_str(), MNT_DETACH);
        }
    } unmount{mounted};
    for (const char* name : {"short/sync", "short/async"})
    {
        const std::string target = Packaged(name);
        // A file can be bind-mounted only onto an existing file, so an empty one is made as the
        // mount point.
        TestSupport::WriteText(target, "");
        // Mounting needs privileges that a test run often lacks, so a refusal skips the test.
        if (::mount(shortFile.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "bind mounts are not allowed here";
        mounted.push_back(target);
    }
    const std::string prefix = "IoError: AndroidUtils.AndroidAsset_Read failed for files/";

    auto sync = BytesLoader::Load("short/sync", Mode::Sync);
    EXPECT_TRUE(sync->IsCompleted());
    EXPECT_FALSE(sync->IsSuccess());
    // One line here against two for the asynchronous load below, as with any failed read: only the
    // worker path adds the loader's own line.
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                ::testing::ElementsAre(::testing::StartsWith("BytesLoader.CoLoad error: " + prefix)));

    Log->Clear();
    auto async = BytesLoader::Load("short/async", Mode::Async);
    ASSERT_TRUE(RunFramesUntil([&] { return async->IsCompleted(); }));
    EXPECT_FALSE(async->IsSuccess());
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                ::testing::ElementsAre(::testing::StartsWith("AsyncLoadUtils.AsyncLoad error: " + prefix),
                                       "BytesLoader -> Error Load AsyncLoadUtils: short/async"));
}
