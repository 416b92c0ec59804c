// Work on several threads handed back in order: the order, the first fault and its stop.
#include "../../../Tools/Common/OrderedWork.h"

#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
// Uneven work, so that items finish out of order on several threads.
std::uint64_t Spin(std::size_t i)
{
    std::uint64_t x = i;
    for (std::size_t k = 0; k < (i * 2654435761u) % 2000; ++k)
        x = x * 6364136223846793005u + 1442695040888963407u;
    return x;
}

TEST(OrderedWork, ConsumesEveryItemInOrderAtAnyThreadCount)
{
    struct Case
    {
        std::size_t count;
        unsigned threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{7, 16}, Case{1000, 3}, Case{20000, 16}})
    {
        std::size_t next = 0;
        ToolWork::RunInOrder(
            c.count, c.threads,
            [](std::size_t i) {
                return std::pair{i, Spin(i)};
            },
            [&](std::size_t index, std::pair<std::size_t, std::uint64_t>&& result)
            {
                ASSERT_EQ(index, next) << c.count << " on " << c.threads;
                EXPECT_EQ(result.first, index);
                EXPECT_EQ(result.second, Spin(index));
                ++next;
            });
        EXPECT_EQ(next, c.count) << c.count << " on " << c.threads;
    }
}

// Of two failing items the earlier one is raised, after every item before it was consumed and
// none after it, as one thread would do it.
TEST(OrderedWork, TheFirstFailingItemInOrderEndsTheRun)
{
    for (const unsigned threads : {1u, 2u, 8u})
    {
        std::size_t consumed = 0;
        try
        {
            ToolWork::RunInOrder(
                5000, threads,
                [](std::size_t i)
                {
                    if (i == 3100 || i == 1234)
                        throw std::runtime_error("item " + std::to_string(i));
                    return Spin(i);
                },
                [&](std::size_t index, std::uint64_t&&)
                {
                    EXPECT_EQ(index, consumed);
                    ++consumed;
                });
            ADD_FAILURE() << "no fault on " << threads;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "item 1234") << threads;
        }
        EXPECT_EQ(consumed, 1234u) << threads;
    }
}

// A fault of the consumer stops the workers too: they take no further items once it is raised
// (at most the window they had taken already).
TEST(OrderedWork, AFaultOfTheConsumerStopsTheWorkers)
{
    std::atomic<std::size_t> made{0};
    EXPECT_THROW(ToolWork::RunInOrder(
                     1'000'000, 4,
                     [&](std::size_t i)
                     {
                         ++made;
                         return i;
                     },
                     [](std::size_t index, std::size_t&&)
                     {
                         if (index == 100)
                             throw std::invalid_argument("stop");
                     }),
                 std::invalid_argument);
    EXPECT_LT(made.load(), 1'000'000u / 2);
}
// With tables of their own, what the workers open is theirs alone: a descriptor one of them
// leaves open is no descriptor of the caller's (with the shared table it is, and is closed here).
TEST(OrderedWork, WorkersWithTablesOfTheirOwnOpenFilesTheCallerDoesNotSee)
{
    for (const auto files : {ToolWork::WorkerFiles::Shared, ToolWork::WorkerFiles::OwnTable})
    {
        if (files == ToolWork::WorkerFiles::OwnTable && ToolWork::kThreadSanitizer)
            continue; // the workers share the one table there
        std::size_t seen = 0;
        ToolWork::RunInOrder(
            64, 4, [](std::size_t) { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); },
            [&](std::size_t, int&& fd)
            {
                ASSERT_GE(fd, 0);
                const bool open = ::fcntl(fd, F_GETFD) != -1;
                if (files == ToolWork::WorkerFiles::Shared)
                {
                    EXPECT_TRUE(open);
                    ::close(fd);
                }
                seen += open ? 1 : 0;
            },
            files);
        EXPECT_EQ(seen, files == ToolWork::WorkerFiles::Shared ? 64u : 0u);
    }
}
} // namespace
