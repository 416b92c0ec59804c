#include "TraceTimeline.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace Inspect
{
namespace
{
constexpr double kWidth = 1600;
constexpr double kPlotLeft = 190;
constexpr double kPlotRight = 1585;
constexpr double kRulerTop = 30;
constexpr double kRulerHeight = 18;
constexpr double kLanesTop = 70;
constexpr double kRowHeight = 14;
constexpr double kLanePadding = 5;
constexpr double kLaneGap = 6;
constexpr double kLegendHeight = 30;
// The strip at each lane's left edge: a colour used for nothing else, so a reader of the
// picture (a person or a test) finds one strip per lane.
constexpr const char* kLaneMarkerColour = "#2b4c8c";

const char* CategoryColour(const std::string& category)
{
    static const std::map<std::string, const char*, std::less<>> colours = {
        {"frame", "#c7d0dc"},  {"engine", "#7fb0e0"}, {"task", "#5a8fcf"}, {"bridge", "#9579bd"},
        {"loader", "#f29a4a"}, {"start", "#8dbb4f"},  {"pool", "#45b5c9"}, {"http", "#d0574f"},
    };
    const auto found = colours.find(category);
    return found != colours.end() ? found->second : "#a0a0a0";
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    return out;
}

struct Bar
{
    double Start = 0, End = 0; // microseconds
    std::string Name, Category;
    std::size_t Row = 0;
    bool Inner = false; // an asynchronous span inside another of its id
};

struct Lane
{
    TraceLane Info;
    long long SortIndex = 0;
    std::vector<Bar> Spans;
    std::vector<Bar> Async;
    std::size_t SpanRows = 0;
    std::size_t AsyncRows = 0;
};

struct Timeline
{
    std::vector<Lane> Lanes;
    std::vector<double> FrameStarts;
    std::optional<std::pair<double, double>> LongestStall;
    std::string LongestStallText;
    double First = 0, Last = 0;
};

Timeline Build(const Platform::JsonValue& trace)
{
    if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array())
        throw Platform::FormatError("the file is no trace: it has no \"traceEvents\" array");
    const auto& events = trace["traceEvents"];
    Timeline timeline;
    std::map<long long, Lane> lanes;
    for (const auto& event : events)
    {
        if (event.value("ph", "") != "M" || !event.contains("tid"))
            continue;
        Lane& lane = lanes[event["tid"].get<long long>()];
        lane.Info.Tid = event["tid"].get<long long>();
        lane.SortIndex = lane.Info.Tid;
        if (event.value("name", "") == "thread_name")
            lane.Info.Name = event["args"].value("name", "");
        else if (event.value("name", "") == "thread_sort_index")
            lane.SortIndex = event["args"].value("sort_index", lane.Info.Tid);
    }
    std::erase_if(lanes, [](const auto& entry) { return entry.second.Info.Name.empty(); });

    std::optional<long long> stallFrame;
    double stallMs = 0;
    if (trace.contains("otherData") && trace["otherData"].contains("frameStatistics"))
    {
        const auto& stalls =
            trace["otherData"]["frameStatistics"].value("longestStalls", Platform::JsonValue::array());
        if (!stalls.empty())
        {
            stallFrame = stalls[0].value("frame", 0LL);
            stallMs = stalls[0].value("ms", 0.0);
        }
    }

    struct Open
    {
        double Start;
        std::string Name, Category;
    };
    std::map<long long, std::vector<Open>> open;
    struct AsyncOpen
    {
        double Start;
        std::string Name, Category;
        long long Tid;
    };
    std::map<std::pair<std::string, std::string>, std::vector<AsyncOpen>> asyncOpen;
    timeline.First = std::numeric_limits<double>::max();
    timeline.Last = std::numeric_limits<double>::lowest();
    for (const auto& event : events)
    {
        const std::string phase = event.value("ph", "");
        if (phase == "M" || !event.contains("ts") || !event["ts"].is_number() || !event.contains("tid"))
            continue;
        const double ts = event["ts"].get<double>();
        const long long tid = event["tid"].get<long long>();
        timeline.First = std::min(timeline.First, ts);
        timeline.Last = std::max(timeline.Last, ts);
        const std::string name = event.value("name", "");
        const std::string category = event.value("cat", "");
        if (phase == "B")
        {
            open[tid].push_back({ts, name, category});
            if (name == "frame" && lanes.contains(tid))
                timeline.FrameStarts.push_back(ts);
        }
        else if (phase == "E" && !open[tid].empty())
        {
            Open begun = open[tid].back();
            open[tid].pop_back();
            if (!lanes.contains(tid))
                continue;
            lanes[tid].Spans.push_back({begun.Start, ts, begun.Name, begun.Category, open[tid].size()});
            if (begun.Name == "frame" && stallFrame && event.contains("args") &&
                event["args"].value("frame", -1LL) == *stallFrame)
                timeline.LongestStall = {begun.Start, ts};
        }
        else if ((phase == "b" || phase == "e") && event.contains("id"))
        {
            auto& stack = asyncOpen[{category, event["id"].dump()}];
            if (phase == "b")
            {
                stack.push_back({ts, name, category, stack.empty() ? tid : stack.front().Tid});
                continue;
            }
            const auto same = std::find_if(stack.rbegin(), stack.rend(),
                                           [&](const AsyncOpen& each) { return each.Name == name; });
            if (same == stack.rend())
                continue;
            const AsyncOpen begun = *same;
            const bool inner = std::next(same) != stack.rend();
            stack.erase(std::next(same).base());
            if (lanes.contains(begun.Tid))
                lanes[begun.Tid].Async.push_back({begun.Start, ts, begun.Name, begun.Category, 0, inner});
        }
    }
    if (timeline.First > timeline.Last)
        timeline.First = timeline.Last = 0;

    const double pixelsPerMicro = (kPlotRight - kPlotLeft) / std::max(1.0, timeline.Last - timeline.First);
    for (auto& [tid, lane] : lanes)
    {
        for (const Bar& span : lane.Spans)
            lane.SpanRows = std::max(lane.SpanRows, span.Row + 1);
        lane.Info.Spans = lane.Spans.size();
        // Outer asynchronous spans packed into rows, each into the first row free at its start;
        // an inner span goes into its outer one's row.
        std::sort(lane.Async.begin(), lane.Async.end(),
                  [](const Bar& a, const Bar& b)
                  { return a.Start != b.Start ? a.Start < b.Start : !a.Inner && b.Inner; });
        std::vector<double> rowEnds;
        std::vector<std::pair<double, std::size_t>> outers; // end, row
        for (Bar& bar : lane.Async)
        {
            if (bar.Inner)
            {
                for (auto outer = outers.rbegin(); outer != outers.rend(); ++outer)
                    if (outer->first >= bar.End)
                    {
                        bar.Row = outer->second;
                        break;
                    }
                continue;
            }
            ++lane.Info.AsyncSpans;
            const double gap = 2 / pixelsPerMicro;
            std::size_t row = 0;
            while (row < rowEnds.size() && rowEnds[row] + gap > bar.Start)
                ++row;
            if (row == rowEnds.size())
                rowEnds.push_back(0);
            rowEnds[row] = bar.End;
            bar.Row = row;
            outers.push_back({bar.End, row});
        }
        lane.AsyncRows = rowEnds.size();
        timeline.Lanes.push_back(std::move(lane));
    }
    std::stable_sort(timeline.Lanes.begin(), timeline.Lanes.end(),
                     [](const Lane& a, const Lane& b) { return a.SortIndex < b.SortIndex; });
    if (timeline.LongestStall)
        timeline.LongestStallText = fmt::format("longest stall: frame {}, {:.3f} ms", *stallFrame, stallMs);
    return timeline;
}

double LaneHeight(const Lane& lane)
{
    const std::size_t rows = std::max<std::size_t>(1, lane.SpanRows + lane.AsyncRows);
    return 2 * kLanePadding + static_cast<double>(rows) * kRowHeight;
}
} // namespace

