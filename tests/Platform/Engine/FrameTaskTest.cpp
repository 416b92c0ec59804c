#include "appbridge/Platform/Engine/FrameTask.h"

#include "Support/EngineFixture.h"

#include <atomic>
#include <gmock/gmock.h>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using TestSupport::TaskHost;

namespace
{
class FrameTaskTest : public TestSupport::EngineFixture
{
protected:
    // Held by the test as well as by its scene object, so a test can destroy the object and still
    // call the host to see it refuse new work.
    std::shared_ptr<TaskHost> host = SceneObject::Create("host")->AddComponent<TaskHost>();
    std::vector<std::string> trace;
};

// Counts live coroutine frames so tests can prove that ended tasks are freed.
struct LiveCounter
{
    // Shared by the whole process: a frame leaked by one test would spoil the comparisons with 0
    // in the next.
    static inline int live = 0;
    LiveCounter() { ++live; }
    // A by-value coroutine parameter is copied into the frame, and that copy is destroyed with it.
    // Were copies not counted, live would drop below the true number. Declaring this constructor
    // also suppresses the implicit move, so moves are counted here too.
    LiveCounter(const LiveCounter&) { ++live; }
    ~LiveCounter() { --live; }
};

class TestOperation : public AsyncOperation
{
public:
    bool IsDone() const override { return done; }
    // Set by hand between frames, standing in for work that ends on its own.
    std::atomic<bool> done{false};
};
} // namespace

TEST_F(FrameTaskTest, FirstStepRunsInsideStartThenOneStepPerFrame)
{
    auto task = [](std::vector<std::string>& t) -> FrameTask
    {
        t.push_back("step1");
        co_await NextFrame();
        t.push_back("step2");
        co_await NextFrame();
        t.push_back("step3");
    };
    TaskHandle handle = host->StartTask(task(trace));
    EXPECT_THAT(trace, testing::ElementsAre("step1"));
    EXPECT_TRUE(handle.IsRunning());
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("step1", "step2"));
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("step1", "step2", "step3"));
    // A task that reaches its end is dropped in that same frame: two waits need two frames, not a
    // third to clean up.
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

TEST_F(FrameTaskTest, TaskStartedDuringUpdateWaitsForTheNextFrame)
{
    struct Starter : Behaviour
    {
        std::vector<std::string>* trace = nullptr;
        // Update runs every frame, so without this flag the second Frame would start another task
        // and add "first:2".
        bool started = false;
        void Update() override
        {
            if (started)
                return;
            started = true;
            // The lambda is a temporary that is gone at the end of this statement, while its
            // coroutine is still suspended. A capture would dangle after the first wait, so the
            // trace goes in as a parameter, which the coroutine frame keeps.
            StartTask(
                [](std::vector<std::string>& t) -> FrameTask
                {
                    t.push_back("first:" + std::to_string(Time::FrameCount()));
                    co_await NextFrame();
                    t.push_back("second:" + std::to_string(Time::FrameCount()));
                }(*trace));
        }
    };
    auto starter = SceneObject::Create("starter")->AddComponent<Starter>();
    starter->trace = &trace;
    Frame();
    Frame();
    // Had the new task been resumed in the frame whose Update started it, the second entry would
    // read "second:1".
    EXPECT_THAT(trace, testing::ElementsAre("first:1", "second:2"));
}

TEST_F(FrameTaskTest, NestedTaskStartsAtOnceAndTheWaiterGoesOnInTheSameFrame)
{
    auto inner = [](std::vector<std::string>& t) -> FrameTask
    {
        t.push_back("inner start " + std::to_string(Time::FrameCount()));
        co_await NextFrame();
        t.push_back("inner end " + std::to_string(Time::FrameCount()));
    };
    // The coroutine frame keeps only a reference to the closure, not the captures themselves, so
    // this lambda and inner must both outlive the last Frame call.
    auto outer = [&](std::vector<std::string>& t) -> FrameTask
    {
        t.push_back("outer start");
        co_await inner(t);
        t.push_back("outer after " + std::to_string(Time::FrameCount()));
    };
    host->StartTask(outer(trace));
    EXPECT_THAT(trace, testing::ElementsAre("outer start", "inner start 0"));
    Frame();
    // Both last entries carry frame 1: when the nested task ends, its waiter resumes in that frame
    // and not one later.
    EXPECT_THAT(trace, testing::ElementsAre("outer start", "inner start 0", "inner end 1", "outer after 1"));
}

