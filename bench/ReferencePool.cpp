// The object pools.
//  - TReference acquire + release of a 256-byte object against allocating and freeing it
//    with make_unique (what the pool saves).
//  - TMultiThreadReference from one thread against a hand-written mutex + deque pool (the
//    cost of the shared per-type state), and from 4 threads against the same and allocation.
#include "BenchSupport.h"
#include "appbridge/Classes/TMultiThreadReference.h"
#include "appbridge/Classes/TReference.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>

namespace
{
// Payload is zeroed when a Particle is constructed, so make_unique pays for that in each iteration
// while a reused object does not. Init and Clear do almost nothing, which keeps the cost of
// acquire and release visible.
struct Particle : IReference
{
    std::array<std::uint8_t, 256> Payload{};
    int Uses = 0;
    void Init() override { ++Uses; }
    void Clear() override { Payload[0] = 0; }
};

void BM_TReference_AcquireRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto particle = TReference<Particle>::AcquireReference();
        benchmark::DoNotOptimize(particle.get());
        TReference<Particle>::ReleaseReference(std::move(particle));
    }
}

void BM_MakeUnique_NewDelete(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto particle = std::make_unique<Particle>();
        particle->Init();
        benchmark::DoNotOptimize(particle.get());
        particle->Clear();
        particle.reset();
    }
}

void BM_TMultiThreadReference_AcquireRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto particle = TMultiThreadReference<Particle>::AcquireReference();
        benchmark::DoNotOptimize(particle.get());
        TMultiThreadReference<Particle>::ReleaseReference(std::move(particle));
    }
}

// A pool with its queue and lock right here, with no shared state to reach.
struct LocalLockedPool
{
    std::mutex Lock;
    std::deque<std::unique_ptr<Particle>> Objects;
};
// Global because Google Benchmark runs the function on several threads at once, and they must
// share one queue and one lock. Objects left in it also carry over from one run to the next.
LocalLockedPool g_LocalPool;

void BM_LocalMutexDeque_AcquireRelease(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::unique_ptr<Particle> particle;
        {
            std::lock_guard lock(g_LocalPool.Lock);
            // The queue is empty only when each object made so far is in use. A single thread
            // allocates in its first iteration and then reuses that object; four threads never
            // need more than four.
            if (!g_LocalPool.Objects.empty())
            {
                particle = std::move(g_LocalPool.Objects.front());
                g_LocalPool.Objects.pop_front();
            }
        }
        if (!particle)
            particle = std::make_unique<Particle>();
        particle->Init();
        benchmark::DoNotOptimize(particle.get());
        // Declared after particle, so it is destroyed first: an object the full queue does not
        // take is freed after the lock has been released.
        std::lock_guard lock(g_LocalPool.Lock);
        particle->Clear();
        if (g_LocalPool.Objects.size() < 100)
            g_LocalPool.Objects.push_back(std::move(particle));
    }
}
} // namespace

BENCHMARK(BM_TReference_AcquireRelease);
BENCHMARK(BM_MakeUnique_NewDelete);
BENCHMARK(BM_TMultiThreadReference_AcquireRelease);
BENCHMARK(BM_LocalMutexDeque_AcquireRelease);
// Threads(4) and UseRealTime add /real_time/threads:4 to the benchmark's name. The table in main
// looks results up under that full name, so the two must change together.
BENCHMARK(BM_TMultiThreadReference_AcquireRelease)->Threads(4)->UseRealTime();
BENCHMARK(BM_LocalMutexDeque_AcquireRelease)->Threads(4)->UseRealTime();
BENCHMARK(BM_MakeUnique_NewDelete)->Threads(4)->UseRealTime();

int main(int argc, char** argv)
{
    // A row holds the measured benchmark, its baseline, a label and, where given, a limit on the
    // time ratio: 1.5 means half as much time again as the baseline. The last row has no limit.
    return BenchSupport::RunWithRatios(
        argc, argv,
        {
            {"BM_TReference_AcquireRelease", "BM_MakeUnique_NewDelete",
             "pool take and give back, against allocation", 1.0},
            {"BM_TMultiThreadReference_AcquireRelease", "BM_LocalMutexDeque_AcquireRelease",
             "multi-thread pool, against a local mutex + deque", 1.5},
            {"BM_TMultiThreadReference_AcquireRelease/real_time/threads:4",
             "BM_LocalMutexDeque_AcquireRelease/real_time/threads:4",
             "multi-thread pool with 4 threads, against a local mutex + deque", 1.5},
            {"BM_TMultiThreadReference_AcquireRelease/real_time/threads:4",
             "BM_MakeUnique_NewDelete/real_time/threads:4",
             "contended lock against allocation, for information"},
        });
}
