// What tracing costs the loaders, off and on in the same run, alternating round by round:
//  - Async BytesLoader loads of distinct 16 KiB files to completion, frames back to back on the
//    virtual clock, with tracing on against the same with it off (goal: at most 10% slower);
//  - the main thread's frames with 10,000 byte loaders waiting on the workers (a task step per
//    loader per frame), on against off;
//  - an instrumented place while tracing is off against the same loop without the place: the
//    one flag test it costs.
// APPBRIDGE_BENCH_QUICK=1 runs fewer rounds and smaller sets.
#include "BenchSupport.h"
#include "DesktopStore.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/StringHash.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;
using BenchSupport::Compare;

const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr &&
                    std::string(std::getenv("APPBRIDGE_BENCH_QUICK")) == "1";

class NullSink : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

struct Store : BenchSupport::DesktopStore
{
    Store() : DesktopStore("trace-bench") {}
};

// Runs `work` with tracing on, then off, `rounds` times in turn; only `work` is timed (starting
// a trace, which frees the last one's rings, is no cost of the loads).
BenchSupport::PairedTimes OnAgainstOff(int rounds, const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> on, off, ratios;
    for (int round = 0; round < rounds; ++round)
    {
        Platform::Tracer::Start();
        const auto t0 = Clock::now();
        work();
        const auto t1 = Clock::now();
        Platform::Tracer::Stop();
        const auto t2 = Clock::now();
        work();
        const auto t3 = Clock::now();
        on.push_back(std::chrono::duration<double>(t1 - t0).count());
        off.push_back(std::chrono::duration<double>(t3 - t2).count());
        ratios.push_back(on.back() / off.back());
    }
    Platform::Tracer::Start(); // frees the last trace
    Platform::Tracer::Stop();
    return {BenchSupport::Median(on), BenchSupport::Median(off), BenchSupport::Median(ratios)};
}

void AsyncLoads(Store& store)
{
    const int files = kQuick ? 1'000 : 10'000;
    const auto paths = store.WriteFiles("trace16", files, 16 * 1024);
    std::size_t checksum = 0;
    const auto load = [&]
    {
        int completed = 0;
        for (const auto& path : paths)
            BytesLoader::Load(path, LoadUtils::LoaderMode::Async,
                              [&](const std::shared_ptr<ILoader>& loader)
                              {
                                  ++completed;
                                  checksum += static_cast<BytesLoader&>(*loader).Bytes()->size();
                              });
        while (completed < files)
            Platform::Engine::RunFrame();
        LoaderPrivate::DisposeAll();
    };
    load(); // page cache warm for both sides
    const auto times = OnAgainstOff(kQuick ? 3 : 9, load);
    std::printf("%d Async loads of 16 KiB: traced %.2f us per load, untraced %.2f us per load [%zu]\n", files,
                times.ProjectSeconds / files * 1e6, times.PeerSeconds / files * 1e6, checksum % 2);
    BenchSupport::ReportGoal("Async BytesLoader loads, tracing on vs off", times.Ratio, Compare::AtMost,
                             1.10);
}

void FramesWithWaitingLoaders(Store& store)
{
    const int loaders = 10'000;
    const auto paths = store.WriteFiles("traceframe", loaders, 16);
    // The pool holds their reads back, so that every loader waits for the whole measurement:
    // each frame resumes every loader's task once, and none completes.
    Platform::ThreadPool::Shared().HoldNewWork(true);
    for (const auto& path : paths)
        BytesLoader::Load(path, LoadUtils::LoaderMode::Async);
    const int frames = kQuick ? 20 : 100;
    const auto times = OnAgainstOff(kQuick ? 3 : 9,
                                    [&]
                                    {
                                        for (int i = 0; i < frames; ++i)
                                            Platform::Engine::RunFrame();
                                    });
    LoaderPrivate::DisposeAll();
    Platform::ThreadPool::Shared().Settle(std::chrono::seconds(60));
    Platform::ThreadPool::Shared().HoldNewWork(false);
    std::printf("a frame with %d loaders waiting: traced %.1f us, untraced %.1f us\n", loaders,
                times.ProjectSeconds / frames * 1e6, times.PeerSeconds / frames * 1e6);
    BenchSupport::ReportGoal("frame with 10,000 waiting loaders, tracing on vs off", times.Ratio,
                             Compare::AtMost, 1.10);
    LoaderPrivate::DisposeAll();
}

void InstrumentedPlaceWhileOff()
{
    const long calls = kQuick ? 20'000'000 : 200'000'000;
    volatile long sink = 0;
    const auto times = BenchSupport::MeasureAlternating(
        kQuick ? 3 : 9,
        [&]
        {
            for (long i = 0; i < calls; ++i)
            {
                APPBRIDGE_TRACE_SCOPE("bench", "place");
                sink = sink + 1;
            }
        },
        [&]
        {
            for (long i = 0; i < calls; ++i)
                sink = sink + 1;
        });
    std::printf("an instrumented place while tracing is off: %.2f ns, the same loop without it %.2f ns\n",
                times.ProjectSeconds / calls * 1e9, times.PeerSeconds / calls * 1e9);
}
} // namespace

int main()
{
    auto previous = Platform::EngineLog::SetSink(std::make_shared<NullSink>());
    {
        Store store;
        AsyncLoads(store);
        FramesWithWaitingLoaders(store);
        InstrumentedPlaceWhileOff();
    }
    Platform::EngineLog::SetSink(previous);
    return 0;
}
