#include "Support/EngineFixture.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <limits>
#include <memory>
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
    bridge->Enqueue(
        [&]
        {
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
    bridge->Enqueue(0.5f,
                    [&] { trace.push_back("0.5 at " + std::to_string(Time::GameTime()).substr(0, 3)); });
    bridge->Enqueue([&] { drainFrame = Time::FrameCount(); });
    Frame(0.1);
    EXPECT_THAT(trace, testing::ElementsAre("0.001"));
    EXPECT_EQ(drainFrame, 1);
    Engine::StepSeconds(0.3, 0.1);
    EXPECT_EQ(trace.size(), 1u);
    Engine::StepSeconds(0.3, 0.1);
    EXPECT_THAT(trace, testing::ElementsAre("0.001", "0.5 at 0.6")); // queued in the drain at 0.1
}

TEST_F(DispatcherTest, OnlyDelaysAboveOneMillisecondWait)
{
    // Frames of 1/1024 s are exact in binary, so each delay's first due frame is known.
    struct Case
    {
        const char* name;
        float delay;
        int runsInFrame; // frame 1 holds the drain
    };
    const Case cases[] = {
        {"0.001", 0.001f, 1},
        {"zero", 0.0f, 1},
        {"negative", -1.0f, 1},
        {"minus infinity", -std::numeric_limits<float>::infinity(), 1},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 1},
        {"0.002", 0.002f, 1 + 3}, // due 3/1024 s after the drain
        {"0.05", 0.05f, 1 + 52},  // 51.2/1024
        {"0.1", 0.1f, 1 + 103},   // 102.4/1024
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Engine::Reset();
        auto host = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        std::int64_t ranInFrame = -1;
        bool insideDrain = false;
        bool draining = false;
        host->Enqueue([&] { draining = true; });
        host->Enqueue(c.delay,
                      [&]
                      {
                          ranInFrame = Time::FrameCount();
                          insideDrain = draining;
                      });
        host->Enqueue([&] { draining = false; });
        for (int frame = 0; frame < 120 && ranInFrame < 0; ++frame)
            Frame(1.0 / 1024);
        EXPECT_EQ(ranInFrame, c.runsInFrame);
        EXPECT_EQ(insideDrain, c.runsInFrame == 1);
    }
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
    // The entries behind the null task, actions and tasks, go back ahead of those queued
    // meanwhile, by a running entry or after the drain.
    const auto task = [](std::vector<std::string>& t, std::string name) -> FrameTask
    {
        t.push_back(name + " " + std::to_string(Time::FrameCount()));
        co_return;
    };
    bridge->Enqueue(
        [&]
        {
            trace.push_back("first " + std::to_string(Time::FrameCount()));
            bridge->Enqueue([&]
                            { trace.push_back("queued by first " + std::to_string(Time::FrameCount())); });
            bridge->Enqueue(task(trace, "task queued by first"));
        });
    bridge->Enqueue(FrameTask{});
    bridge->Enqueue(task(trace, "task behind"));
    bridge->Enqueue([&] { trace.push_back("second " + std::to_string(Time::FrameCount())); });
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("first 1"));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "NullReferenceError"));
    bridge->Enqueue([&] { trace.push_back("queued after " + std::to_string(Time::FrameCount())); });
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("first 1", "task behind 2", "second 2", "queued by first 2",
                                            "task queued by first 2", "queued after 2"));
}

