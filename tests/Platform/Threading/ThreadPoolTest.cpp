#include "appbridge/Platform/Threading/ThreadPool.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Threading/ManagedThread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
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
