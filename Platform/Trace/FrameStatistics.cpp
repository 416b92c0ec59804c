/*
 * Gathers frame times and the work inside each frame, and turns them into percentiles and a short
 * list of the longest frames. For each frame the builder expects BeginFrame, then AddWork for each
 * piece of work, then EndFrame, which decides whether the frame joins the stalls. Result takes a
 * snapshot at any point, and ToJson and Lines render that snapshot for programs and for people.
 */
#include "appbridge/Platform/Trace/FrameStatistics.h"

#include "appbridge/Platform/Format.h"

#include <algorithm>
#include <cmath>

namespace Platform
{
namespace
{
// The nearest-rank percentile of sorted `times`: the smallest time that at least `percent`
// of the frames do not exceed.
double Percentile(const std::vector<double>& sorted, double percent)
{
    if (sorted.empty())
        return 0;
    // With 10 times, 50 percent gives rank 5 and 95 percent gives ceil(9.5) = 10, the longest. The
    // result is thus a time that was measured, never a mean of two.
    const auto rank =
        static_cast<std::size_t>(std::ceil(percent / 100.0 * static_cast<double>(sorted.size())));
    // Ranks count from 1. The clamp keeps a rank of 0 from wrapping below the first element.
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}
} // namespace

JsonValue FrameStatistics::ToJson() const
{
    JsonValue stalls = JsonValue::array();
    for (const Stall& stall : LongestStalls)
    {
        JsonValue ran = JsonValue::array();
        for (const Work& work : stall.Ran)
            ran.push_back({{"name", work.Name}, {"count", work.Count}, {"ms", work.Milliseconds}});
        stalls.push_back({{"frame", stall.Frame}, {"ms", stall.Milliseconds}, {"ran", std::move(ran)}});
    }
    return {{"framesRun", FramesRun},
            {"framesSampled", FramesSampled},
            {"medianMs", MedianMilliseconds},
            {"p95Ms", P95Milliseconds},
            {"p99Ms", P99Milliseconds},
            {"longestMs", LongestMilliseconds},
            {"longestStalls", std::move(stalls)}};
}

std::vector<std::string> FrameStatistics::Lines() const
{
    std::vector<std::string> lines;
    lines.push_back(fmt::format("frames run {}, frame time median {:.3f} ms, 95th percentile {:.3f} ms, "
                                "99th percentile {:.3f} ms, longest {:.3f} ms",
                                FramesRun, MedianMilliseconds, P95Milliseconds, P99Milliseconds,
                                LongestMilliseconds));
    for (std::size_t i = 0; i < LongestStalls.size(); ++i)
    {
        const Stall& stall = LongestStalls[i];
        std::string ran;
        // Work is stored longest first, so the cut drops the shortest; ToJson writes the whole
        // list.
        for (std::size_t w = 0; w < std::min(stall.Ran.size(), kWorkShownPerStall); ++w)
        {
            const Work& work = stall.Ran[w];
            ran += ran.empty() ? "" : ", ";
            ran += work.Count > 1 ? fmt::format("{} x{} {:.3f} ms", work.Name, work.Count, work.Milliseconds)
                                  : fmt::format("{} {:.3f} ms", work.Name, work.Milliseconds);
        }
        lines.push_back(fmt::format("stall {}: frame {}, {:.3f} ms{}{}", i + 1, stall.Frame,
                                    stall.Milliseconds, ran.empty() ? "" : ": ", ran));
    }
    return lines;
}

// Assigning a fresh builder also resets fields that are added later.
void FrameStatisticsBuilder::Clear()
{
    *this = FrameStatisticsBuilder();
}

void FrameStatisticsBuilder::BeginFrame()
{
    m_InFrame = true;
    // EndFrame leaves the list filled, so without this the next frame would inherit its work.
    m_Current.clear();
}

void FrameStatisticsBuilder::AddWork(std::string_view name, double milliseconds)
{
    if (!m_InFrame)
        return;
    const auto same = std::find_if(m_Current.begin(), m_Current.end(),
                                   [&](const FrameStatistics::Work& work) { return work.Name == name; });
    // A known name is summed even when the list is full; a new name is dropped once
    // kWorkKindsPerFrame kinds are held.
    if (same != m_Current.end())
    {
        ++same->Count;
        same->Milliseconds += milliseconds;
    }
    else if (m_Current.size() < kWorkKindsPerFrame)
        m_Current.push_back({std::string(name), 1, milliseconds});
}

void FrameStatisticsBuilder::EndFrame(std::int64_t frame, double milliseconds)
{
    m_InFrame = false;
    ++m_FramesRun;
    m_Longest = std::max(m_Longest, milliseconds);
    // Beyond the limit the percentiles describe only the first kFramesSampled frames, while the
    // frame count, the longest time and the stalls still cover the whole run.
    if (m_Times.size() < kFramesSampled)
        m_Times.push_back(milliseconds);
    // Of equal stalls the earlier is kept: the first time a start hitches is the one to look at.
    if (m_Stalls.size() == FrameStatistics::kStallsKept && m_Stalls.back().Milliseconds >= milliseconds)
        return;
    std::sort(m_Current.begin(), m_Current.end(),
              [](const auto& a, const auto& b) { return a.Milliseconds > b.Milliseconds; });
    // Finds the first strictly shorter stall, so an equal one stays behind its elders: 20 ms added
    // to 30, 20, 10 goes in before the 10.
    const auto at =
        std::find_if(m_Stalls.begin(), m_Stalls.end(),
                     [&](const FrameStatistics::Stall& stall) { return stall.Milliseconds < milliseconds; });
    // The list holds one stall too many until the last, shortest one is removed below.
    m_Stalls.insert(at, {frame, milliseconds, m_Current});
    if (m_Stalls.size() > FrameStatistics::kStallsKept)
        m_Stalls.pop_back();
}

FrameStatistics FrameStatisticsBuilder::Result() const
{
    FrameStatistics result;
    result.FramesRun = m_FramesRun;
    result.FramesSampled = static_cast<std::int64_t>(m_Times.size());
    // Sorts a copy, which leaves the builder able to take more frames.
    std::vector<double> sorted = m_Times;
    std::sort(sorted.begin(), sorted.end());
    result.MedianMilliseconds = Percentile(sorted, 50);
    result.P95Milliseconds = Percentile(sorted, 95);
    result.P99Milliseconds = Percentile(sorted, 99);
    result.LongestMilliseconds = m_Longest;
    result.LongestStalls = m_Stalls;
    return result;
}
} // namespace Platform
