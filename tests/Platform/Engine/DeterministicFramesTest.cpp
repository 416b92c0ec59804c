#include "Support/CpuLoad.h"
#include "Support/EngineFixture.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Threading/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using TestSupport::CpuLoad;
using TestSupport::TaskHost;

namespace
{
// A pool task seen through the engine's asynchronous-operation interface, as a bundle
// request is.
class PoolOperation final : public AsyncOperation
{
public:
    explicit PoolOperation(std::shared_ptr<PoolTask> task) : m_Task(std::move(task)) {}
    bool IsDone() const override { return m_Task->IsCompleted(); }

private:
    std::shared_ptr<PoolTask> m_Task;
};

// Background work of a given length, in real time.
std::function<void()> WorkLasting(std::chrono::microseconds length)
{
    return [length]
    {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    };
}

// What a frame task sees of background work: the frame in which it queued each job and the
// frame in which it saw the job done, for the ways the code waits. Jobs of different
// lengths, the quickest first: a run on the real clock sees them done in frames that depend
// on the machine and its load.
struct Seen
{
    std::string how;
    std::int64_t queued;
    std::int64_t done;
    bool operator==(const Seen&) const = default;
};

FrameTask WaitOnBackgroundWork(std::vector<Seen>& seen)
{
    using std::chrono::microseconds;
    for (const microseconds length : {microseconds(0), microseconds(300), microseconds(3000)})
    {
        // Polled in the step that queued it and then once a frame (the file list, the byte
        // loader's reads).
        std::int64_t queued = Time::FrameCount();
        std::shared_ptr<PoolTask> task = ThreadPool::Shared().Run(WorkLasting(length));
        while (!task->IsCompleted())
            co_await NextFrame();
        seen.push_back({"polled", queued, Time::FrameCount()});

        // Awaited as an operation (bundle and asset requests).
        queued = Time::FrameCount();
        co_await std::make_shared<PoolOperation>(ThreadPool::Shared().Run(WorkLasting(length)));
        seen.push_back({"awaited", queued, Time::FrameCount()});

        // A job that queues the job whose end is polled (the byte loader's worker serving
        // its queue).
        queued = Time::FrameCount();
        auto inner = std::make_shared<std::atomic<bool>>(false);
        ThreadPool::Shared().Run(
            [inner, length]
            {
                ThreadPool::Shared().Run(
                    [inner, length]
                    {
                        WorkLasting(length)();
                        inner->store(true, std::memory_order_release);
                    });
            });
        while (!inner->load(std::memory_order_acquire))
            co_await NextFrame();
        seen.push_back({"chained", queued, Time::FrameCount()});

        // Polled at the end of a step that takes longer than the job (a slow frame, as under a
        // sanitizer): the job still ends after the frame, never during it.
        queued = Time::FrameCount();
        task = ThreadPool::Shared().Run(WorkLasting(length));
        WorkLasting(length + microseconds(5000))();
        while (!task->IsCompleted())
            co_await NextFrame();
        seen.push_back({"slow step", queued, Time::FrameCount()});
    }
}

class DeterministicFramesTest : public TestSupport::EngineFixture
{
protected:
    std::vector<Seen> RunScenario()
    {
        Engine::Reset();
        Engine::SetDeterministicFrames(true);
        std::vector<Seen> seen;
        auto host = SceneObject::Create("host")->AddComponent<TaskHost>();
        host->StartTask(WaitOnBackgroundWork(seen));
        for (int frame = 0; frame < 40 && seen.size() < 12; ++frame)
            Frame();
        Engine::Reset();
        return seen;
    }
};
} // namespace

TEST_F(DeterministicFramesTest, WorkAFrameWaitsOnIsSeenDoneInTheNextFrameWhateverTheLoad)
{
    // Every job is seen done exactly one frame after the frame that queued it.
    std::vector<Seen> expected;
    std::int64_t frame = 0;
    for (int round = 0; round < 3; ++round)
        for (const char* how : {"polled", "awaited", "chained", "slow step"})
        {
            expected.push_back({how, frame, frame + 1});
            ++frame;
        }
    struct Case
    {
        const char* name;
        std::optional<CpuLoad::Cores> load;
    };
    for (const Case& c : {Case{"idle machine", std::nullopt}, Case{"every core busy", CpuLoad::Cores::All},
                          Case{"one core shared with busy threads", CpuLoad::Cores::One}})
    {
        SCOPED_TRACE(c.name);
        std::optional<CpuLoad> load;
        if (c.load)
            load.emplace(*c.load);
        const std::vector<Seen> seen = RunScenario();
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
        {
            EXPECT_EQ(seen[i].how, expected[i].how) << i;
            EXPECT_EQ(seen[i].queued, expected[i].queued) << seen[i].how << " job " << i;
            EXPECT_EQ(seen[i].done, expected[i].done) << seen[i].how << " job " << i;
        }
    }
}

TEST_F(DeterministicFramesTest, WorkThatOutwaitsTheLimitEndsTheModeWithAnErrorInsteadOfHangingTheRun)
{
    Engine::SetDeterministicFrames(true, 0.02);
    std::atomic<bool> release{false};
    const auto blocked = ThreadPool::Shared().Run(
        [&release]
        {
            while (!release.load())
                std::this_thread::yield();
        });
    Frame(); // the frame waits for it first, and gives up
    EXPECT_FALSE(Engine::DeterministicFrames());
    EXPECT_TRUE(
        Log->ContainsSubstring(LogLevel::Error, "Engine: background work has not ended after 0.02 s"));
    EXPECT_EQ(Time::FrameCount(), 1);
    // No longer held: new work runs beside the frames again.
    std::atomic<bool> ran{false};
    ThreadPool::Shared().Run([&ran] { ran = true; })->Wait();
    EXPECT_TRUE(ran.load());
    release = true;
    blocked->Wait();
}

TEST_F(DeterministicFramesTest, ResetLetsTheLastFramesWorkEndAndTurnsTheModeOff)
{
    Engine::SetDeterministicFrames(true);
    std::atomic<bool> ran{false};
    const auto task = ThreadPool::Shared().Run(WorkLasting(std::chrono::milliseconds(2)));
    const auto flag = ThreadPool::Shared().Run([&ran] { ran = true; });
    EXPECT_FALSE(ran.load()); // held until the next frame or the reset
    Engine::Reset();
    EXPECT_TRUE(task->IsCompleted());
    EXPECT_TRUE(flag->IsCompleted());
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(Engine::DeterministicFrames());
    EXPECT_THROW(Engine::SetDeterministicFrames(true, -1), ArgumentOutOfRangeError);
}
