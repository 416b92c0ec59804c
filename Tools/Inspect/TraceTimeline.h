// The timeline picture of a trace in the Trace Event Format, as SVG: a lane per thread with
// its spans stacked by depth and its asynchronous spans (loaders, the start's stages, web
// requests) packed in rows below them, the frames as ticks along the top, spans coloured by
// their category, and the longest frame (the worst stall) marked across every lane.
// Threads: no shared state.
#pragma once

#include "appbridge/Platform/Json.h"

#include <string>
#include <vector>

namespace Inspect
{
struct TraceLane
{
    long long Tid = 0;
    std::string Name;
    std::size_t Spans = 0;      // begin-end spans
    std::size_t AsyncSpans = 0; // asynchronous spans begun on this thread, outermost only
};

/// The lanes of `trace` in the order they are drawn. Raises Platform::FormatError when it has
/// no "traceEvents" array.
std::vector<TraceLane> TraceLanes(const Platform::JsonValue& trace);

/// The picture of `trace` as an SVG document.
std::string TraceTimelineSvg(const Platform::JsonValue& trace);
} // namespace Inspect
