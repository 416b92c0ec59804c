// Downloads from a local HTTP server: CoDownloadFile against the curl command line fetching
// the same 64 MiB body, in alternating rounds of the same run; whether 100 concurrent
// downloads all finish, and the main thread's cost per frame while they run against the cost
// of an idle frame.
#include "../tests/Platform/Http/LocalHttpServer.h"
#include "BenchSupport.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Utils/DownloadFileUtils.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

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

// Every download of the concurrent run connects at once: the test server's listen queue
// (LocalHttpServer::kListenBacklog) is longer than that, so no connection waits for TCP's
// retransmission (a second, then three, ...), which is what made runs miss their deadline.
static_assert(TestSupport::LocalHttpServer::kListenBacklog >= 2 * kConcurrentDownloads);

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

const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr;

// One CoDownloadFile of the 64 MiB body, frames run as fast as they come; false if it failed.
bool DownloadWithCoDownloadFile(Fixture& fixture, Platform::Behaviour& host)
{
    const std::string target = (fixture.Directory / "ours.bin").string();
    bool done = false, ok = false;
    host.StartTask(DownloadFileUtils::CoDownloadFile(fixture.Server.Url("/body"), target,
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
    return ok && fs::file_size(target) == kBodyBytes;
}

// The same download by the curl command line; false if it failed.
bool DownloadWithCurl(Fixture& fixture)
{
    const std::string target = (fixture.Directory / "curl.bin").string();
    const std::string url = fixture.Server.Url("/body");
    const char* argv[] = {"curl", "--silent", "--fail", "--output", target.c_str(), url.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Per repetition: the median over alternating rounds of curl's time over ours (a throughput
// ratio: above 1 means faster than curl), and the two medians of time.
std::vector<double> g_ThroughputRatios, g_OursSeconds, g_CurlSeconds;

void BM_CoDownloadFileAgainstCurl64MiB(benchmark::State& state)
{
    auto& fixture = Shared();
    Platform::Engine::Reset();
    Platform::ScopedLogCapture log;
    auto host = Platform::SceneObject::Create("Host")->AddComponent<Host>();
    const int rounds = kQuick ? 3 : 7; // odd, so that the median of the inverse is the inverse of the median
    for (auto _ : state)
    {
        bool failed = false;
        const BenchSupport::PairedTimes times = BenchSupport::MeasureAlternating(
            rounds, [&] { failed |= !DownloadWithCoDownloadFile(fixture, *host); },
            [&] { failed |= !DownloadWithCurl(fixture); });
        if (failed)
        {
            state.SkipWithError("a download failed");
            break;
        }
        state.SetIterationTime(times.ProjectSeconds);
        g_ThroughputRatios.push_back(1.0 / times.Ratio);
        g_OursSeconds.push_back(times.ProjectSeconds);
        g_CurlSeconds.push_back(times.PeerSeconds);
        state.counters["ours_MiB_per_s"] = static_cast<double>(kBodyBytes >> 20) / times.ProjectSeconds;
        state.counters["curl_MiB_per_s"] = static_cast<double>(kBodyBytes >> 20) / times.PeerSeconds;
    }
    Platform::Engine::Reset();
}

// The main thread's time in one frame while the downloads run, and in an idle frame.
struct FrameCost
{
    double ActiveMeanMicros = 0, ActiveMaxMicros = 0, IdleMeanMicros = 0;
    std::int64_t Frames = 0;
};
std::vector<FrameCost> g_FrameCosts;
// Runs of the concurrent download, and those in which every download finished in time.
int g_ConcurrentRuns = 0, g_ConcurrentRunsFinished = 0;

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
        ++g_ConcurrentRuns;
        if (finished == kConcurrentDownloads)
            ++g_ConcurrentRunsFinished;
        if (finished < kConcurrentDownloads)
            state.SkipWithError("not every download finished in time");
        else if (failed > 0)
        {
            std::fprintf(stderr, "%d of %d downloads failed; the log:\n", failed, kConcurrentDownloads);
            for (const auto& entry : log->Entries())
                std::fprintf(stderr, "  %s\n", entry.Text.c_str());
            state.SkipWithError("downloads failed");
        }
        const FrameCost cost{total / std::max<std::int64_t>(frames, 1), most, idle / 200, frames};
        if (finished == kConcurrentDownloads)
            g_FrameCosts.push_back(cost);
        state.counters["active_frame_us"] = cost.ActiveMeanMicros;
        state.counters["idle_frame_us"] = cost.IdleMeanMicros;
        state.counters["max_frame_us"] = cost.ActiveMaxMicros;
        state.counters["frames"] = static_cast<double>(frames);
        Platform::Engine::Reset();
    }
}
} // namespace

BENCHMARK(BM_CoDownloadFileAgainstCurl64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FrameCostWith100Downloads)->Unit(benchmark::kMillisecond)->Iterations(kQuick ? 1 : 3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using BenchSupport::Median;
    if (!g_ThroughputRatios.empty())
    {
        const double mib = static_cast<double>(kBodyBytes >> 20);
        BenchSupport::ReportGoal(
            "CoDownloadFile 64 MiB to a file, throughput against the curl command line",
            Median(g_ThroughputRatios), BenchSupport::Compare::AtLeast, 0.8, "x",
            fmt::format("(ours {:.0f} MiB/s, curl {:.0f} MiB/s; medians of alternating rounds)",
                        mib / Median(g_OursSeconds), mib / Median(g_CurlSeconds)));
    }
    if (g_ConcurrentRuns > 0)
    {
        BenchSupport::ReportGoal(
            fmt::format("{} concurrent downloads all finish within 60 s", kConcurrentDownloads),
            static_cast<double>(g_ConcurrentRunsFinished) / g_ConcurrentRuns, BenchSupport::Compare::AtLeast,
            1.0, "", fmt::format("(share of {} runs)", g_ConcurrentRuns));
    }
    if (!g_FrameCosts.empty())
    {
        std::vector<double> active, most, idle;
        for (const FrameCost& cost : g_FrameCosts)
        {
            active.push_back(cost.ActiveMeanMicros);
            most.push_back(cost.ActiveMaxMicros);
            idle.push_back(cost.IdleMeanMicros);
        }
        std::printf("Main thread per frame with %d downloads running (medians of %zu runs): mean %.1f us, "
                    "max %.1f us; idle frame %.1f us\n",
                    kConcurrentDownloads, g_FrameCosts.size(), Median(active), Median(most), Median(idle));
    }
    return 0;
}