TEST_F(FrameTaskTest, AwaitingTasksThatEndInTheirFirstStepKeepsTheStackFlat)
{
    // 100,000 nested tasks that end at once, awaited in one step; the waiter goes on after
    // each without the two calling into each other, also in builds without tail calls. A
    // fault in the first step still reaches the waiter, and a nested task that waits a frame
    // in the middle of the loop hands back to it from the scheduler.
    constexpr int kAwaits = 100000;
    auto endsAtOnce = [](int& count, bool fail) -> FrameTask
    {
        // Counted before the throw, so failing tasks are part of the totals below.
        ++count;
        if (fail)
            throw IoError("first step failed");
        // The only coroutine keyword in the body; without it the lambda would be an ordinary
        // function that returns no FrameTask.
        co_return;
    };
    auto waitsAFrame = [](int& count) -> FrameTask
    {
        co_await NextFrame();
        ++count;
    };
    auto waiter = [&](int& count, int& caught) -> FrameTask
    {
        for (int i = 0; i < kAwaits; ++i)
        {
            try
            {
                // Fails for i = 999, 1999, up to 99999, which makes 100000 / 1000 = 100 caught
                // faults.
                co_await endsAtOnce(count, i % 1000 == 999);
            }
            catch (const IoError&)
            {
                ++caught;
            }
            if (i == kAwaits / 2)
                co_await waitsAFrame(count);
        }
        trace.push_back("done at frame " + std::to_string(Time::FrameCount()));
    };
    int count = 0, caught = 0;
    host->StartTask(waiter(count, caught));
    // The loop suspends in the round i = 50000, after the tasks for i = 0 to 50000 have each
    // counted: 50001. The frame-long task has not counted yet.
    EXPECT_EQ(count, kAwaits / 2 + 1);
    Frame();
    // All 100000 short tasks plus the one that waited a frame.
    EXPECT_EQ(count, kAwaits + 1);
    EXPECT_EQ(caught, kAwaits / 1000);
    EXPECT_THAT(trace, testing::ElementsAre("done at frame 1"));
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

TEST_F(FrameTaskTest, DelayResumesOnceScaledGameTimeHasPassed)
{
    auto task = [](std::vector<std::string>& t) -> FrameTask
    {
        co_await WaitForSeconds(0.5f);
        // to_string writes six decimals, such as 0.500000; four characters keep "0.50".
        t.push_back("at " + std::to_string(Time::GameTime()).substr(0, 4));
    };
    host->StartTask(task(trace));
    // Four frames of 0.1 bring game time to 0.4, still short of 0.5; the single frame that follows
    // reaches it.
    Engine::StepSeconds(0.4, 0.1);
    EXPECT_TRUE(trace.empty());
    Frame(0.1);
    EXPECT_THAT(trace, testing::ElementsAre("at 0.50"));

    // Time scale 0.5: a 1-second delay needs 2 seconds of unscaled time.
    trace.clear();
    Time::SetTimeScale(0.5f);
    host->StartTask(
        [](std::vector<std::string>& t) -> FrameTask
        {
            co_await WaitForSeconds(1.0f);
            t.push_back("done");
        }(trace));
    // 1.9 unscaled seconds make 0.95 of game time, short of 1. The last 0.1 adds the missing 0.05.
    Engine::StepSeconds(1.9, 0.1);
    EXPECT_TRUE(trace.empty());
    Engine::StepSeconds(0.1, 0.1);
    EXPECT_THAT(trace, testing::ElementsAre("done"));
}

TEST_F(FrameTaskTest, ZeroOrNegativeDelayWaitsForTheNextFrame)
{
    for (float delay : {0.0f, -1.0f})
    {
        trace.clear();
        host->StartTask(
            [](std::vector<std::string>& t, float d) -> FrameTask
            {
                co_await WaitForSeconds(d);
                t.push_back("resumed");
            }(trace, delay));
        // Still empty: a delay that is already due suspends the task all the same, so it cannot
        // resume inside StartTask.
        EXPECT_TRUE(trace.empty()) << delay;
        Frame();
        EXPECT_THAT(trace, testing::ElementsAre("resumed")) << delay;
    }
}

TEST_F(FrameTaskTest, DelaysResumeInDueOrder)
{
    // The name is taken by value because it is used after the wait. A reference to the caller's
    // temporary string would be dangling by then.
    auto task = [](std::vector<std::string>& t, float d, std::string name) -> FrameTask
    {
        co_await WaitForSeconds(d);
        t.push_back(name);
    };
    // Started as c, a, b so that start order differs from due order. Steps of 0.05 put the three
    // due times in different frames.
    host->StartTask(task(trace, 0.3f, "c"));
    host->StartTask(task(trace, 0.1f, "a"));
    host->StartTask(task(trace, 0.2f, "b"));
    Engine::StepSeconds(1.0, 0.05);
    EXPECT_THAT(trace, testing::ElementsAre("a", "b", "c"));
}

namespace
{
// The target of the delayed calls below: a named entry of the trace.
struct CallTarget
{
    std::vector<std::string>* Trace;
    std::string Name;
};
void AppendName(const std::shared_ptr<void>& target)
{
    // A shared_ptr<void> carries no type to check, so this cast holds only while every target
    // passed along with AppendName is made as a CallTarget.
    auto& named = *static_cast<CallTarget*>(target.get());
    named.Trace->push_back(named.Name);
}
} // namespace

TEST_F(FrameTaskTest, DelayedCallRunsInTheFrameAndOrderOfTheTaskItStandsFor)
{
    auto task = [](std::vector<std::string>& t, float d, std::string name) -> FrameTask
    {
        co_await WaitForSeconds(d);
        t.push_back(name);
    };
    // The caller must keep the returned pointer. The scheduler does not own the target, so
    // dropping the result would let the call lapse before it is due.
    auto call = [&](float d, std::string name)
    {
        auto target = std::make_shared<CallTarget>(CallTarget{&trace, std::move(name)});
        TaskScheduler::Main().StartDelayedCall(*host, d, &AppendName, target);
        return target;
    };
    Time::SetTimeScale(0.5f); // scaled game time, as the tasks count it
    host->StartTask(task(trace, 0.3f, "task 0.3"));
    const auto a = call(0.3f, "call 0.3"); // same due time: after the task started first
    host->StartTask(task(trace, 0.3f, "task 0.3 after"));
    const auto b = call(0.1f, "call 0.1");
    auto gone = call(0.05f, "never"); // its target is let go before it is due
    const std::weak_ptr<CallTarget> goneWeak = gone;
    const auto c = call(0.2f, "call 0.2");
    // Two tasks and four calls: the scheduler counts both kinds alike, and a pending call whose
    // target may later vanish counts too.
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 6u);
    gone.reset();
    EXPECT_TRUE(goneWeak.expired()); // the scheduler holds no strong reference
    Engine::StepSeconds(0.38, 0.02); // game time 0.19: only the 0.1 call is due
    EXPECT_THAT(trace, testing::ElementsAre("call 0.1"));
    // Brings game time to 1.0 * 0.5 = 0.5, past the last due time of 0.3.
    Engine::StepSeconds(0.62, 0.02);
    // The three entries due at 0.3 come in the order they were started, tasks and calls mixed.
    // "never" is missing although its due time of 0.05 has passed.
    EXPECT_THAT(trace,
                testing::ElementsAre("call 0.1", "call 0.2", "task 0.3", "call 0.3", "task 0.3 after"));
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

TEST_F(FrameTaskTest, DelayedCallEndsWithItsHostAndReportsAFault)
{
    auto target = std::make_shared<CallTarget>(CallTarget{&trace, "late"});
    TaskHandle handle = TaskScheduler::Main().StartDelayedCall(*host, 1.0f, &AppendName, target);
    EXPECT_TRUE(handle.IsRunning());
    handle.Stop();
    EXPECT_FALSE(handle.IsRunning());
    // Due at 1.0, but the host is destroyed after 0.6 seconds, so this call must never reach the
    // trace.
    TaskScheduler::Main().StartDelayedCall(*host, 1.0f, &AppendName, target);
    TaskScheduler::Main().StartDelayedCall(
        *host, 0.5f, [](const std::shared_ptr<void>&) { throw FormatError("broken call"); }, target);
    // Passes 0.5, where the throwing call is due. Its fault goes to the log and does not come out
    // of StepSeconds.
    Engine::StepSeconds(0.6, 0.1);
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                testing::ElementsAre(testing::HasSubstr("FormatError: broken call")));
    // Takes effect at the end of the next frame, at 0.7 seconds, which is still before the
    // remaining call is due at 1.0.
    Destroy(host->GetSceneObject());
    Engine::StepSeconds(1.0, 0.1);
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
    // A destroyed host refuses new calls at once, by an exception to the caller, instead of
    // accepting a call that could not run.
    EXPECT_THROW(TaskScheduler::Main().StartDelayedCall(*host, 1.0f, &AppendName, target),
                 InvalidOperationError);
}

