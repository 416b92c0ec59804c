// The background reader's queue and worker rules, with reads that block until the test lets
// them go (ReadGates); the read then gives what the test put into the file.
#include "ReadGates.h"
#include "ResourceFixture.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileDescriptor.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace LoaderTests;
using PathType = FileUtils::ResourcePathType;

namespace
{
class AsyncLoadUtilsConcurrent : public ResourceFixture
{
protected:
    ~AsyncLoadUtilsConcurrent() override
    {
        // Whatever a test left blocked is let go, so no worker outlives it.
        m_Gates.OpenAll();
        WaitFor([] { return !AsyncLoadUtils::IsLoading(); });
    }

    /// A file whose read blocks until Feed.
    std::string BlockingFile(const std::string& name) { return m_Gates.Add(dir.Path() / name); }

    /// Puts `text` into the file and lets its read go once a worker has begun it; false if
    /// none has.
    bool Feed(const std::string& file, const std::string& text) { return m_Gates.Open(file, text); }

private:
    ReadGates m_Gates;
};
} // namespace

TEST_F(AsyncLoadUtilsConcurrent, SixLoadsInOneFrameRunOnFiveWorkersAndTheSixthWaits)
{
    std::vector<std::string> blocked;
    std::vector<std::shared_ptr<AsyncLoadUtils::Loader>> requests;
    for (int i = 0; i < 6; ++i)
    {
        blocked.push_back(BlockingFile("blocked" + std::to_string(i)));
        requests.push_back(AsyncLoadUtils::Load(blocked.back(), PathType::Persistent));
    }
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), AsyncLoadUtils::m_MaxLoadTaskCount);
    EXPECT_TRUE(AsyncLoadUtils::IsLoading());
    // Each worker takes the head of the queue: the first five are being read, the sixth waits.
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 1; }));
    EXPECT_FALSE(Feed(blocked[5], "never")); // nobody reads the sixth yet

    ASSERT_TRUE(WaitFor([&] { return Feed(blocked[2], "two"); }));
    ASSERT_TRUE(WaitFor([&] { return requests[2]->IsCompleted.load(std::memory_order_acquire); }));
    for (int i : {0, 1, 3, 4, 5})
        EXPECT_FALSE(requests[i]->IsCompleted.load(std::memory_order_acquire)) << i;
    // The freed worker goes on with the waiting request instead of ending.
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 0; }));
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), 5);

    for (int i : {0, 1, 3, 4, 5})
        ASSERT_TRUE(WaitFor([&] { return Feed(blocked[i], "body" + std::to_string(i)); })) << i;
    for (int i : {0, 1, 3, 4, 5})
        ASSERT_TRUE(WaitFor([&] { return requests[i]->IsCompleted.load(std::memory_order_acquire); })) << i;
    ASSERT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), 0);
}

TEST_F(AsyncLoadUtilsConcurrent, AbandonedRequestIsSkippedByTheWorker)
{
    std::vector<std::string> blocked;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        blocked.push_back(BlockingFile("busy" + std::to_string(i)));
        AsyncLoadUtils::Load(blocked.back(), PathType::Persistent);
    }
    TestSupport::WriteText(dir.Path() / "plain", "content");
    auto request = AsyncLoadUtils::Load((dir.Path() / "plain").string(), PathType::Persistent);
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 1; }));
    request->IsAbandoned.store(true, std::memory_order_release);
    for (const auto& file : blocked)
        ASSERT_TRUE(WaitFor([&] { return Feed(file, "x"); }));
    ASSERT_TRUE(WaitFor([&] { return request->IsCompleted.load(std::memory_order_acquire); }));
    EXPECT_EQ(request->Bytes, nullptr);
}

TEST_F(AsyncLoadUtilsConcurrent, ManyLoadsAllCompleteWithTheirOwnBytes)
{
    constexpr int kLoads = 300;
    std::vector<std::shared_ptr<BytesLoader>> loaders;
    for (int i = 0; i < kLoads; ++i)
    {
        const std::string path = "many/" + std::to_string(i);
        TestSupport::WriteText(Packaged(path), "content " + std::to_string(i));
        loaders.push_back(BytesLoader::Load(path, LoadUtils::LoaderMode::Async));
    }
    ASSERT_TRUE(RunFramesUntil(
        [&] {
            return std::all_of(loaders.begin(), loaders.end(),
                               [](const auto& l) { return l->IsCompleted(); });
        }));
    for (int i = 0; i < kLoads; ++i)
    {
        ASSERT_TRUE(loaders[i]->IsSuccess()) << i;
        EXPECT_EQ(std::string(loaders[i]->Bytes()->begin(), loaders[i]->Bytes()->end()),
                  "content " + std::to_string(i));
    }
    ASSERT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
}