std::vector<TraceLane> TraceLanes(const Platform::JsonValue& trace)
{
    std::vector<TraceLane> lanes;
    for (const Lane& lane : Build(trace).Lanes)
        lanes.push_back(lane.Info);
    return lanes;
}

std::string TraceTimelineSvg(const Platform::JsonValue& trace)
{
    const Timeline timeline = Build(trace);
    double height = kLanesTop;
    for (const Lane& lane : timeline.Lanes)
        height += LaneHeight(lane) + kLaneGap;
    height += kLegendHeight;
    const double span = std::max(1.0, timeline.Last - timeline.First);
    const auto x = [&](double ts)
    { return kPlotLeft + (ts - timeline.First) / span * (kPlotRight - kPlotLeft); };

    std::string svg;
    auto out = std::back_inserter(svg);
    fmt::format_to(out,
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1:.0f}\" "
                   "viewBox=\"0 0 {0} {1:.0f}\" font-family=\"sans-serif\" font-size=\"11\">\n",
                   kWidth, height);
    fmt::format_to(out, "<rect width=\"{}\" height=\"{:.0f}\" fill=\"#ffffff\"/>\n", kWidth, height);
    fmt::format_to(
        out,
        "<text x=\"10\" y=\"18\" font-size=\"14\" font-weight=\"bold\">Timeline: {:.3f} ms, {} frames, "
        "{} threads</text>\n",
        span / 1000.0, timeline.FrameStarts.size(), timeline.Lanes.size());

    // The frames as ticks on a ruler, with the time at its ends.
    fmt::format_to(
        out, "<g class=\"frames\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"#eef1f5\"/>\n",
        kPlotLeft, kRulerTop, kPlotRight - kPlotLeft, kRulerHeight);
    fmt::format_to(out, "<text x=\"10\" y=\"{}\">frames</text>\n", kRulerTop + 13);
    for (double start : timeline.FrameStarts)
        fmt::format_to(out,
                       "<line x1=\"{0:.2f}\" x2=\"{0:.2f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#44546a\" "
                       "stroke-width=\"1\"/>\n",
                       x(start), kRulerTop, kRulerTop + kRulerHeight);
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\">0 ms</text><text x=\"{}\" y=\"{}\" text-anchor=\"end\">{:.1f} "
                   "ms</text></g>\n",
                   kPlotLeft, kRulerTop + kRulerHeight + 12, kPlotRight, kRulerTop + kRulerHeight + 12,
                   span / 1000.0);

    double top = kLanesTop;
    for (std::size_t i = 0; i < timeline.Lanes.size(); ++i)
    {
        const Lane& lane = timeline.Lanes[i];
        const double laneHeight = LaneHeight(lane);
        fmt::format_to(out, "<g class=\"lane\" data-tid=\"{}\">\n", lane.Info.Tid);
        fmt::format_to(out, "<rect x=\"12\" y=\"{:.1f}\" width=\"{}\" height=\"{:.1f}\" fill=\"{}\"/>\n", top,
                       kWidth - 17, laneHeight, i % 2 ? "#ffffff" : "#f3f5f9");
        fmt::format_to(
            out,
            "<rect class=\"lane-marker\" x=\"0\" y=\"{:.1f}\" width=\"9\" height=\"{:.1f}\" fill=\"{}\"/>\n",
            top, laneHeight, kLaneMarkerColour);
        fmt::format_to(out, "<text x=\"16\" y=\"{:.1f}\">{}</text>\n", top + kLanePadding + 10,
                       Escaped(lane.Info.Name));
        const auto bar = [&](const Bar& each, double y, double h)
        {
            const double left = x(each.Start);
            const double width = std::max(0.5, x(each.End) - left);
            fmt::format_to(out,
                           "<rect x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{:.1f}\" fill=\"{}\">"
                           "<title>{} ({}): {:.3f} ms</title></rect>\n",
                           left, y, width, h, CategoryColour(each.Category), Escaped(each.Name),
                           Escaped(each.Category), (each.End - each.Start) / 1000.0);
            if (width > 60 && !each.Inner)
                fmt::format_to(
                    out, "<text x=\"{:.2f}\" y=\"{:.1f}\" font-size=\"9\" clip-path=\"none\">{}</text>\n",
                    left + 2, y + h - 3, Escaped(each.Name.substr(0, static_cast<std::size_t>(width / 5.5))));
        };
        for (const Bar& each : lane.Spans)
            bar(each, top + kLanePadding + static_cast<double>(each.Row) * kRowHeight, kRowHeight - 2);
        for (const Bar& each : lane.Async)
        {
            const double rowTop =
                top + kLanePadding + static_cast<double>(lane.SpanRows + each.Row) * kRowHeight;
            if (each.Inner)
                bar(each, rowTop + 8, 4);
            else
                bar(each, rowTop, kRowHeight - 2);
        }
        svg += "</g>\n";
        top += laneHeight + kLaneGap;
    }

    if (timeline.LongestStall)
    {
        const double left = x(timeline.LongestStall->first);
        const double width = std::max(2.0, x(timeline.LongestStall->second) - left);
        fmt::format_to(
            out,
            "<g class=\"longest-stall\"><rect x=\"{:.2f}\" y=\"{}\" width=\"{:.2f}\" height=\"{:.1f}\" "
            "fill=\"#e03030\" fill-opacity=\"0.2\" stroke=\"#e03030\" stroke-width=\"1\"/>\n",
            left, kRulerTop, width, top - kRulerTop);
        fmt::format_to(out,
                       "<text x=\"{:.2f}\" y=\"{}\" fill=\"#c02020\" font-weight=\"bold\"{}>{}</text></g>\n",
                       left + width + 3 > kPlotRight - 200 ? left - 3 : left + width + 3, kRulerTop - 4,
                       left + width + 3 > kPlotRight - 200 ? " text-anchor=\"end\"" : "",
                       Escaped(timeline.LongestStallText));
    }

    // The legend: a swatch per category.
    double legendX = 10;
    const double legendY = top + 8;
    for (const char* category : {"frame", "engine", "task", "bridge", "loader", "start", "pool", "http"})
    {
        fmt::format_to(out,
                       "<rect x=\"{}\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\"/><text x=\"{}\" "
                       "y=\"{}\">{}</text>\n",
                       legendX, legendY, CategoryColour(category), legendX + 16, legendY + 10, category);
        legendX += 90;
    }
    svg += "</svg>\n";
    return svg;
}
} // namespace Inspect
