#include "AppBridge/AppBridge.h"

#include "Platform/Threading/ManagedThread.h"
#include "Support/EngineFixture.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Platform;

namespace
{
class DispatcherTest : public TestSupport::EngineFixture
{
protected:
    std::shared_ptr<AppBridge> bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    std::vector<std::string> trace;

};

} // namespace

TEST_F(DispatcherTest, ActionsRunInQueueOrderInsideTheNextDrain)
{
    bridge->Enqueue([&] { trace.push_back("A"); });
    bridge->Enqueue([&] { trace.push_back("B"); });
    bridge->Enqueue(0.0f, [&] { trace.push_back("C"); });
    EXPECT_TRUE(trace.empty()); // never at once, even on the main thread
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("A", "B", "C"));
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("A", "B", "C"));
}

TEST_F(DispatcherTest, AnEntryQueuedDuringTheDrainRunsInTheSameDrain)
{
    bridge->Enqueue([&] {
        trace.push_back("outer " + std::to_string(Time::FrameCount()));
        bridge->Enqueue([&] { trace.push_back("inner " + std::to_string(Time::FrameCount())); });
    });
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("outer 1", "inner 1"));
}

TEST_F(DispatcherTest, DelayAboveOneMillisecondWaitsOutsideTheDrain)
{
    // 0.001 runs inside the drain; 0.5 runs half a second later, in the task phase.
    std::int64_t drainFrame = -1;
    bridge->Enqueue(0.001f, [&] { trace.push_back("0.001"); });
    bridge->Enqueue(0.5f, [&] { trace.push_back("0.5 at " + std::to_string(Time::GameTime()).substr(0, 3)); });
    bridge->Enqueue([&] { drainFrame = Time::FrameCount(); });
    Frame(0.1);
    EXPECT_THAT(trace, testing::ElementsAre("0.001"));
    EXPECT_EQ(drainFrame, 1);
    Engine::StepSeconds(0.3, 0.1);
    EXPECT_EQ(trace.size(), 1u);
    Engine::StepSeconds(0.3, 0.1);
    EXPECT_THAT(trace, testing::ElementsAre("0.001", "0.5 at 0.6")); // queued in the drain at 0.1
}

TEST_F(DispatcherTest, LaterShortDelayCanRunBeforeEarlierLongDelay)
{
    bridge->Enqueue(0.5f, [&] { trace.push_back("long"); });
    bridge->Enqueue(0.2f, [&] { trace.push_back("short"); });
    Engine::StepSeconds(1.0, 0.1);
    EXPECT_THAT(trace, testing::ElementsAre("short", "long"));
}

TEST_F(DispatcherTest, AFaultingActionEndsOnlyItsWrapper)
{
    bridge->Enqueue([&] { trace.push_back("A"); });
    bridge->Enqueue([] { throw IoError("action failed"); });
    bridge->Enqueue(std::function<void()>{}); // a null action faults when its entry runs
    bridge->Enqueue([&] { trace.push_back("B"); });
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("A", "B"));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "IoError: action failed"));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "NullReferenceError"));
}

TEST_F(DispatcherTest, ANullTaskStopsTheDrainUntilTheNextFrame)
{
    bridge->Enqueue([&] { trace.push_back("first " + std::to_string(Time::FrameCount())); });
    bridge->Enqueue(FrameTask{});
    bridge->Enqueue([&] { trace.push_back("second " + std::to_string(Time::FrameCount())); });
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("first 1"));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "NullReferenceError"));
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("first 1", "second 2"));
}

TEST_F(DispatcherTest, EntriesStillQueuedAtDestructionNeverRun)
{
    bridge->Enqueue([&] { trace.push_back("never"); });
    bridge->Enqueue(0.0f, [&] { trace.push_back("never either"); });
    DestroyImmediate(bridge->GetSceneObject());
    Frame();
    Frame();
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(AppBridge::Instance(), nullptr);
}

TEST_F(DispatcherTest, DelayedActionPendingAtDestructionEndsWithTheBridge)
{
    bridge->Enqueue(0.5f, [&] { trace.push_back("never"); });
    Frame(); // the wrapper has started and waits on its delay
    DestroyImmediate(bridge->GetSceneObject());
    Engine::StepSeconds(1.0, 0.1);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

TEST_F(DispatcherTest, QueuedFrameTaskStartsInTheDrain)
{
    bridge->Enqueue([](std::vector<std::string>& t) -> FrameTask {
        t.push_back("step 1 frame " + std::to_string(Time::FrameCount()));
        co_await NextFrame();
        t.push_back("step 2 frame " + std::to_string(Time::FrameCount()));
    }(trace));
    Frame();
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("step 1 frame 1", "step 2 frame 2"));
}

class DispatcherConcurrentTest : public DispatcherTest
{
};

TEST_F(DispatcherConcurrentTest, WorkerEnqueuesRunOnTheMainThreadWithNothingLost)
{
    const std::int32_t mainThread = ManagedThread::CurrentId();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::atomic<int> ran{0};
    std::atomic<int> offMain{0};
    std::vector<std::vector<int>> perThreadOrder(kThreads);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
    {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                bridge->Enqueue([&, t, i] {
                    if (ManagedThread::CurrentId() != mainThread)
                        ++offMain;
                    perThreadOrder[t].push_back(i);
                    ++ran;
                });
        });
    }
    // The main thread keeps draining while the producers run.
    while (ran.load() < kThreads * kPerThread)
    {
        Frame();
        std::this_thread::yield();
    }
    for (auto& p : producers)
        p.join();
    Frame();
    EXPECT_EQ(ran.load(), kThreads * kPerThread);
    EXPECT_EQ(offMain.load(), 0);
    for (const auto& order : perThreadOrder)
    {
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kPerThread));
        EXPECT_TRUE(std::is_sorted(order.begin(), order.end())); // each producer's order kept
    }
}