TEST_F(AsyncLoadUtilsConcurrent, TeardownWhileReadsAreQueuedAndRunning)
{
    // Five workers held at blocked reads, and byte loaders queued behind them whose files would log an
    // error if they were read.
    std::vector<std::string> blocked;
    std::vector<std::shared_ptr<AsyncLoadUtils::Loader>> held;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        blocked.push_back(BlockingFile("held" + std::to_string(i)));
        held.push_back(AsyncLoadUtils::Load(blocked.back(), PathType::Persistent));
    }
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 0; }));
    int callbacks = 0;
    for (int i = 0; i < 20; ++i)
    {
        const std::string path = "queued/" + std::to_string(i);
        std::filesystem::create_symlink("/proc/self/mem", Packaged(path));
        BytesLoader::Load(path, LoadUtils::LoaderMode::Async,
                          [&](const std::shared_ptr<ILoader>&) { ++callbacks; });
    }
    ASSERT_EQ(AsyncLoadUtils::WaitingCount(), 20u);

    Platform::Scene::Main().Destroy(bridge->GetSceneObject());
    Frame();
    EXPECT_EQ(AppBridge::Instance(), nullptr);
    Platform::Engine::Reset();
    Log->Clear();
    for (const auto& file : blocked)
        ASSERT_TRUE(WaitFor([&] { return Feed(file, "x"); }));
    // The workers finish their current read, skip what nobody waits for, and stop.
    ASSERT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
    EXPECT_EQ(AsyncLoadUtils::WaitingCount(), 0u);
    // The five held reads ended with what their files were given; none of the queued files, which
    // could not be read without an error, was touched.
    for (const auto& request : held)
    {
        ASSERT_TRUE(request->IsCompleted.load(std::memory_order_acquire));
        ASSERT_NE(request->Bytes, nullptr);
        EXPECT_EQ(std::string(request->Bytes->begin(), request->Bytes->end()), "x");
    }
    EXPECT_EQ(Log->Count(), 0u);
    EXPECT_EQ(callbacks, 0);
}

TEST_F(AsyncLoadUtilsConcurrent, SyncRequestMeetingAnUnfinishedAsyncLoaderWaitsForIt)
{
    std::vector<std::string> blocked;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        blocked.push_back(BlockingFile("hold" + std::to_string(i)));
        AsyncLoadUtils::Load(blocked.back(), PathType::Persistent);
    }
    TestSupport::WriteText(Packaged("ui/late.bytes"), "late");
    auto async = BytesLoader::Load("ui/late.bytes", LoadUtils::LoaderMode::Async);
    int calls = 0;
    auto sync = BytesLoader::Load("UI/Late.bytes", LoadUtils::LoaderMode::Sync,
                                  [&](const std::shared_ptr<ILoader>&) { ++calls; });
    EXPECT_EQ(sync, async);
    EXPECT_FALSE(sync->IsCompleted());
    EXPECT_EQ(calls, 0);
    for (const auto& file : blocked)
        ASSERT_TRUE(WaitFor([&] { return Feed(file, "x"); }));
    ASSERT_TRUE(RunFramesUntil([&] { return sync->IsCompleted(); }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(sync->IsSuccess());
    EXPECT_EQ(std::string(sync->Bytes()->begin(), sync->Bytes()->end()), "late");
}

// The location test on the main thread saw regular files; before the worker read them, the
// names were swapped for a named pipe (whose opening would wait for a writer for ever) and for
// a device (which /dev/zero shows never ends; /dev/null stands for it here). The worker reads
// only a regular file, checked on the descriptor it reads.
TEST_F(AsyncLoadUtilsConcurrent, NamesSwappedForAPipeOrADeviceBeforeTheReadAreRefusedByTheWorker)
{
    std::vector<std::string> held;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        held.push_back(BlockingFile("busy" + std::to_string(i)));
        AsyncLoadUtils::Load(held.back(), PathType::Persistent);
    }
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 0; }));
    const std::string pipe = "swapped/pipe", device = "swapped/device";
    std::vector<std::shared_ptr<BytesLoader>> loaders;
    for (const auto& path : {pipe, device})
    {
        TestSupport::WriteText(Packaged(path), "a regular file");
        loaders.push_back(BytesLoader::Load(path, LoadUtils::LoaderMode::Async));
    }
    ASSERT_EQ(AsyncLoadUtils::WaitingCount(), 2u);
    std::filesystem::remove(Packaged(pipe));
    ASSERT_EQ(::mkfifo(Packaged(pipe).c_str(), 0600), 0);
    std::filesystem::remove(Packaged(device));
    std::filesystem::create_symlink("/dev/null", Packaged(device));
    for (const auto& file : held)
        ASSERT_TRUE(WaitFor([&] { return Feed(file, "x"); }));

    const bool completed =
        RunFramesUntil([&] { return loaders[0]->IsCompleted() && loaders[1]->IsCompleted(); });
    if (!completed)
    {
        // A worker waiting in the pipe's opening is let go, so that it does not outlive the test.
        const int writer = ::open(Packaged(pipe).c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    ASSERT_TRUE(completed);
    for (const auto& loader : loaders)
    {
        EXPECT_FALSE(loader->IsSuccess()) << loader->Url();
        EXPECT_TRUE(Log->ContainsSubstring(Platform::LogLevel::Error,
                                           Packaged(loader->Url()).string() + "': it is not a regular file"))
            << loader->Url();
    }

    // Direct callers are refused the same way.
    EXPECT_THROW(AsyncLoadUtils::ReadPersistentFile("/dev/null"), Platform::IoError);
    const Platform::FileDescriptor opened(::open(Packaged(pipe).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(opened);
    EXPECT_THROW(AsyncLoadUtils::ReadOpenedFile(opened, Packaged(pipe).string()), Platform::IoError);
}
