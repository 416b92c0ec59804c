// The background reader's queue and worker rules, with reads that block until the test lets
// them go: named pipes, whose opening for reading waits for a writer; the read then gives what
// the test wrote into the pipe.
#include "ResourceFixture.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Loader/BytesLoader.h"

#include <csignal>
#include <fcntl.h>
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
    AsyncLoadUtilsConcurrent() { std::signal(SIGPIPE, SIG_IGN); }
    ~AsyncLoadUtilsConcurrent() override
    {
        // Whatever a test left blocked is let go, so no worker outlives it.
        for (const auto& pipe : m_Pipes)
            Feed(pipe, "");
        WaitFor([] { return !AsyncLoadUtils::IsLoading(); });
    }

    /// A named pipe whose read blocks until Feed.
    std::string BlockingFile(const std::string& name)
    {
        const auto path = (dir.Path() / name).string();
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        m_Pipes.push_back(path);
        return path;
    }

    /// Writes `text` to the pipe once a worker has opened it for reading; false if none has.
    static bool Feed(const std::string& pipe, const std::string& text)
    {
        const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        // The reader may have given up on the pipe already (see above): the write may fail.
        [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
        ::close(fd);
        return true;
    }

private:
    std::vector<std::string> m_Pipes;
};
} // namespace

TEST_F(AsyncLoadUtilsConcurrent, SixLoadsInOneFrameRunOnFiveWorkersAndTheSixthWaits)
{
    std::vector<std::string> pipes;
    std::vector<std::shared_ptr<AsyncLoadUtils::Loader>> requests;
    for (int i = 0; i < 6; ++i)
    {
        pipes.push_back(BlockingFile("pipe" + std::to_string(i)));
        requests.push_back(AsyncLoadUtils::Load(pipes.back(), PathType::Persistent));
    }
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), AsyncLoadUtils::m_MaxLoadTaskCount);
    EXPECT_TRUE(AsyncLoadUtils::IsLoading());
    // Each worker takes the head of the queue: the first five are being read, the sixth waits.
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 1; }));
    EXPECT_FALSE(Feed(pipes[5], "never")); // nobody reads the sixth yet

    ASSERT_TRUE(WaitFor([&] { return Feed(pipes[2], "two"); }));
    ASSERT_TRUE(WaitFor([&] { return requests[2]->IsCompleted.load(std::memory_order_acquire); }));
    for (int i : {0, 1, 3, 4, 5})
        EXPECT_FALSE(requests[i]->IsCompleted.load(std::memory_order_acquire)) << i;
    // The freed worker goes on with the waiting request instead of ending.
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 0; }));
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), 5);

    for (int i : {0, 1, 3, 4, 5})
        ASSERT_TRUE(WaitFor([&] { return Feed(pipes[i], "body" + std::to_string(i)); })) << i;
    for (int i : {0, 1, 3, 4, 5})
        ASSERT_TRUE(WaitFor([&] { return requests[i]->IsCompleted.load(std::memory_order_acquire); })) << i;
    ASSERT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
    EXPECT_EQ(AsyncLoadUtils::CurrentLoadTaskCount(), 0);
}

TEST_F(AsyncLoadUtilsConcurrent, AbandonedRequestIsSkippedByTheWorker)
{
    std::vector<std::string> pipes;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        pipes.push_back(BlockingFile("busy" + std::to_string(i)));
        AsyncLoadUtils::Load(pipes.back(), PathType::Persistent);
    }
    TestSupport::WriteText(dir.Path() / "plain", "content");
    auto request = AsyncLoadUtils::Load((dir.Path() / "plain").string(), PathType::Persistent);
    ASSERT_TRUE(WaitFor([] { return AsyncLoadUtils::WaitingCount() == 1; }));
    request->IsAbandoned.store(true, std::memory_order_release);
    for (const auto& pipe : pipes)
        ASSERT_TRUE(WaitFor([&] { return Feed(pipe, "x"); }));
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
    // Five workers held on pipes, and byte loaders queued behind them whose files would log an
    // error if they were read.
    std::vector<std::string> pipes;
    std::vector<std::shared_ptr<AsyncLoadUtils::Loader>> held;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        pipes.push_back(BlockingFile("held" + std::to_string(i)));
        held.push_back(AsyncLoadUtils::Load(pipes.back(), PathType::Persistent));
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
    for (const auto& pipe : pipes)
        ASSERT_TRUE(WaitFor([&] { return Feed(pipe, "x"); }));
    // The workers finish their current read, skip what nobody waits for, and stop.
    ASSERT_TRUE(WaitFor([] { return !AsyncLoadUtils::IsLoading(); }));
    EXPECT_EQ(AsyncLoadUtils::WaitingCount(), 0u);
    // The five held reads ended with what their pipes gave; none of the queued files, which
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
    std::vector<std::string> pipes;
    for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
    {
        pipes.push_back(BlockingFile("hold" + std::to_string(i)));
        AsyncLoadUtils::Load(pipes.back(), PathType::Persistent);
    }
    TestSupport::WriteText(Packaged("ui/late.bytes"), "late");
    auto async = BytesLoader::Load("ui/late.bytes", LoadUtils::LoaderMode::Async);
    int calls = 0;
    auto sync = BytesLoader::Load("UI/Late.bytes", LoadUtils::LoaderMode::Sync,
                                  [&](const std::shared_ptr<ILoader>&) { ++calls; });
    EXPECT_EQ(sync, async);
    EXPECT_FALSE(sync->IsCompleted());
    EXPECT_EQ(calls, 0);
    for (const auto& pipe : pipes)
        ASSERT_TRUE(WaitFor([&] { return Feed(pipe, "x"); }));
    ASSERT_TRUE(RunFramesUntil([&] { return sync->IsCompleted(); }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(sync->IsSuccess());
    EXPECT_EQ(std::string(sync->Bytes()->begin(), sync->Bytes()->end()), "late");
}