// Delays stopped before they are due (as the loaders' automatic releases are, thousands at once,
// when every loader is disposed) do not pile up in the timer heap while game time stands still,
// and the delays still waiting resume in their order all the same.
TEST_F(FrameTaskTest, StoppedDelaysDoNotPileUpInTheTimerHeap)
{
    auto task = [](std::vector<std::string>& t, float d, std::string name) -> FrameTask
    {
        co_await WaitForSeconds(d);
        t.push_back(name);
    };
    // Started in falling order of their due times, so that a heap made anew must reorder them.
    for (int i = 9; i >= 0; --i)
        host->StartTask(task(trace, 5.0f + 0.01f * static_cast<float>(i), "task " + std::to_string(i)));
    auto target = std::make_shared<CallTarget>(CallTarget{&trace, "stopped"});
    for (int round = 0; round < 20; ++round)
    {
        std::vector<TaskHandle> handles;
        for (int i = 0; i < 500; ++i)
            handles.push_back(TaskScheduler::Main().StartDelayedCall(*host, 3.0f, &AppendName, target));
        for (TaskHandle& handle : handles)
            handle.Stop();
        Engine::RunFrame();
        // Entries of ended tasks never outnumber those of the ten still waiting.
        ASSERT_LE(TaskScheduler::Main().TimerEntryCount(), 20u) << "round " << round;
    }
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 10u);
    Engine::StepSeconds(5.2, 0.005);
    EXPECT_THAT(trace, testing::ElementsAre("task 0", "task 1", "task 2", "task 3", "task 4", "task 5",
                                            "task 6", "task 7", "task 8", "task 9"));
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
    EXPECT_EQ(TaskScheduler::Main().TimerEntryCount(), 0u);
}

