// The bridge's dispatcher and the frame-task scheduler.
//  - Enqueue throughput with 1, 4 and 8 producer threads while the main thread drains,
//    against a plain mutex + deque of std::function drained the same way.
//  - Scheduler cost per frame with 10,000 tasks waiting for the next frame, and with 10,000
//    tasks waiting on delays none of which is due.
#include "BenchSupport.h"

#include "AppBridge/AppBridge.h"
#include "Platform/Engine/Engine.h"
#include "Platform/Engine/SceneObject.h"
#include "Platform/Log/EngineLog.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace Platform;

namespace
{
constexpr int kItemsPerProducer = 20000;

class NullSink : public ILogSink
{
public:
    void Write(LogLevel, std::string_view) override {}
};

void BM_Enqueue_AppBridge(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    Engine::Reset();
    auto bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    for (auto _ : state)
    {
        std::atomic<int> ran{0};
        const int total = producers * kItemsPerProducer;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < kItemsPerProducer; ++i)
                    bridge->Enqueue([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
            });
        while (ran.load(std::memory_order_relaxed) < total)
            Engine::RunFrame();
        for (auto& t : threads)
            t.join();
        Engine::RunFrame(); // lets the last wrappers end
        if (ran.load() != total)
            state.SkipWithError("entries lost");
    }
    state.SetItemsProcessed(state.iterations() * producers * kItemsPerProducer);
    Engine::Reset();
}

void BM_Enqueue_MutexDeque(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    std::mutex lock;
    std::deque<std::function<void()>> queue;
    for (auto _ : state)
    {
        std::atomic<int> ran{0};
        const int total = producers * kItemsPerProducer;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (int i = 0; i < kItemsPerProducer; ++i)
                {
                    std::function<void()> entry = [&ran] { ran.fetch_add(1, std::memory_order_relaxed); };
                    std::lock_guard guard(lock);
                    queue.push_back(std::move(entry));
                }
            });
        while (ran.load(std::memory_order_relaxed) < total)
        {
            for (;;)
            {
                std::function<void()> entry;
                {
                    std::lock_guard guard(lock);
                    if (queue.empty())
                        break;
                    entry = std::move(queue.front());
                    queue.pop_front();
                }
                entry();
            }
        }
        for (auto& t : threads)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * producers * kItemsPerProducer);
}

class Host : public Behaviour
{
};

FrameTask WaitFramesForever()
{
    for (;;)
        co_await NextFrame();
}

FrameTask WaitLong()
{
    co_await WaitForSeconds(1.0e9f);
}

void BM_Scheduler_10000NextFrame(benchmark::State& state)
{
    Engine::Reset();
    auto host = SceneObject::Create("host")->AddComponent<Host>();
    for (int i = 0; i < 10000; ++i)
        host->StartTask(WaitFramesForever());
    for (auto _ : state)
        Engine::RunFrame();
    state.counters["s_per_task"] =
        benchmark::Counter(10000.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    Engine::Reset();
}

void BM_Scheduler_10000DelaysNoneDue(benchmark::State& state)
{
    Engine::Reset();
    auto host = SceneObject::Create("host")->AddComponent<Host>();
    for (int i = 0; i < 10000; ++i)
        host->StartTask(WaitLong());
    for (auto _ : state)
        Engine::RunFrame();
    Engine::Reset();
}

void BM_Frame_Empty(benchmark::State& state)
{
    Engine::Reset();
    SceneObject::Create("host")->AddComponent<Host>();
    for (auto _ : state)
        Engine::RunFrame();
    Engine::Reset();
}
} // namespace

BENCHMARK(BM_Enqueue_AppBridge)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enqueue_MutexDeque)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scheduler_10000NextFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scheduler_10000DelaysNoneDue)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame_Empty)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    EngineLog::SetSink(std::make_shared<NullSink>());
    return BenchSupport::RunWithRatios(
        argc, argv,
        {{"BM_Enqueue_AppBridge/1/real_time", "BM_Enqueue_MutexDeque/1/real_time", "goal: at most 1.2"},
         {"BM_Enqueue_AppBridge/4/real_time", "BM_Enqueue_MutexDeque/4/real_time", "goal: at most 1.2"},
         {"BM_Enqueue_AppBridge/8/real_time", "BM_Enqueue_MutexDeque/8/real_time", "goal: at most 1.2"},
         {"BM_Scheduler_10000NextFrame", "BM_Frame_Empty", "per-task cost = (time - empty frame) / 10000; goal < 30 ns"},
         {"BM_Scheduler_10000DelaysNoneDue", "BM_Frame_Empty", "goal: whole frame < 5 us"}});
}