TEST_F(DispatcherTest, AnActionIsHeldUntilItsWrapperEndsOneFrameLater)
{
    // What an undelayed action captured is released when its wrapper task ends, one frame
    // after it ran; a faulting action's wrapper ends at once.
    auto held = std::make_shared<int>(0);
    auto heldByFault = std::make_shared<int>(0);
    bridge->Enqueue([held] { ++*held; });
    bridge->Enqueue([heldByFault] { throw IoError("failed"); });
    Frame();
    EXPECT_EQ(*held, 1);
    EXPECT_EQ(held.use_count(), 2);
    EXPECT_EQ(heldByFault.use_count(), 1);
    Frame();
    EXPECT_EQ(held.use_count(), 1);
    // Ended with the bridge as well, when it goes before the next frame.
    bridge->Enqueue([held] {});
    Frame();
    EXPECT_EQ(held.use_count(), 2);
    DestroyImmediate(bridge->GetSceneObject());
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(DispatcherTest, ADelayedActionIsHeldUntilItsWrapperEndsOneFrameAfterItRan)
{
    auto held = std::make_shared<int>(0);
    bridge->Enqueue(0.25f, [held] { ++*held; });
    for (int frame = 0; frame < 10 && *held == 0; ++frame)
        Frame(0.1);
    ASSERT_EQ(*held, 1);
    EXPECT_EQ(held.use_count(), 2); // its wrapper waits one more frame
    Frame(0.1);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

TEST_F(DispatcherTest, EntriesStillQueuedAtDestructionNeverRunAndAreReleased)
{
    auto held = std::make_shared<int>(0);
    bridge->Enqueue([&, held] { trace.push_back("never"); });
    bridge->Enqueue(0.5f, [&, held] { trace.push_back("never either"); });
    bridge->Enqueue(
        [](std::vector<std::string>& t, std::shared_ptr<int>) -> FrameTask
        {
            t.push_back("no task either");
            co_return;
        }(trace, held));
    DestroyImmediate(bridge->GetSceneObject());
    EXPECT_EQ(held.use_count(), 1);
    Frame();
    Frame();
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(AppBridge::Instance(), nullptr);
}

TEST_F(DispatcherTest, DestroyingTheBridgeInsideAnEntryDropsTheEntriesBehindIt)
{
    // Actions, delayed actions and tasks behind the entry that destroys the bridge never run,
    // are released at once and nothing is logged for them; one queued later is dropped too.
    auto held = std::make_shared<int>(0);
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kind);
        Engine::Reset();
        trace.clear();
        bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        bridge->Enqueue(
            [&]
            {
                trace.push_back("destroys");
                DestroyImmediate(bridge->GetSceneObject());
                bridge->Enqueue([&, held] { trace.push_back("queued after destruction"); });
            });
        if (kind == 0)
            bridge->Enqueue([&, held] { trace.push_back("action behind"); });
        else if (kind == 1)
            bridge->Enqueue(0.5f, [&, held] { trace.push_back("delayed behind"); });
        else
            bridge->Enqueue(
                [](std::vector<std::string>& t, std::shared_ptr<int>) -> FrameTask
                {
                    t.push_back("task behind");
                    co_return;
                }(trace, held));
        Frame();
        EXPECT_EQ(held.use_count(), 1);
        Engine::StepSeconds(1.0, 0.1);
        EXPECT_THAT(trace, testing::ElementsAre("destroys"));
        EXPECT_THAT(Log->Texts(LogLevel::Error), testing::IsEmpty());
        EXPECT_THAT(Log->Texts(LogLevel::Warning), testing::IsEmpty());
    }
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

// The restart and the exit asked for on the bridge in the slot: the log line at once, the
// task in the next drain, the relaunch or the end one second of game time later (the bridge
// goes before that here, and its task with it).
TEST_F(DispatcherTest, RebootAndKillSelfOnInstanceStartTheirTasksInTheNextDrain)
{
    for (const bool reboot : {true, false})
    {
        SCOPED_TRACE(reboot ? "Reboot" : "KillSelf");
        Log->Clear();
        const char* asked = reboot ? "AppBridge.Reboot 重启应用" : "AppBridge.KillSelf 杀死应用";
        const char* started = reboot ? "AppBridge.CoReboot 重启应用" : "AppBridge.CoKillSelf 杀死应用";
        std::thread(
            [&] { EXPECT_TRUE(reboot ? AppBridge::RebootOnInstance() : AppBridge::KillSelfOnInstance()); })
            .join();
        EXPECT_EQ(Log->Texts(LogLevel::Info), std::vector<std::string>{asked});
        EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
        Frame();
        EXPECT_EQ(Log->Texts(LogLevel::Info), (std::vector<std::string>{asked, started}));
        Frame();                                            // the entry's own wrapper has ended now
        EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 1u); // waiting out its second
        DestroyImmediate(bridge->GetSceneObject());
        EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
        EXPECT_FALSE(reboot ? AppBridge::RebootOnInstance() : AppBridge::KillSelfOnInstance());
        bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    }
}

