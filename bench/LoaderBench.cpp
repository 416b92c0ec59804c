// The loaders, each against a peer measured in the same run, alternating round by round:
//  - CreateLoader for an existing completed loader against ToLowerEx + string hash + an
//    unordered_map find of the same URL;
//  - Async BytesLoader loads of distinct 16 KiB, 64 KiB and 256 KiB files to completion, frames
//    back to back on the virtual clock, against 5 long-lived plain threads reading the same
//    files with open and read (and keeping them, as the loaders do), with the page faults of
//    each side, and where the main thread's time per load goes (the requests, the location test
//    among them, the frames, the disposal) against the bare location test;
//  - the main thread's cost per frame with 10,000 byte loaders waiting on the workers, over an
//    idle frame, in alternating rounds; CheckGCCollect when no pass is due against a time read
//    and one comparison;
//  - the heap per registered completed BytesLoader, its bytes excluded;
//  - web requests of 64 KiB to a local server, 15 in flight, against
//    curl --parallel --parallel-immediate --parallel-max 15.
// APPBRIDGE_BENCH_QUICK=1 runs fewer rounds and smaller sets.
#include "../tests/Platform/Http/LocalHttpServer.h"
#include "BenchSupport.h"
#include "DesktopStore.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Loader/WebRequestLoader.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <malloc.h>
#include <mutex>
#include <new>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

// Live heap bytes as malloc hands them out (this program's operator new and delete).
#include "HeapCounter.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using BenchSupport::Compare;

const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr &&
                    std::string(std::getenv("APPBRIDGE_BENCH_QUICK")) == "1";

class NullSink : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

struct Store : BenchSupport::DesktopStore
{
    Store() : DesktopStore("loader-bench") {}
};

// ---- CreateLoader of a completed loader --------------------------------------------------
void CreateLoaderLookup(Store& store)
{
    const std::string url = "Assets/Bundles/UI/MainPanel_0042.bytes";
    store.WriteFiles("assets/bundles/ui", 1, 64);
    std::ofstream(store.PathOf("assets/bundles/ui/mainpanel_0042.bytes")) << "x";
    auto loader = BytesLoader::Load(url, LoadUtils::LoaderMode::Sync);
    loader->Retain();
    if (!loader->IsSuccess())
        std::printf("CreateLoader bench: the loader did not load\n");
    // The peer: the same key work and a find in a map of the same size.
    std::unordered_map<std::uint32_t, std::shared_ptr<ILoader>> peerMap;
    peerMap.emplace(StringHash::ComputeUnsigned(StringUtils::ToLowerEx(url)), loader);

    const int calls = kQuick ? 200'000 : 2'000'000;
    std::size_t sink = 0;
    auto times = BenchSupport::MeasureAlternating(
        kQuick ? 5 : 15,
        [&]
        {
            for (int i = 0; i < calls; ++i)
                sink += ILoader::CreateLoader<BytesLoader>(url)->RefCount();
        },
        [&]
        {
            for (int i = 0; i < calls; ++i)
                sink += static_cast<std::size_t>(
                    peerMap.find(StringHash::ComputeUnsigned(StringUtils::ToLowerEx(url)))
                        ->second->RefCount());
        });
    std::printf("CreateLoader of a completed loader: %.1f ns, peer (ToLowerEx + hash + find) %.1f ns [%zu]\n",
                times.ProjectSeconds / calls * 1e9, times.PeerSeconds / calls * 1e9, sink % 2);
    BenchSupport::ReportGoal("CreateLoader existing completed loader vs ToLowerEx+hash+find", times.Ratio,
                             Compare::AtMost, 1.5);
    loader->Release();
    LoaderPrivate::DisposeAll();
}

// ---- Async byte loads against 5 plain threads --------------------------------------------
/// Minor page faults of the whole process so far.
long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

/// A whole file of known size by open and read, as the loaders' workers read (no C stream).
Platform::SharedBytes ReadWithOpenRead(const std::string& path, std::size_t size)
{
    auto bytes = std::make_shared<Platform::Bytes>(size);
    std::size_t done = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        for (ssize_t read; done < size && (read = ::read(fd, bytes->data() + done, size - done)) > 0;)
            done += static_cast<std::size_t>(read);
        ::close(fd);
    }
    bytes->resize(done);
    return bytes;
}

