// trace: sums up a trace written by appbridge-host --trace (or by a game's own Tracer) and
// draws its timeline as SVG.

#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "ToolFiles.h"
#include "TraceTimeline.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Types.h"

#include <cstdio>
#include <memory>

namespace Inspect
{
namespace
{
struct TraceArguments
{
    std::string File;
    std::string Svg;
};

int RunTrace(const TraceArguments& arguments)
{
    try
    {
        const Platform::Bytes bytes = ReadWholeFile(arguments.File);
        Platform::JsonValue trace;
        try
        {
            trace = Platform::JsonValue::parse(bytes.begin(), bytes.end());
        }
        catch (const Platform::JsonError& error)
        {
            throw Platform::FormatError(arguments.File + " is no JSON: " + error.what());
        }
        const std::vector<TraceLane> lanes = TraceLanes(trace);
        std::printf("%zu threads\n", lanes.size());
        for (const TraceLane& lane : lanes)
            std::printf("  %s: %zu spans, %zu asynchronous spans\n", lane.Name.c_str(), lane.Spans,
                        lane.AsyncSpans);
        if (trace.contains("otherData") && trace["otherData"].contains("frameStatistics"))
            std::printf("frame statistics: %s\n", trace["otherData"]["frameStatistics"].dump().c_str());
        if (!arguments.Svg.empty())
        {
            const std::string svg = TraceTimelineSvg(trace);
            WriteWholeFile(arguments.Svg, Platform::AsBytes(svg));
            std::printf("timeline written to %s\n", arguments.Svg.c_str());
        }
        return ToolCommandLine::ExitSuccess;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect trace: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

Command AddTraceCommand(CLI::App& app)
{
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "trace", "sum up a timeline trace and draw it as SVG",
        "Reads a trace in the Trace Event Format (appbridge-host --trace FILE), prints its\n"
        "threads and frame statistics, and with --svg draws the timeline: a lane per thread,\n"
        "the frames as ticks along the top, spans coloured by kind, the longest stall marked.\n"
        "See doc/Architecture.md, \"Seeing a run\".");
    auto arguments = std::make_shared<TraceArguments>();
    parser->add_option("FILE", arguments->File, "the trace (JSON)")->required()->type_name("");
    parser->add_option("--svg", arguments->Svg, "draw the timeline into this SVG file")->type_name("OUT.svg");
    return {parser, [arguments] { return RunTrace(*arguments); }};
}
} // namespace Inspect
