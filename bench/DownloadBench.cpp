// Downloads from a local HTTP server: CoDownloadFile against the curl command line fetching
// the same 64 MiB body in the same run, and the main thread's cost per frame while 100
// downloads run against the cost of an idle frame.
#include "../tests/Platform/Http/LocalHttpServer.h"
#include "Platform/Engine/Engine.h"
#include "Platform/Engine/SceneObject.h"
#include "Platform/Http/HttpRequest.h"
#include "Platform/Log/CapturingLogSink.h"
#include "Utils/DownloadFileUtils.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodyBytes = 64u << 20;
constexpr std::size_t kSmallBodyBytes = 4u << 20;
constexpr int kConcurrentDownloads = 100;

class Host : public Platform::Behaviour
{
};

struct Fixture
{
    std::string Body = std::string(kBodyBytes, '\0');
    std::string SmallBody = std::string(kSmallBodyBytes, 'q');
    TestSupport::LocalHttpServer Server{
        [this](httplib::Server& server)
        {
            // Enough server threads that every download of the concurrent run is served at once.
            server.new_task_queue = [] { return new httplib::ThreadPool(kConcurrentDownloads + 8); };
            server.Get(
                "/body",
                [this](const httplib::Request&, httplib::Response& res)
                {
                    res.set_content_provider(
                        Body.size(), "application/octet-stream",
                        [this](std::size_t offset, std::size_t length, httplib::DataSink& sink)
                        { return sink.write(Body.data() + offset, std::min<std::size_t>(length, 1 << 20)); });
                });
            server.Get("/small",
                       [this](const httplib::Request&, httplib::Response& res)
                       {
                           res.set_content_provider(
                               SmallBody.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(SmallBody.data() + offset,
                                                     std::min<std::size_t>(length, 1 << 20));
                               });
                       });
        }};
    fs::path Directory =
        fs::temp_directory_path() / ("appbridge-download-bench-" + std::to_string(::getpid()));

    Fixture()
    {
        for (std::size_t i = 0; i < Body.size(); ++i)
            Body[i] = static_cast<char>(i * 131 + (i >> 12));
        fs::create_directories(Directory);
    }
    ~Fixture() { fs::remove_all(Directory); }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

double g_OursSeconds = 0;
double g_CurlSeconds = 0;

void BM_CoDownloadFile64MiB(benchmark::State& state)
{
    auto& fixture = Shared();
    Platform::Engine::Reset();
    Platform::ScopedLogCapture log;
    auto host = Platform::SceneObject::Create("Host")->AddComponent<Host>();
    const std::string target = (fixture.Directory / "ours.bin").string();
    double best = 1e9;
    for (auto _ : state)
    {
        bool done = false, ok = false;
        auto start = Clock::now();
        host->StartTask(DownloadFileUtils::CoDownloadFile(fixture.Server.Url("/body"), target,
                                                          [&](bool result)
                                                          {
                                                              ok = result;
                                                              done = true;
                                                          }));
        while (!done)
        {
            Platform::Engine::RunFrame();
            std::this_thread::yield();
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
        if (!ok || fs::file_size(target) != kBodyBytes)
            state.SkipWithError("the download failed");
    }
    g_OursSeconds = best;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
    Platform::Engine::Reset();
}

void BM_CurlCommandLine64MiB(benchmark::State& state)
{
    auto& fixture = Shared();
    const std::string target = (fixture.Directory / "curl.bin").string();
    const std::string url = fixture.Server.Url("/body");
    double best = 1e9;
    for (auto _ : state)
    {
        const char* argv[] = {"curl", "--silent", "--fail", "--output", target.c_str(), url.c_str(), nullptr};
        auto start = Clock::now();
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("curl failed");
            break;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    g_CurlSeconds = best;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

// The main thread's time in one frame while the downloads run, and in an idle frame.
struct FrameCost
{
    double ActiveMeanMicros = 0, ActiveMaxMicros = 0, IdleMeanMicros = 0;
    std::int64_t Frames = 0;
};
FrameCost g_FrameCost;

void BM_FrameCostWith100Downloads(benchmark::State& state)
{
    auto& fixture = Shared();
    for (auto _ : state)
    {
        Platform::Engine::Reset();
        Platform::ScopedLogCapture log;
        auto host = Platform::SceneObject::Create("Host")->AddComponent<Host>();
        auto measureFrame = []
        {
            auto start = Clock::now();
            Platform::Engine::RunFrame();
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        };
        double idle = 0;
        for (int i = 0; i < 200; ++i)
            idle += measureFrame();

        int finished = 0, failed = 0;
        for (int i = 0; i < kConcurrentDownloads; ++i)
        {
            host->StartTask(DownloadFileUtils::CoDownloadFileProgress(
                fixture.Server.Url("/small"), (fixture.Directory / ("many-" + std::to_string(i))).string(),
                [](std::uint64_t) {},
                [&](bool ok)
                {
                    ++finished;
                    failed += ok ? 0 : 1;
                }));
        }
        double total = 0, most = 0;
        std::int64_t frames = 0;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (finished < kConcurrentDownloads && Clock::now() < deadline)
        {
            double micros = measureFrame();
            total += micros;
            most = std::max(most, micros);
            ++frames;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (finished < kConcurrentDownloads)
            state.SkipWithError("not every download finished in time");
        else if (failed > 0)
        {
            std::fprintf(stderr, "%d of %d downloads failed; the log:\n", failed, kConcurrentDownloads);
            for (const auto& entry : log->Entries())
                std::fprintf(stderr, "  %s\n", entry.Text.c_str());
            state.SkipWithError("downloads failed");
        }
        g_FrameCost = {total / std::max<std::int64_t>(frames, 1), most, idle / 200, frames};
        state.counters["active_frame_us"] = g_FrameCost.ActiveMeanMicros;
        state.counters["idle_frame_us"] = g_FrameCost.IdleMeanMicros;
        state.counters["max_frame_us"] = g_FrameCost.ActiveMaxMicros;
        state.counters["frames"] = static_cast<double>(frames);
        Platform::Engine::Reset();
    }
}
} // namespace

BENCHMARK(BM_CurlCommandLine64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_CoDownloadFile64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_FrameCostWith100Downloads)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_OursSeconds > 0 && g_CurlSeconds > 0)
    {
        const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
        std::printf(
            "64 MiB to a file (best of runs): CoDownloadFile %.0f MiB/s, curl command line %.0f MiB/s, "
            "ratio %.2fx (goal: at least 0.8x)\n",
            mib / g_OursSeconds, mib / g_CurlSeconds, g_CurlSeconds / g_OursSeconds);
    }
    if (g_FrameCost.Frames > 0)
        std::printf(
            "Main thread per frame with %d downloads running: mean %.1f us, max %.1f us over %lld frames; "
            "idle frame %.1f us\n",
            kConcurrentDownloads, g_FrameCost.ActiveMeanMicros, g_FrameCost.ActiveMaxMicros,
            static_cast<long long>(g_FrameCost.Frames), g_FrameCost.IdleMeanMicros);
    return 0;
}
