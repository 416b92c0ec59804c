// Checks a trace against the rules of the Trace Event Format that the viewers rely on: a
// "traceEvents" array of events with a phase, a process, a thread and (but for metadata) a
// time; times that never go back on a thread; every span begun ended on its thread, innermost
// first; every asynchronous span paired by category, id and name; an asynchronous instant only
// inside a span of its id. Shared by the tracer's tests and the host's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace TraceFormat
{
/// What is wrong with `trace`, one text per fault; empty when it follows the rules.
inline std::vector<std::string> Faults(const nlohmann::json& trace)
{
    std::vector<std::string> faults;
    if (!trace.is_object() || !trace.contains("traceEvents") || !trace["traceEvents"].is_array())
        return {"no traceEvents array"};
    std::map<std::int64_t, double> lastTime;
    std::map<std::int64_t, std::vector<std::string>> open;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> asyncOpen;
    for (const auto& event : trace["traceEvents"])
    {
        if (!event.contains("ph") || !event["ph"].is_string() || !event.contains("pid") ||
            !event.contains("tid") || !event.contains("name"))
        {
            faults.push_back("event without ph, pid, tid or name: " + event.dump());
            continue;
        }
        const std::string phase = event["ph"];
        if (phase == "M")
            continue;
        if (!event.contains("ts") || !event["ts"].is_number())
        {
            faults.push_back("event without a time: " + event.dump());
            continue;
        }
        const std::int64_t tid = event["tid"];
        const double ts = event["ts"];
        if (lastTime.contains(tid) && ts < lastTime[tid])
            faults.push_back("time goes back on thread " + std::to_string(tid) + ": " + event.dump());
        lastTime[tid] = ts;
        const std::string name = event["name"];
        if (phase == "B")
            open[tid].push_back(name);
        else if (phase == "E")
        {
            if (open[tid].empty())
                faults.push_back("end without a begin: " + event.dump());
            else if (open[tid].back() != name)
                faults.push_back("end of " + name + " while " + open[tid].back() +
                                 " is innermost: " + event.dump());
            else
                open[tid].pop_back();
        }
        else if (phase == "b" || phase == "e" || phase == "n")
        {
            if (!event.contains("id") || !event.contains("cat"))
            {
                faults.push_back("asynchronous event without id or cat: " + event.dump());
                continue;
            }
            auto& stack = asyncOpen[{event["cat"].get<std::string>(), event["id"].dump()}];
            if (phase == "b")
                stack.push_back(name);
            else if (phase == "n" && stack.empty())
                faults.push_back("asynchronous instant outside a span of its id: " + event.dump());
            else if (phase == "e")
            {
                auto same = std::find(stack.rbegin(), stack.rend(), name);
                if (same == stack.rend())
                    faults.push_back("asynchronous end without a begin: " + event.dump());
                else
                    stack.erase(std::next(same).base());
            }
        }
        else if (phase == "C")
        {
            if (!event.contains("args") || !event["args"].is_object())
                faults.push_back("counter without values: " + event.dump());
        }
        else if (phase != "i" && phase != "X")
            faults.push_back("unexpected phase: " + event.dump());
    }
    for (const auto& [tid, stack] : open)
        for (const auto& name : stack)
            faults.push_back("span " + name + " never ended on thread " + std::to_string(tid));
    for (const auto& [key, stack] : asyncOpen)
        for (const auto& name : stack)
            faults.push_back("asynchronous span " + name + " (" + key.first + ", " + key.second +
                             ") never ended");
    return faults;
}

/// The events of `trace` with phase `phase`, optionally only those named `name`.
inline std::vector<nlohmann::json> Events(const nlohmann::json& trace, const std::string& phase,
                                          const std::string& name = {})
{
    std::vector<nlohmann::json> found;
    for (const auto& event : trace["traceEvents"])
        if (event.value("ph", "") == phase && (name.empty() || event.value("name", "") == name))
            found.push_back(event);
    return found;
}

/// The lane names by thread id.
inline std::map<std::int64_t, std::string> ThreadNames(const nlohmann::json& trace)
{
    std::map<std::int64_t, std::string> names;
    for (const auto& event : Events(trace, "M", "thread_name"))
        names[event["tid"].get<std::int64_t>()] = event["args"]["name"];
    return names;
}
} // namespace TraceFormat
