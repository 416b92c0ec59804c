// Shared by the benchmark programs: medians of repetitions, alternating measurement of the
// project and its peer, and one "GOAL" line per goal so that scripts/bench.sh can collect them.
//
// Every goal line has the form
//   GOAL <name>: <measured> (goal <comparison>) met
//   GOAL <name>: <measured> (goal <comparison>) MISSED
// where <measured> is a median over repetitions with the peer measured in the same run.
#pragma once

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace BenchSupport
{
enum class Compare
{
    AtMost,  // measured <= limit meets the goal (time ratios, costs, memory)
    AtLeast, // measured >= limit meets the goal (throughput ratios)
};

/// Median of a sample (the mean of the middle two for an even count); NaN for no sample.
inline double Median(std::vector<double> values)
{
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

/// Prints one goal line and returns whether the goal is met. `unit` follows the figures
/// ("x" for ratios, " ns", " B/entry"...); `detail` says what was measured against what.
inline bool ReportGoal(const std::string& name, double measured, Compare how, double limit,
                       const std::string& unit = "x", const std::string& detail = "")
{
    bool met = std::isfinite(measured) && (how == Compare::AtMost ? measured <= limit : measured >= limit);
    std::printf("GOAL %s: %.3f%s%s%s (goal %s %.3g%s) %s\n", name.c_str(), measured, unit.c_str(),
                detail.empty() ? "" : " ", detail.c_str(), how == Compare::AtMost ? "<=" : ">=", limit,
                unit.c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

/// Times of an alternating measurement: per-side medians and the median of the per-round ratios.
struct PairedTimes
{
    double ProjectSeconds = 0; // median
    double PeerSeconds = 0;    // median
    double Ratio = 0;          // median of project / peer per round
};

/// Runs `project` then `peer`, `rounds` times in turn, so that a change of machine load during
/// the run weighs on both sides alike.
inline PairedTimes MeasureAlternating(int rounds, const std::function<void()>& project,
                                      const std::function<void()>& peer)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> projectTimes, peerTimes, ratios;
    for (int round = 0; round < rounds; ++round)
    {
        auto t0 = Clock::now();
        project();
        auto t1 = Clock::now();
        peer();
        auto t2 = Clock::now();
        double a = std::chrono::duration<double>(t1 - t0).count();
        double b = std::chrono::duration<double>(t2 - t1).count();
        projectTimes.push_back(a);
        peerTimes.push_back(b);
        ratios.push_back(a / b);
    }
    return {Median(projectTimes), Median(peerTimes), Median(ratios)};
}

/// A time ratio between two Google Benchmark cases of the same program, with its goal.
/// A comparison without a limit (NaN) prints an informational "ratio" line only.
struct Comparison
{
    std::string Project; // benchmark name of the project's case
    std::string Peer;    // benchmark name of the peer or limit
    std::string Goal;    // the goal's name on its GOAL line (or the words of a ratio line)
    double Limit = std::numeric_limits<double>::quiet_NaN();
    Compare How = Compare::AtMost;
};

/// Console output plus, at the end, one line per comparison: the project's time over the peer's,
/// each the median over repetitions (or the single run when there are none).
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<Comparison> comparisons) : m_Comparisons(std::move(comparisons)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration)
                m_Samples[name].push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const Comparison& c : m_Comparisons)
        {
            double project = MedianOf(c.Project), peer = MedianOf(c.Peer);
            if (std::isnan(project) || std::isnan(peer))
            {
                if (!std::isnan(c.Limit))
                    std::printf("GOAL %s: not measured (%s or %s did not run) MISSED\n", c.Goal.c_str(),
                                c.Project.c_str(), c.Peer.c_str());
                continue;
            }
            double ratio = project / peer;
            if (std::isnan(c.Limit))
                std::printf("ratio %-60s time %.3fx of %s  (%s)\n", c.Project.c_str(), ratio, c.Peer.c_str(),
                            c.Goal.c_str());
            else
                ReportGoal(c.Goal, ratio, c.How, c.Limit, "x", "(" + c.Project + " / " + c.Peer + ")");
        }
    }

    /// Median time of a case over its repetitions, in the case's own time unit; NaN if it did not run.
    double MedianOf(const std::string& name) const
    {
        auto it = m_Samples.find(name);
        return it == m_Samples.end() ? std::numeric_limits<double>::quiet_NaN() : Median(it->second);
    }

private:
    std::vector<Comparison> m_Comparisons;
    std::map<std::string, std::vector<double>> m_Samples;
};

/// Plain threads of a peer, started once and kept as the project's workers are, each round
/// handing them a list of work. Threads started anew for every round do not compare alike:
/// they fault in more of their buffers' pages afresh than long-lived threads, whose memory the
/// allocator keeps for them, and read slower for it (the loader benchmark prints both forms
/// and the page faults of each side).
class PlainThreads
{
public:
    explicit PlainThreads(int threads)
    {
        for (int t = 0; t < threads; ++t)
            m_Threads.emplace_back([this] { Serve(); });
    }
    ~PlainThreads()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Quit = true;
        }
        m_Wake.notify_all();
        for (auto& thread : m_Threads)
            thread.join();
    }

    /// Runs `work(i)` for every i below `count` on the threads; returns when all are done.
    /// One calling thread at a time.
    void Run(int count, const std::function<void(int)>& work)
    {
        std::unique_lock lock(m_Mutex);
        m_Work = &work;
        m_Count = count;
        m_Next = 0;
        m_Busy = static_cast<int>(m_Threads.size());
        ++m_Generation;
        m_Wake.notify_all();
        m_Done.wait(lock, [this] { return m_Busy == 0; });
        m_Work = nullptr;
    }

private:
    void Serve()
    {
        std::uint64_t seen = 0;
        for (;;)
        {
            const std::function<void(int)>* work = nullptr;
            int count = 0;
            {
                std::unique_lock lock(m_Mutex);
                m_Wake.wait(lock, [&] { return m_Quit || m_Generation != seen; });
                if (m_Quit)
                    return;
                seen = m_Generation;
                work = m_Work;
                count = m_Count;
            }
            for (int i; (i = m_Next.fetch_add(1)) < count;)
                (*work)(i);
            std::lock_guard lock(m_Mutex);
            if (--m_Busy == 0)
                m_Done.notify_one();
        }
    }

    std::vector<std::thread> m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_Wake, m_Done;
    const std::function<void(int)>* m_Work = nullptr;
    int m_Count = 0, m_Busy = 0;
    std::atomic<int> m_Next{0};
    std::uint64_t m_Generation = 0;
    bool m_Quit = false;
};

/// Points the packaged-asset reader (the app's native library, beside this program's libraries)
/// at `root`, the way the host does before start; false when the library or its root is refused.
inline bool SetPackagedAssetRoot(const std::string& root)
{
    const std::filesystem::path library =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib" /
        "libAndroidBridge.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW);
    if (handle == nullptr)
        return false;
    auto setRoot =
        reinterpret_cast<std::int32_t (*)(const char*)>(dlsym(handle, "AndroidBridge_SetAssetRoot"));
    return setRoot != nullptr && setRoot(root.c_str()) != 0;
}

inline int RunWithRatios(int argc, char** argv, std::vector<Comparison> comparisons)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(comparisons));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
} // namespace BenchSupport
