#include "Platform/Threading/ThreadPool.h"

#include "Platform/Errors.h"
#include "Platform/Threading/ManagedThread.h"

#include <atomic>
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