/// Large files, reads apart from memory on both sides alike: the allocator is told to keep the
/// memory it is given back (no trimming, no mapping of its own per buffer), and a round on each
/// side faults that memory in first, so that neither side's rounds pay for fresh pages. Fewer
/// files than the goal's, as both sides then hold their buffers' memory to the end of the pass.
void MeasureReadsApartFromMemory(std::size_t fileBytes, int count, int& active,
                                 const std::function<void()>& project, const std::function<void()>& peer,
                                 std::vector<double>& requesting)
{
    const int allFiles = active;
    active = count;
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    project();
    peer();
    std::vector<double> projectTimes, peerTimes, ratios, projectFaults, peerFaults;
    for (int round = 0; round < (kQuick ? 3 : 9); ++round)
    {
        const long f0 = MinorFaults();
        const auto t0 = Clock::now();
        project();
        const auto t1 = Clock::now();
        const long f1 = MinorFaults();
        peer();
        const auto t2 = Clock::now();
        const long f2 = MinorFaults();
        projectTimes.push_back(Seconds(t1 - t0));
        peerTimes.push_back(Seconds(t2 - t1));
        ratios.push_back(peerTimes.back() / projectTimes.back());
        projectFaults.push_back(static_cast<double>(f1 - f0) / count);
        peerFaults.push_back(static_cast<double>(f2 - f1) / count);
    }
    // Back to the allocator's default thresholds (fixed from here on: the sections that follow
    // allocate small blocks only), the memory kept given back.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::malloc_trim(0);
    requesting.clear();
    active = allFiles;
    using BenchSupport::Median;
    const double mib = static_cast<double>(fileBytes) * count / (1 << 20);
    std::printf("ratio reads apart from memory (allocator keeps its memory, faulted in beforehand), %d x %zu "
                "KiB: BytesLoader %.0f MiB/s, 5 plain threads %.0f MiB/s, throughput %.3fx of the threads; "
                "page faults per file: loaders %.1f, plain threads %.1f\n",
                count, fileBytes / 1024, mib / Median(projectTimes), mib / Median(peerTimes), Median(ratios),
                Median(projectFaults), Median(peerFaults));
}

