// Shared by the benchmark programs: a reporter that prints, after the usual table, the ratio
// of each measured case to its peer (or limit) measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchSupport
{
struct Comparison
{
    std::string Project;  // benchmark name of the project's case
    std::string Peer;     // benchmark name of the peer or limit
    std::string Goal;     // the goal in words, printed beside the ratio
};

/// Console output plus "ratio" lines: project time / peer time per comparison.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit RatioReporter(std::vector<Comparison> comparisons) : m_Comparisons(std::move(comparisons)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const Comparison& c : m_Comparisons)
        {
            auto project = m_Times.find(c.Project);
            auto peer = m_Times.find(c.Peer);
            if (project == m_Times.end() || peer == m_Times.end())
                continue;
            std::printf("ratio %-60s time %.3fx of %s  (%s)\n", c.Project.c_str(), project->second / peer->second,
                        c.Peer.c_str(), c.Goal.c_str());
        }
    }

private:
    std::vector<Comparison> m_Comparisons;
    std::map<std::string, double> m_Times;
};

inline int RunWithRatios(int argc, char** argv, std::vector<Comparison> comparisons)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(comparisons));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
} // namespace BenchSupport