TEST_F(DispatcherTest, QueuedFrameTaskStartsInTheDrain)
{
    bridge->Enqueue(
        [](std::vector<std::string>& t) -> FrameTask
        {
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
        producers.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kPerThread; ++i)
                    bridge->Enqueue(
                        [&, t, i]
                        {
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

TEST_F(DispatcherConcurrentTest, QueueingOnTheInstanceIsSafeWhileTheBridgeIsDestroyed)
{
    // A producer like a Java callback thread queues onto whatever bridge holds Instance while
    // the main thread destroys and frees bridges and wakes new ones: every accepted entry
    // runs on the main thread or is dropped, and everything queued is released.
    const std::int32_t mainThread = ManagedThread::CurrentId();
    auto held = std::make_shared<int>(0);
    std::atomic<bool> stop{false};
    std::atomic<int> offMain{0};
    std::atomic<int> accepted{0}, refused{0};
    // Paced, as the asker below: a drain runs what is queued while it drains, so a producer
    // that queues faster than the main thread runs its entries (under a sanitizer, on two
    // cores) would keep the main thread in one drain for good.
    std::thread producer(
        [&]
        {
            while (!stop)
            {
                const bool queued = AppBridge::EnqueueOnInstance(
                    [&offMain, mainThread, held]
                    {
                        if (ManagedThread::CurrentId() != mainThread)
                            ++offMain;
                    });
                ++(queued ? accepted : refused);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    // Each phase waits (boundedly) for the producer to have queued onto a live bridge, or to
    // have found none, so that both sides of every destruction are met.
    const auto waitForMore = [](const std::atomic<int>& count)
    {
        const int start = count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (count == start && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    for (int round = 0; round < 200; ++round)
    {
        waitForMore(accepted);
        Frame();
        DestroyImmediate(bridge->GetSceneObject());
        bridge.reset();
        Frame(); // the scene lets go of the bridge: it is freed here
        waitForMore(refused);
        bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    }
    stop = true;
    producer.join();
    DestroyImmediate(bridge->GetSceneObject());
    Frame();
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_GT(accepted.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(DispatcherConcurrentTest, RebootAndKillSelfOnTheInstanceAreSafeWhileTheBridgeIsDestroyed)
{
    // A thread asks for a restart or an exit while the main thread destroys and frees bridges
    // and wakes new ones (each gone long before its requests' second is out).
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0}, refused{0};
    std::thread asker(
        [&]
        {
            // Paced: a drain runs what is queued while it drains, so an asker without a pause
            // would keep the main thread in one drain.
            for (int i = 0; !stop; ++i)
            {
                ++((i % 2 ? AppBridge::RebootOnInstance() : AppBridge::KillSelfOnInstance()) ? accepted
                                                                                             : refused);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    const auto waitForMore = [](const std::atomic<int>& count)
    {
        const int start = count;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (count == start && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };
    for (int round = 0; round < 100; ++round)
    {
        waitForMore(accepted);
        Frame();
        DestroyImmediate(bridge->GetSceneObject());
        bridge.reset();
        Frame();
        waitForMore(refused);
        bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    }
    stop = true;
    asker.join();
    DestroyImmediate(bridge->GetSceneObject());
    Frame();
    EXPECT_GT(accepted.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}