TEST_F(FrameTaskTest, AsyncOperationResumesTheFrameAfterItIsDone)
{
    auto operation = std::make_shared<TestOperation>();
    host->StartTask(
        [](std::vector<std::string>& t, std::shared_ptr<TestOperation> op) -> FrameTask
        {
            co_await op;
            t.push_back("done");
        }(trace, operation));
    // Frames alone do not resume the task: it stays suspended through both of them because the
    // operation is not done.
    Frame();
    Frame();
    EXPECT_TRUE(trace.empty());
    operation->done = true;
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("done"));

    // An operation already done does not suspend.
    trace.clear();
    host->StartTask(
        [](std::vector<std::string>& t, std::shared_ptr<TestOperation> op) -> FrameTask
        {
            co_await op;
            t.push_back("immediate");
        }(trace, operation));
    EXPECT_THAT(trace, testing::ElementsAre("immediate"));
}

TEST_F(FrameTaskTest, FaultEndsTheTaskAndItsWaitersIsLoggedAndNeverReachesTheStarter)
{
    auto failing = [](std::vector<std::string>& t) -> FrameTask
    {
        t.push_back("inner");
        co_await NextFrame();
        // Thrown after a wait, so the waiter is already suspended. The fault comes out of its
        // co_await, nothing catches it there, and the waiter ends too.
        throw FormatError("broken data");
    };
    auto waiter = [&](std::vector<std::string>& t) -> FrameTask
    {
        co_await failing(t);
        t.push_back("waiter went on"); // never
    };
    TaskHandle handle;
    EXPECT_NO_THROW(handle = host->StartTask(waiter(trace)));
    Frame();
    EXPECT_FALSE(handle.IsRunning());
    EXPECT_THAT(trace, testing::ElementsAre("inner"));
    // Exactly one entry: the fault ends two tasks but is logged once.
    EXPECT_THAT(Log->Texts(LogLevel::Error),
                testing::ElementsAre(testing::HasSubstr("FormatError: broken data")));

    // A fault in the first step is also the scheduler's.
    Log->Clear();
    EXPECT_NO_THROW(host->StartTask(
        []() -> FrameTask
        {
            throw ArgumentError("first step");
            // Not reached, yet needed: it makes the lambda a coroutine. As an ordinary function it
            // would throw while the argument of StartTask is being evaluated, and the fault would
            // reach the caller.
            co_return;
        }()));
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "ArgumentError: first step"));
}

TEST_F(FrameTaskTest, StartingANullTaskRaises)
{
    // A default-made FrameTask holds no coroutine. Unlike a fault inside a task, this mistake is
    // raised to the caller.
    EXPECT_THROW(host->StartTask(FrameTask{}), NullReferenceError);
}

