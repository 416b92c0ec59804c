#include "appbridge/Platform/Threading/ThreadPool.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace Platform;

TEST(ThreadPoolConcurrent, TasksReportCompletionOrTheirFaultText)
{
    ThreadPool pool(3);
    std::atomic<int> sum{0};
    std::vector<std::shared_ptr<PoolTask>> tasks;
    for (int i = 1; i <= 100; ++i)
        tasks.push_back(pool.Run([&sum, i] { sum += i; }));
    auto faulting = pool.Run([] { throw FormatError("corrupt list"); });
    auto null = pool.Run(std::function<void()>{});
    for (auto& t : tasks)
        t->Wait();
    faulting->Wait();
    null->Wait();
    EXPECT_EQ(sum.load(), 5050);
    for (auto& t : tasks)
        EXPECT_EQ(t->Status(), PoolTaskStatus::RanToCompletion);
    EXPECT_TRUE(faulting->IsFaulted());
    EXPECT_EQ(faulting->FaultText(), "FormatError: corrupt list");
    EXPECT_TRUE(null->IsFaulted());
}

TEST(ThreadPoolConcurrent, ManagedThreadIdsAreDistinctPerThreadAndStable)
{
    const std::int32_t mine = ManagedThread::CurrentId();
    EXPECT_EQ(ManagedThread::CurrentId(), mine);
    std::vector<std::int32_t> ids(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&ids, i] { ids[i] = ManagedThread::CurrentId(); });
    for (auto& t : threads)
        t.join();
    std::set<std::int32_t> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), 9u);
}

TEST(ThreadPoolConcurrent, DestroyingThePoolRunsWhatIsQueued)
{
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        for (int i = 0; i < 50; ++i)
            pool.Run([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}

// Every task of a burst waits for all the others, so it only ends if each got a worker of its
// own: the pool must wake sleeping workers for work that arrives while the awake ones are busy,
// whether the burst comes to a pool that has just gone idle or to one asleep for a while.
TEST(ThreadPoolConcurrent, BurstsWakeAWorkerForEveryItemTheAwakeOnesCannotTake)
{
    constexpr int kWorkers = 6;
    ThreadPool pool(kWorkers);
    for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)})
    {
        std::this_thread::sleep_for(pause);
        std::atomic<int> arrived{0};
        std::atomic<int> metAll{0};
        std::vector<std::shared_ptr<PoolTask>> tasks;
        for (int i = 0; i < kWorkers; ++i)
            tasks.push_back(pool.Run(
                [&]
                {
                    ++arrived;
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (arrived.load() < kWorkers && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::yield();
                    if (arrived.load() == kWorkers)
                        ++metAll;
                }));
        for (auto& task : tasks)
            task->Wait();
        EXPECT_EQ(metAll.load(), kWorkers) << "after a pause of " << pause.count() << " ms";
    }
}

// ---- work held back for a settle (deterministic frames) ------------------------------------

namespace
{
// A short real pause in which a worker would have taken any work it was free to take.
void GiveTheWorkersTime()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
} // namespace

TEST(ThreadPoolHeldWork, StartsOnlyAtTheSettleWhichWaitsForItAndForWhatItQueues)
{
    ThreadPool pool(3);
    pool.HoldNewWork(true);
    std::atomic<int> ran{0};
    std::mutex chainedLock;
    std::vector<std::shared_ptr<PoolTask>> chained; // guarded by chainedLock
    // Each job queues another until the chain is three deep, and takes a moment: the settle
    // must wait for the work the jobs queue as well as for the jobs it started.
    std::function<void(int)> job = [&](int depth)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (depth < 3)
        {
            auto next = pool.Run([&job, depth] { job(depth + 1); });
            std::lock_guard lock(chainedLock);
            chained.push_back(std::move(next));
        }
        ++ran;
    };
    std::vector<std::shared_ptr<PoolTask>> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(pool.Run([&job] { job(1); }));
    GiveTheWorkersTime();
    EXPECT_EQ(ran.load(), 0);
    for (const auto& task : first)
        EXPECT_EQ(task->Status(), PoolTaskStatus::Running);

    ASSERT_TRUE(pool.Settle(std::chrono::seconds(20)));
    EXPECT_EQ(ran.load(), 12); // four chains of three
    for (const auto& task : first)
        EXPECT_EQ(task->Status(), PoolTaskStatus::RanToCompletion);
    {
        std::lock_guard lock(chainedLock);
        ASSERT_EQ(chained.size(), 8u);
        for (const auto& task : chained)
            EXPECT_EQ(task->Status(), PoolTaskStatus::RanToCompletion);
    }

    // Still holding: the next job waits for the next settle, or for the hold to end.
    const auto later = pool.Run([&ran] { ran += 100; });
    GiveTheWorkersTime();
    EXPECT_EQ(ran.load(), 12);
    pool.HoldNewWork(false);
    later->Wait();
    EXPECT_EQ(ran.load(), 112);
    // The held job counts until what it captured is gone, a moment after its waiter wakes.
    ASSERT_TRUE(pool.Settle(std::chrono::seconds(20)));
    // Without the hold, work starts at once and a settle has nothing to wait for, not even
    // a job still running.
    std::promise<void> release;
    auto released = release.get_future().share();
    const auto running = pool.Run([released] { released.wait(); });
    EXPECT_TRUE(pool.Settle(std::chrono::seconds(0)));
    release.set_value();
    running->Wait();
}

TEST(ThreadPoolHeldWork, WaitingOnAHeldTaskStartsThatTaskAlone)
{
    ThreadPool pool(2);
    pool.HoldNewWork(true);
    std::atomic<bool> ranA{false};
    std::atomic<bool> ranB{false};
    const auto a = pool.Run([&] { ranA = true; });
    const auto b = pool.Run([&] { ranB = true; });
    b->Wait(); // would block for ever if the held task were not started
    EXPECT_TRUE(ranB.load());
    GiveTheWorkersTime();
    EXPECT_FALSE(ranA.load());
    EXPECT_TRUE(pool.Settle(std::chrono::seconds(20)));
    EXPECT_TRUE(ranA.load());
    EXPECT_TRUE(a->IsCompleted());
}

TEST(ThreadPoolHeldWork, ASettleGivesUpAfterItsLimitAndTheNextWaitsForWhatIsLeft)
{
    ThreadPool pool(2);
    pool.HoldNewWork(true);
    std::atomic<bool> release{false};
    const auto blocked = pool.Run(
        [&]
        {
            while (!release.load())
                std::this_thread::yield();
        });
    EXPECT_FALSE(pool.Settle(std::chrono::milliseconds(20)));
    EXPECT_FALSE(blocked->IsCompleted());
    release = true;
    EXPECT_TRUE(pool.Settle(std::chrono::seconds(20)));
    EXPECT_TRUE(blocked->IsCompleted());
}

TEST(ThreadPoolHeldWork, DestroyingThePoolRunsTheHeldWorkToo)
{
    std::atomic<int> ran{0};
    std::shared_ptr<PoolTask> last;
    {
        ThreadPool pool(1);
        pool.HoldNewWork(true);
        for (int i = 0; i < 20; ++i)
            last = pool.Run([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(last->Status(), PoolTaskStatus::RanToCompletion);
}
