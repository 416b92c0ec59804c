// The bridge's dispatcher and the frame-task scheduler, each measured against its peer in
// the same run, the two sides alternating round by round; every figure is a median of rounds.
//  - Enqueue: 1, 4 and 8 producer threads queue actions while the main thread runs frames
//    (the bridge drains them), against a plain mutex + deque of std::function drained the
//    same way. The wait for the last entry is bounded: a lost entry is reported, not hung on.
//  - Scheduler: the cost per task of a frame with 10,000 tasks waiting for the next frame
//    (the frame's time less an empty frame's, per task), and the whole frame with 10,000
//    tasks waiting on delays none of which is due.
// APPBRIDGE_BENCH_QUICK=1 runs fewer and shorter rounds.
#include "BenchSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Log/EngineLog.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;
using BenchSupport::Compare;
using Clock = std::chrono::steady_clock;

namespace
{
const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr;
const int kRounds = kQuick ? 5 : 21;
const int kItemsPerProducer = kQuick ? 5000 : 20000;
constexpr auto kDrainDeadline = std::chrono::seconds(20);
constexpr int kTasks = 10000;
const int kFramesPerRound = kQuick ? 50 : 200;

class NullSink : public ILogSink
{
public:
    void Write(LogLevel, std::string_view) override {}
};

class Host : public Behaviour
{
};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One round of producers: each thread calls `produce` kItemsPerProducer times; `drainOnce`
// runs on this thread until `ran` reaches the total or the deadline passes. Returns the
// number of entries that never ran.
int RunProducers(int producers, const std::function<void(std::atomic<int>&)>& produce,
                 const std::function<void()>& drainOnce, std::atomic<int>& ran)
{
    const int total = producers * kItemsPerProducer;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < kItemsPerProducer; ++i)
                    produce(ran);
            });
    // The clock is read once every 1,024 drains: reading it on every one would weigh on the
    // draining thread's loop.
    const auto deadline = Clock::now() + kDrainDeadline;
    for (unsigned spins = 1; ran.load(std::memory_order_relaxed) < total; ++spins)
    {
        drainOnce();
        if (spins % 1024 == 0 && Clock::now() >= deadline)
            break;
    }
    for (auto& t : threads)
        t.join();
    return total - ran.load();
}

void MeasureEnqueue(int producers)
{
    Engine::Reset();
    auto bridge = SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    std::mutex lock;
    std::deque<std::function<void()>> queue;
    int lost = 0;

    const auto project = [&]
    {
        std::atomic<int> ran{0};
        lost += RunProducers(
            producers,
            [&](std::atomic<int>& counter)
            { bridge->Enqueue([&counter] { counter.fetch_add(1, std::memory_order_relaxed); }); },
            [] { Engine::RunFrame(); }, ran);
        Engine::RunFrame(); // the last wrappers end
    };
    const auto peer = [&]
    {
        std::atomic<int> ran{0};
        lost += RunProducers(
            producers,
            [&](std::atomic<int>& counter)
            {
                std::function<void()> entry = [&counter] { counter.fetch_add(1, std::memory_order_relaxed); };
                std::lock_guard guard(lock);
                queue.push_back(std::move(entry));
            },
            [&]
            {
                for (;;)
                {
                    std::function<void()> entry;
                    {
                        std::lock_guard guard(lock);
                        if (queue.empty())
                            return;
                        entry = std::move(queue.front());
                        queue.pop_front();
                    }
                    entry();
                }
            },
            ran);
    };
    project(); // warm both sides up
    peer();
    lost = 0;
    const BenchSupport::PairedTimes times = BenchSupport::MeasureAlternating(kRounds, project, peer);
    const std::string name = "Enqueue with " + std::to_string(producers) + " producer" +
                             (producers > 1 ? "s" : "") + " vs mutex + deque";
    const double itemsPerRound = static_cast<double>(producers) * kItemsPerProducer;
    std::printf("Enqueue/%d: %.1f ns per entry (mutex + deque %.1f ns) over %d rounds\n", producers,
                times.ProjectSeconds / itemsPerRound * 1e9, times.PeerSeconds / itemsPerRound * 1e9, kRounds);
    if (lost > 0)
        std::printf("Enqueue/%d: %d entries never ran within %lld s\n", producers, lost,
                    static_cast<long long>(kDrainDeadline.count()));
    BenchSupport::ReportGoal(name, lost > 0 ? std::numeric_limits<double>::quiet_NaN() : times.Ratio,
                             Compare::AtMost, 1.2, "x",
                             lost > 0 ? "(entries lost)" : "(time ratio, median of alternating rounds)");
    Engine::Reset();
}

FrameTask WaitFramesForever()
{
    for (;;)
        co_await NextFrame();
}

FrameTask WaitLong()
{
    co_await WaitForSeconds(1.0e9f);
}

// Seconds per frame over kFramesPerRound frames of a fresh engine, after `setUp` (untimed).
double TimeFrames(const std::function<void(Host&)>& setUp)
{
    Engine::Reset();
    auto host = SceneObject::Create("host")->AddComponent<Host>();
    setUp(*host);
    Engine::RunFrame(); // the first-frame start and the first resumption
    const auto start = Clock::now();
    for (int i = 0; i < kFramesPerRound; ++i)
        Engine::RunFrame();
    const double perFrame = SecondsSince(start) / kFramesPerRound;
    Engine::Reset();
    return perFrame;
}

void MeasureScheduler()
{
    const auto nextFrameTasks = [](Host& host)
    {
        for (int i = 0; i < kTasks; ++i)
            host.StartTask(WaitFramesForever());
    };
    const auto delayedTasks = [](Host& host)
    {
        for (int i = 0; i < kTasks; ++i)
            host.StartTask(WaitLong());
    };
    const auto nothing = [](Host&) {};
    std::vector<double> perTask, delayFrames, emptyFrames;
    for (int round = 0; round < kRounds; ++round)
    {
        const double withTasks = TimeFrames(nextFrameTasks);
        const double empty = TimeFrames(nothing);
        const double withDelays = TimeFrames(delayedTasks);
        perTask.push_back((withTasks - empty) / kTasks);
        delayFrames.push_back(withDelays);
        emptyFrames.push_back(empty);
    }
    std::printf("Empty frame: %.3f us (median of %d rounds)\n", BenchSupport::Median(emptyFrames) * 1e6,
                kRounds);
    BenchSupport::ReportGoal("Scheduler cost per task waiting for the next frame (10,000 tasks)",
                             BenchSupport::Median(perTask) * 1e9, Compare::AtMost, 30, " ns",
                             "(frame less an empty frame, per task)");
    BenchSupport::ReportGoal("Frame with 10,000 tasks on delays none due",
                             BenchSupport::Median(delayFrames) * 1e6, Compare::AtMost, 5, " us",
                             "(whole frame)");
}
} // namespace

int main(int argc, char** argv)
{
    // The common benchmark flags are accepted; the rounds here are this program's own.
    benchmark::Initialize(&argc, argv);
    EngineLog::SetSink(std::make_shared<NullSink>());
    // The bridges here measure the dispatcher alone: no store, so no start sequence.
    AppBridge::SetStartSequenceEnabled(false);
    for (int producers : {1, 4, 8})
        MeasureEnqueue(producers);
    MeasureScheduler();
    return 0;
}