TEST_F(FrameTaskTest, StopAndHostDestructionEndTasksAndFreeTheirFrames)
{
    // The unnamed parameter lives in the coroutine frame, so live falls back to 0 only when that
    // frame is destroyed. The loop has no end of its own, which leaves stopping as the only way
    // out.
    auto forever = [](LiveCounter) -> FrameTask
    {
        for (;;)
            co_await NextFrame();
    };
    auto delayed = [](LiveCounter) -> FrameTask { co_await WaitForSeconds(100.0f); };
    auto nested = [&](LiveCounter c) -> FrameTask { co_await forever(c); };

    TaskHandle a = host->StartTask(forever(LiveCounter{}));
    EXPECT_GT(LiveCounter::live, 0);
    Frame();
    a.Stop();
    EXPECT_FALSE(a.IsRunning());
    // Stopping a suspended task frees its frame inside Stop, with no further Frame call.
    EXPECT_EQ(LiveCounter::live, 0);

    host->StartTask(delayed(LiveCounter{}));
    host->StartTask(nested(LiveCounter{}));
    Frame();
    const int live = LiveCounter::live;
    // One counter each for delayed, nested and the inner forever make 3. It is a lower bound
    // because the argument object of the nested call may live as long as the await expression,
    // which depends on the compiler.
    EXPECT_GE(live, 3); // the nested chain holds two frames
    Destroy(host->GetSceneObject());
    EXPECT_EQ(LiveCounter::live, live); // deferred to the end of the frame
    Frame();
    EXPECT_EQ(LiveCounter::live, 0);
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
    EXPECT_THROW(host->StartTask(forever(LiveCounter{})), InvalidOperationError);
    // The coroutine frame is made before StartTask can refuse it, so the refusal must free it as
    // well.
    EXPECT_EQ(LiveCounter::live, 0);
}

TEST_F(FrameTaskTest, ATaskThatStopsItselfEndsAfterItsStep)
{
    // Declared first and passed by reference, since the handle is assigned only when StartTask
    // returns, after the first step.
    TaskHandle self;
    self = host->StartTask(
        [](TaskHandle& me, std::vector<std::string>& t) -> FrameTask
        {
            // Gives StartTask time to return and fill the handle; in the first step, Stop would
            // act on an empty one.
            co_await NextFrame();
            // The frame cannot be destroyed while its own code is running, so the task ends when
            // this step reaches its next wait.
            me.Stop();
            t.push_back("rest of the step runs");
            co_await NextFrame();
            t.push_back("never");
        }(self, trace));
    Frame();
    EXPECT_FALSE(self.IsRunning());
    Frame();
    EXPECT_THAT(trace, testing::ElementsAre("rest of the step runs"));
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}

namespace
{
using FrameTaskConcurrentTest = FrameTaskTest;

// Notes the thread on which the coroutine frame that holds it is destroyed.
struct FrameEndWitness
{
    std::atomic<std::thread::id>* EndedOn;
    ~FrameEndWitness() { EndedOn->store(std::this_thread::get_id()); }
};
} // namespace

TEST_F(FrameTaskConcurrentTest, AHostReleasedOnAWorkerHasItsTasksEndedOnTheMainThread)
{
    // The last reference to a host drops on a worker while the main thread runs frames (and
    // starts and ends tasks of its own): the host's tasks end on the main thread, before they
    // would resume again.
    auto loop = [](std::atomic<std::thread::id>& endedOn, std::atomic<int>& steps) -> FrameTask
    {
        // The loop never leaves its scope, so this destructor runs only when the suspended frame
        // is destroyed.
        FrameEndWitness witness{&endedOn};
        for (;;)
        {
            ++steps;
            co_await NextFrame();
        }
    };
    auto oneFrame = []() -> FrameTask { co_await NextFrame(); };
    for (int round = 0; round < 20; ++round)
    {
        // A default thread id equals that of no running thread, so the final comparison also
        // proves that the frame was destroyed at all.
        std::atomic<std::thread::id> endedOn{};
        std::atomic<int> steps{0};
        auto released = std::make_shared<TaskHost>();
        released->StartTask(loop(endedOn, steps));
        std::atomic<bool> dropped{false};
        // The pointer is moved into the closure, which leaves the main thread no reference. The
        // flag is set after the reset, so once it reads true the host has been let go.
        std::thread worker(
            [&dropped, h = std::move(released)]() mutable
            {
                h.reset();
                dropped = true;
            });
        while (!dropped)
        {
            // Keeps the scheduler adding and ending tasks while the worker drops the host; how
            // many rounds fall into that window varies from run to run.
            host->StartTask(oneFrame());
            Frame();
        }
        worker.join();
        const int stepsAtDrop = steps;
        Frame();
        Frame();
        EXPECT_EQ(endedOn.load(), std::this_thread::get_id());
        // steps only ever grows, so this means that not one more step ran after the drop.
        EXPECT_LE(steps.load(), stepsAtDrop);
    }
    Frame();
    EXPECT_EQ(TaskScheduler::Main().ActiveCount(), 0u);
}