void AsyncThroughput(Store& store, std::size_t fileBytes, int files)
{
    const auto paths = store.WriteFiles("through/" + std::to_string(fileBytes), files, fileBytes);
    std::vector<std::string> fullPaths;
    for (const auto& path : paths)
        fullPaths.push_back(store.PathOf(path));

    std::size_t checksum = 0;
    // The files of a round: all of them, or the first ones for the measurement of reads apart
    // from memory.
    int active = files;
    // Where the main thread's time goes, per round: the requests, the frames until the last
    // completion, the disposal.
    std::vector<double> requesting, framing, disposing;
    auto project = [&]
    {
        int completed = 0;
        const auto t0 = Clock::now();
        for (int i = 0; i < active; ++i)
            BytesLoader::Load(paths[i], LoadUtils::LoaderMode::Async,
                              [&](const std::shared_ptr<ILoader>& loader)
                              {
                                  ++completed;
                                  checksum += static_cast<BytesLoader&>(*loader).Bytes()->size();
                              });
        const auto t1 = Clock::now();
        while (completed < active)
            Platform::Engine::RunFrame();
        const auto t2 = Clock::now();
        LoaderPrivate::DisposeAll();
        requesting.push_back(Seconds(t1 - t0));
        framing.push_back(Seconds(t2 - t1));
        disposing.push_back(Seconds(Clock::now() - t2));
    };
    // The location test every request makes on the main thread before it is queued, alone.
    std::vector<double> locating;
    auto locate = [&]
    {
        std::string fullPath;
        const auto t0 = Clock::now();
        for (const auto& path : paths)
            checksum += static_cast<std::size_t>(FileUtils::GetResourcePathType(path, fullPath));
        locating.push_back(Seconds(Clock::now() - t0));
    };
    // The peer keeps every file's bytes until the round ends, as the loaders keep theirs until
    // their disposal: both sides then pay for the same memory.
    std::atomic<std::size_t> peerSum{0};
    std::vector<Platform::SharedBytes> kept(files);
    const std::function<void(int)> readOne = [&](int i)
    {
        kept[i] = ReadWithOpenRead(fullPaths[i], fileBytes);
        peerSum += kept[i]->size();
    };
    BenchSupport::PlainThreads plain(5);
    auto peer = [&]
    {
        plain.Run(active, readOne);
        kept.assign(files, nullptr);
    };
    // For comparison with earlier figures: 5 threads started anew for the round.
    auto freshPeer = [&]
    {
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 5; ++t)
            threads.emplace_back(
                [&]
                {
                    for (int i; (i = next.fetch_add(1)) < files;)
                        readOne(i);
                });
        for (auto& thread : threads)
            thread.join();
        kept.assign(files, nullptr);
    };
    project(); // page cache warm for both sides, the workers and the plain threads' memory used once
    peer();
    requesting.clear(), framing.clear(), disposing.clear();
    const int rounds = kQuick ? 3 : 9;
    std::vector<double> projectTimes, peerTimes, freshTimes, ratios, freshRatios, mainRatios, projectFaults,
        peerFaults, freshFaults;
    for (int round = 0; round < rounds; ++round)
    {
        const long f0 = MinorFaults();
        const auto t0 = Clock::now();
        project();
        const auto t1 = Clock::now();
        const long f1 = MinorFaults();
        locate();
        const long f2 = MinorFaults();
        const auto t2 = Clock::now();
        peer();
        const auto t3 = Clock::now();
        const long f3 = MinorFaults();
        freshPeer();
        const auto t4 = Clock::now();
        const long f4 = MinorFaults();
        projectTimes.push_back(Seconds(t1 - t0));
        peerTimes.push_back(Seconds(t3 - t2));
        freshTimes.push_back(Seconds(t4 - t3));
        ratios.push_back(peerTimes.back() / projectTimes.back());
        freshRatios.push_back(freshTimes.back() / projectTimes.back());
        mainRatios.push_back((requesting.back() + framing.back() + disposing.back()) / locating.back());
        projectFaults.push_back(static_cast<double>(f1 - f0) / files);
        peerFaults.push_back(static_cast<double>(f3 - f2) / files);
        freshFaults.push_back(static_cast<double>(f4 - f3) / files);
    }
    checksum += peerSum;
    using BenchSupport::Median;
    const double mib = static_cast<double>(fileBytes) * files / (1 << 20);
    const std::string size = std::to_string(files) + " x " + std::to_string(fileBytes / 1024) + " KiB";
    std::printf("%d Async loads of %zu KiB: BytesLoader %.0f MiB/s, 5 plain threads (open/read) %.0f MiB/s, "
                "5 threads started anew each round %.0f MiB/s [%zu]\n",
                files, fileBytes / 1024, mib / Median(projectTimes), mib / Median(peerTimes),
                mib / Median(freshTimes), checksum % 2);
    std::printf("ratio page faults per file, %s: loaders %.1f, 5 plain threads %.1f, threads started anew "
                "%.1f (a %zu KiB buffer is %zu pages)\n",
                size.c_str(), Median(projectFaults), Median(peerFaults), Median(freshFaults),
                fileBytes / 1024, fileBytes / 4096);
    const auto perLoad = [&](const std::vector<double>& seconds) { return Median(seconds) / files * 1e6; };
    std::printf(
        "ratio main thread per load: requests %.2f us (of which the location test alone %.2f us), frames "
        "%.2f us, disposal %.2f us; the 5 plain threads' wall time per file %.2f us\n",
        perLoad(requesting), perLoad(locating), perLoad(framing), perLoad(disposing),
        Median(peerTimes) / files * 1e6);
    std::printf("ratio Async BytesLoader throughput vs 5 threads started anew each round, %s: %.3fx (for "
                "comparison with earlier figures)\n",
                size.c_str(), Median(freshRatios));
    BenchSupport::ReportGoal("Async BytesLoader throughput vs 5 plain threads using open/read, " + size,
                             Median(ratios), Compare::AtLeast, 0.8, "x",
                             "(peer time / loader time, median of " + std::to_string(rounds) +
                                 " alternating rounds)");
    // The main thread's whole time per load (requests, frames until the last completion and
    // the disposal) against the location test each request makes; the goal is set for small
    // files, whose reads end while the requests are still being made.
    const std::string mainName = "main-thread time per Async byte load / bare location test, " + size;
    if (fileBytes <= 16 * 1024)
        BenchSupport::ReportGoal(mainName, Median(mainRatios), Compare::AtMost, 2.5, "x",
                                 "(requests + frames + disposal / location test, medians of rounds)");
    else
        std::printf("ratio %s: %.3fx (for information: frames here wait for the reads)\n", mainName.c_str(),
                    Median(mainRatios));
    if (fileBytes >= 256 * 1024)
        MeasureReadsApartFromMemory(fileBytes, std::min(files, 2'500), active, project, peer, requesting);
    for (const auto& path : fullPaths)
        fs::remove(path);
}

// ---- Main-thread cost per frame with loaders waiting on the workers ----------------------
void FrameCostWhileWaiting(Store& store)
{
    constexpr int kLoaders = 10'000;
    const auto paths = store.WriteFiles("waiting", kLoaders, 16);
    // The five workers are held at the start of a read of a marker path, so that the loaders
    // stay queued while frames run. (A named pipe no longer holds one: the workers open files
    // without blocking and refuse what is not a regular file.)
    struct Hold
    {
        std::mutex Lock;
        std::condition_variable Wake;
        bool Holding = false; // guarded by Lock
        int Held = 0;         // guarded by Lock
    };
    static Hold hold; // outlives any worker that may still call the hook
    const std::string holdPath = (store.Root / "hold-the-worker").string();
    AsyncLoadUtils::SetBeforeReadForTests(
        [holdPath](const AsyncLoadUtils::Loader& request)
        {
            if (request.FullPath != holdPath)
                return;
            std::unique_lock lock(hold.Lock);
            ++hold.Held;
            hold.Wake.notify_all();
            hold.Wake.wait(lock, [] { return !hold.Holding; });
            --hold.Held;
        });
    auto holdWorkers = [&]
    {
        {
            std::lock_guard lock(hold.Lock);
            hold.Holding = true;
        }
        for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
            AsyncLoadUtils::Load(holdPath, FileUtils::ResourcePathType::Persistent);
        std::unique_lock lock(hold.Lock);
        return hold.Wake.wait_for(lock, std::chrono::seconds(30),
                                  [] { return hold.Held == AsyncLoadUtils::m_MaxLoadTaskCount; });
    };
    auto frameSeconds = [](int frames)
    {
        std::vector<double> each;
        for (int i = 0; i < frames; ++i)
        {
            auto t0 = Clock::now();
            Platform::Engine::RunFrame();
            each.push_back(Seconds(Clock::now() - t0));
        }
        return BenchSupport::Median(each);
    };
    auto releaseWorkers = []
    {
        std::lock_guard lock(hold.Lock);
        hold.Holding = false;
        hold.Wake.notify_all();
    };
    const int frames = kQuick ? 30 : 100;
    const int rounds = kQuick ? 3 : 11;
    // Alternating rounds: frames with the loaders waiting on the held workers, then, once they
    // have all completed and been disposed of, the same number of idle frames on the same
    // bridge and scheduler.
    std::vector<double> waitingTimes, idleTimes, perLoader;
    bool heldThroughout = true;
    for (int round = 0; round < rounds; ++round)
    {
        heldThroughout &= holdWorkers();
        std::vector<std::shared_ptr<BytesLoader>> loaders;
        for (const auto& path : paths)
            loaders.push_back(BytesLoader::Load(path, LoadUtils::LoaderMode::Async));
        Platform::Engine::RunFrame(); // the loaders' first step, that starts their reads
        const double waiting = frameSeconds(frames);
        // A loader that completed while the frames ran would make the cost look smaller.
        const auto done = [](const auto& loader)
        { return loader->IsCompleted() || loader->IsDisposed() || loader->IsReadyDisposed(); };
        heldThroughout &= std::none_of(loaders.begin(), loaders.end(), done);
        releaseWorkers();
        while (AsyncLoadUtils::IsLoading())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        while (!std::all_of(loaders.begin(), loaders.end(), done))
            Platform::Engine::RunFrame();
        loaders.clear();
        LoaderPrivate::DisposeAll();
        Platform::Engine::RunFrame();
        const double idle = frameSeconds(frames);
        waitingTimes.push_back(waiting);
        idleTimes.push_back(idle);
        perLoader.push_back((waiting - idle) / kLoaders * 1e9);
    }
    std::printf("Frame with %d byte loaders waiting: %.1f us, idle frame %.1f us (medians of %d alternating "
                "rounds of %d frames)\n",
                kLoaders, BenchSupport::Median(waitingTimes) * 1e6, BenchSupport::Median(idleTimes) * 1e6,
                rounds, frames);
    if (!heldThroughout)
        std::printf("some loaders completed while their frames were measured: the figure is not valid\n");
    BenchSupport::ReportGoal("main-thread cost per waiting byte loader per frame",
                             heldThroughout ? BenchSupport::Median(perLoader) : NAN, Compare::AtMost, 40.0,
                             " ns", "(median over " + std::to_string(rounds) + " alternating rounds)");
    AsyncLoadUtils::SetBeforeReadForTests({});

    // CheckGCCollect when no pass is due, against the time read and comparison it consists of.
    LoaderPrivate::CheckGCCollect();
    const int calls = kQuick ? 2'000'000 : 20'000'000;
    std::size_t sink = 0;
    volatile double next = Platform::Time::UnscaledTime() + 10.0;
    auto times = BenchSupport::MeasureAlternating(
        kQuick ? 5 : 15,
        [&]
        {
            for (int i = 0; i < calls; ++i)
                sink += LoaderPrivate::CheckGCCollect();
        },
        [&]
        {
            for (int i = 0; i < calls; ++i)
                sink += Platform::Time::UnscaledTime() >= next;
        });
    std::printf("CheckGCCollect with no pass due: %.2f ns, time read + comparison %.2f ns [%zu]\n",
                times.ProjectSeconds / calls * 1e9, times.PeerSeconds / calls * 1e9, sink);
    // No figure is set for this one: it is reported, with the ratio to its two operations.
    std::printf("ratio CheckGCCollect with no pass due: %.2fx of one time read and one comparison\n",
                times.Ratio);
}

// ---- Heap per registered completed BytesLoader --------------------------------------------
void MemoryPerLoader(Store& store)
{
    const int count = kQuick ? 2'000 : 10'000;
    const auto paths = store.WriteFiles("assets/bundles/memory", count, 16);
    std::vector<double> perLoader;
    for (int round = 0; round < (kQuick ? 2 : 5); ++round)
    {
        const long long before = LiveHeapBytes();
        std::vector<std::shared_ptr<BytesLoader>> loaders;
        loaders.reserve(count);
        for (const auto& path : paths)
            loaders.push_back(BytesLoader::Load(path, LoadUtils::LoaderMode::Sync));
        for (auto& loader : loaders)
            loader->Retain();
        Platform::Engine::StepSeconds(3.2); // the automatic releases have run
        const long long after = LiveHeapBytes();
        // The bytes themselves, as the loader holds them: one shared array of the file's size.
        const long long beforeBytes = LiveHeapBytes();
        std::vector<Platform::SharedBytes> arrays;
        arrays.reserve(count);
        for (int i = 0; i < count; ++i)
            arrays.push_back(std::make_shared<const Platform::Bytes>(16));
        const long long bytesHeld =
            LiveHeapBytes() - beforeBytes - static_cast<long long>(count * sizeof(Platform::SharedBytes));
        arrays.clear();
        const long long loaderVector = static_cast<long long>(count * sizeof(std::shared_ptr<BytesLoader>));
        perLoader.push_back(static_cast<double>(after - before - loaderVector - bytesHeld) / count);
        for (auto& loader : loaders)
            loader->Release();
        loaders.clear();
        LoaderPrivate::DisposeAll();
    }
    std::printf("Heap per registered completed BytesLoader (URL \"%s\"), its bytes excluded: %.0f B\n",
                paths.front().c_str(), BenchSupport::Median(perLoader));
    BenchSupport::ReportGoal("memory per registered completed BytesLoader, bytes excluded",
                             BenchSupport::Median(perLoader), Compare::AtMost, 256, " B");
    for (const auto& path : paths)
        fs::remove(store.PathOf(path));
}

// ---- Web requests against curl --parallel ---------------------------------------------------
void WebRequests(Store& store)
{
    const int requests = kQuick ? 200 : 1000;
    const std::string body(64 * 1024, 'w');
    TestSupport::LocalHttpServer server(
        [&](httplib::Server& s)
        {
            s.Get(R"(/blob/(\d+))", [&](const httplib::Request&, httplib::Response& res)
                  { res.set_content(body, "application/octet-stream"); });
        });
    std::vector<std::string> urls;
    for (int i = 0; i < requests; ++i)
        urls.push_back(server.Url("/blob/" + std::to_string(i)));
    const std::string config = (store.Root / "curl.cfg").string();
    {
        std::ofstream out(config);
        for (const auto& url : urls)
            out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
    int round = 0;
    std::size_t received = 0;
    auto project = [&]
    {
        // Distinct URLs per round: a loader of the last round may still be registered.
        const std::string suffix = "?r=" + std::to_string(round++);
        int completed = 0;
        for (const auto& url : urls)
            WebRequestLoader::Load(
                url + suffix,
                [&](const std::shared_ptr<ILoader>& loader)
                {
                    ++completed;
                    if (loader->IsSuccess())
                        received += static_cast<WebRequestLoader&>(*loader).WebRequest()->Data().size();
                });
        while (completed < requests)
            Platform::Engine::RunFrame();
        LoaderPrivate::DisposeAll();
    };
    bool curlFailed = false;
    auto peer = [&]
    {
        const char* argv[] = {"curl",           "--silent",   "--no-progress-meter",
                              "--fail",         "--parallel", "--parallel-immediate",
                              "--parallel-max", "15",         "-K",
                              config.c_str(),   nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
            waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            curlFailed = true;
    };
    auto times = BenchSupport::MeasureAlternating(kQuick ? 3 : 9, project, peer);
    if (curlFailed)
        std::printf("curl --parallel --parallel-immediate failed: the peer figure is not valid\n");
    const double mib = static_cast<double>(body.size()) * requests / (1 << 20);
    std::printf("%d web requests of 64 KiB, 15 in flight: WebRequestLoader %.0f MiB/s, curl --parallel "
                "--parallel-immediate %.0f MiB/s "
                "(received %zu of %zu bytes)\n",
                requests, mib / times.ProjectSeconds, mib / times.PeerSeconds, received,
                body.size() * requests * static_cast<std::size_t>(round));
    BenchSupport::ReportGoal(
        std::to_string(requests) +
            " web requests of 64 KiB, throughput vs curl --parallel --parallel-immediate --parallel-max 15",
        curlFailed ? NAN : 1.0 / times.Ratio, Compare::AtLeast, 0.8, "x",
        "(curl time / loader time, median of alternating rounds)");
}

// Sections to run: all by default, or those named on the command line (lookup, bytes16,
// bytes64, bytes256, frame, memory, web); the options of the bench script (--benchmark_...) are ignored.
bool Selected(int argc, char** argv, std::string_view section)
{
    bool named = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--"))
            continue;
        named = true;
        if (arg == section)
            return true;
    }
    return !named;
}
} // namespace

int main(int argc, char** argv)
{
    auto previous = Platform::EngineLog::SetSink(std::make_shared<NullSink>());
    {
        Store store;
        if (Selected(argc, argv, "lookup"))
            CreateLoaderLookup(store);
        if (Selected(argc, argv, "bytes16"))
            AsyncThroughput(store, 16 * 1024, kQuick ? 1'000 : 10'000);
        if (Selected(argc, argv, "bytes64"))
            AsyncThroughput(store, 64 * 1024, kQuick ? 500 : 10'000);
        if (Selected(argc, argv, "bytes256"))
            AsyncThroughput(store, 256 * 1024, kQuick ? 500 : 10'000);
        if (Selected(argc, argv, "frame"))
            FrameCostWhileWaiting(store);
        if (Selected(argc, argv, "memory"))
            MemoryPerLoader(store);
        if (Selected(argc, argv, "web"))
            WebRequests(store);
    }
    Platform::EngineLog::SetSink(previous);
    return 0;
}
