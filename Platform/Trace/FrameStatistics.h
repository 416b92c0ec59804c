// What the frames of a traced run looked like: how many ran, the median, 95th and 99th
// percentile (nearest rank) and longest frame time, and the longest frames (the main thread's
// stalls) with the work that ran inside each. FrameStatisticsBuilder gathers them
// frame by frame with bounded memory.
// Threads: one thread at a time (the tracer feeds it from the frame thread under its lock).
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Json.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform
{
struct FrameStatistics
{
    struct Work
    {
        std::string Name;
        std::int64_t Count = 0;
        double Milliseconds = 0; // in all
    };
    struct Stall
    {
        std::int64_t Frame = 0;
        double Milliseconds = 0;
        std::vector<Work> Ran; // longest first
    };

    std::int64_t FramesRun = 0;
    /// Frames the percentiles are taken over (all of them unless the run was very long).
    std::int64_t FramesSampled = 0;
    double MedianMilliseconds = 0;
    double P95Milliseconds = 0;
    double P99Milliseconds = 0;
    double LongestMilliseconds = 0;
    std::vector<Stall> LongestStalls; // longest first, at most kStallsKept

    static constexpr std::size_t kStallsKept = 5;
    static constexpr std::size_t kWorkShownPerStall = 6;

    APPBRIDGE_PLATFORM_API JsonValue ToJson() const;
    /// Lines for a person: the summary, then one line per stall with its longest work.
    APPBRIDGE_PLATFORM_API std::vector<std::string> Lines() const;
};

class APPBRIDGE_PLATFORM_API FrameStatisticsBuilder
{
public:
    /// Frame times kept for the percentiles; frames beyond are counted and may be stalls.
    static constexpr std::size_t kFramesSampled = std::size_t{1} << 20;
    /// Distinct kinds of work remembered per frame.
    static constexpr std::size_t kWorkKindsPerFrame = 32;

    void Clear();
    void BeginFrame();
    /// Work that ran inside the current frame (ignored outside a frame); work of one name is
    /// summed. Spans inside spans are work of their own, so the times of nested work overlap.
    void AddWork(std::string_view name, double milliseconds);
    void EndFrame(std::int64_t frame, double milliseconds);
    FrameStatistics Result() const;

private:
    std::vector<double> m_Times;
    std::int64_t m_FramesRun = 0;
    double m_Longest = 0;
    bool m_InFrame = false;
    std::vector<FrameStatistics::Work> m_Current;
    std::vector<FrameStatistics::Stall> m_Stalls; // longest first
};
} // namespace Platform
