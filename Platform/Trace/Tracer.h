// A timeline recorder for seeing where a run's time goes: spans, asynchronous spans by id,
// instants and counters from any thread, written out in the Trace Event Format (the JSON with
// "traceEvents" that Perfetto's viewer and the browsers' trace viewers open as it is). A game
// starts and stops it around what it wants to see (its start, a loading screen); the host's
// --trace option is built on it.
//
// Cost: while off, every recording call and macro is one relaxed load of a flag. While on, an
// event is a fixed record and a copy of its name's and arguments' bytes into a ring of the
// recording thread's own (under that thread's lock, which nobody else takes while the trace
// runs), stamped with the processor's cycle counter where the kernel trusts it; nothing is
// allocated or formatted per event: the writer formats. Memory stays bounded: a thread that
// records more than its ring holds keeps its newest events, and the writer drops the ends
// whose begins were overwritten and closes what is still open at the stop, so what is written
// is always well paired.
//
// Threads: the recording calls, SetThreadName and IsOn from any thread. Start, Stop, the
// writers and Statistics from one thread at a time; Start names its caller's lane "main"
// unless that thread has a name, and the frame calls (FrameBegin, FrameEnd) come from that
// thread.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Trace/FrameStatistics.h"
#include "appbridge/Platform/Trace/TraceArgs.h"
#include "appbridge/Platform/Trace/TraceName.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Platform
{
struct TraceOptions
{
    /// Events each thread keeps; older ones are overwritten once its ring is full. A thread's
    /// rings take 40 bytes per event and a text ring of 32 bytes per event (rounded up to a
    /// power of two) for the names and arguments, where an event whose text does not fit
    /// overwrites older ones too; only the pages used take memory, and a thread keeps its rings
    /// for the next trace of the same size. At most 2^26.
    std::size_t EventsPerThread = std::size_t{1} << 18;
};

class APPBRIDGE_PLATFORM_API Tracer
{
public:
    Tracer() = delete;

    /// Clears what an earlier trace recorded and starts recording.
    static void Start(const TraceOptions& options = {});
    /// Stops recording; what was recorded stays until the next Start.
    static void Stop();
    static bool IsOn() noexcept { return s_On.load(std::memory_order_relaxed); }

    /// The lane name of the calling thread in every trace from now on (any time, also while
    /// off: pool workers name themselves when they start).
    static void SetThreadName(std::string name);

    /// A span on the calling thread; spans of one thread nest (TraceScope pairs them).
    /// Categories are string literals (kept by address); names and arguments are copied.
    static void Begin(const char* category, TraceName name, const TraceArgs& args = {});
    static void End(const char* category, TraceName name, const TraceArgs& args = {});
    /// A span that runs across frames or threads, named by `id` within `category`; spans of one
    /// id nest, and their instants mark moments inside them. An AsyncEnd with an empty name
    /// ends the innermost open span of its id (no need to make its name again).
    static void AsyncBegin(const char* category, TraceName name, std::uint64_t id,
                           const TraceArgs& args = {});
    static void AsyncEnd(const char* category, TraceName name, std::uint64_t id, const TraceArgs& args = {});
    static void AsyncInstant(const char* category, TraceName name, std::uint64_t id,
                             const TraceArgs& args = {});
    /// A moment on the calling thread.
    static void Instant(const char* category, TraceName name, const TraceArgs& args = {});
    /// Counters: a one-value counter (Counter with a number, CounterAdd, CounterHold,
    /// CounterLetGo) changed inside a frame of the calling thread is written once, as the frame
    /// ends (or the trace stops on that thread), with its last value; outside one, at each change.
    /// A counter's values at this moment: one series per number in `series`.
    static void Counter(TraceName name, const TraceArgs& series);
    static void Counter(TraceName name, double value);
    /// Adds `delta` to a running total kept by the tracer since Start and records the total
    /// (counts of things alive, bytes moved so far).
    static void CounterAdd(TraceName name, double delta);
    /// Sets what the thing `id` holds (bytes of a result) within the running total `name` and
    /// records the total: a thing that holds something else now replaces its part, not adds to
    /// it. CounterLetGo takes its part out again; a thing that held nothing in this trace (it
    /// got its result before the Start) changes nothing.
    static void CounterHold(TraceName name, std::uint64_t id, double amount);
    static void CounterLetGo(TraceName name, std::uint64_t id);

    /// A frame of the engine: a span named "frame" whose length feeds the frame statistics,
    /// with the spans that ran inside it (at any depth, summed by name) as the frame's work.
    static void FrameBegin();
    static void FrameEnd(std::int64_t frame);

    /// The trace as one JSON object: "traceEvents" (thread names first, then every event in
    /// time order), "displayTimeUnit" and "otherData" with the frame statistics. Written as it
    /// goes, so the only copy of the events is the rings.
    static void WriteJson(std::ostream& out);
    /// WriteJson to `path`, replaced whole; raises an I/O error when it cannot be written.
    static void WriteJsonFile(const std::string& path);
    /// Where ProcessEnding writes the trace (empty: nowhere, the default).
    static void WriteAtProcessEnd(std::string path);
    /// Called where the process ends without returning (an app's exit or relaunch, which run no
    /// destructors): stops the trace and writes it where WriteAtProcessEnd says, if anywhere;
    /// a failure is reported on standard error.
    static void ProcessEnding() noexcept;
    /// The frames since the last Start.
    static FrameStatistics Statistics();
    /// Events overwritten in the rings since the last Start (kept newest-first per thread).
    static std::uint64_t DroppedEvents();

private:
    static std::atomic<bool> s_On;
};

/// Records an engine frame (Tracer::FrameBegin, FrameEnd) for its lifetime, when tracing is on
/// at its start; `frameNumber` names the frame at its end.
class TraceFrameScope
{
public:
    explicit TraceFrameScope(std::int64_t (*frameNumber)() noexcept) noexcept
        : m_FrameNumber(frameNumber), m_On(Tracer::IsOn())
    {
        if (m_On)
            Tracer::FrameBegin();
    }
    ~TraceFrameScope()
    {
        if (m_On)
            Tracer::FrameEnd(m_FrameNumber());
    }
    TraceFrameScope(const TraceFrameScope&) = delete;
    TraceFrameScope& operator=(const TraceFrameScope&) = delete;

private:
    std::int64_t (*m_FrameNumber)() noexcept;
    bool m_On;
};

/// Records a span on the calling thread for its lifetime, when tracing is on at its start.
/// Arguments added with Arg go on the span's end. While off it costs the test of the flag: its
/// arguments are only made when it is on.
class TraceScope
{
public:
    TraceScope(const char* category, const char* name) noexcept : m_On(Tracer::IsOn())
    {
        if (m_On)
            Start(category, name);
    }
    ~TraceScope()
    {
        if (m_On)
            Finish();
    }
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;

    bool On() const noexcept { return m_On; }
    template <class Value> TraceScope& Arg(std::string_view key, const Value& value)
    {
        if (m_On)
            m_Args.Add(key, value);
        return *this;
    }

private:
    APPBRIDGE_PLATFORM_API void Start(const char* category, const char* name) noexcept;
    APPBRIDGE_PLATFORM_API void Finish() noexcept;

    bool m_On;
    const char* m_Category;
    const char* m_Name;
    union
    {
        TraceArgs m_Args; // made by Start, ended by Finish
    };
};
/// An asynchronous span (Tracer::AsyncBegin to AsyncEnd, `id` within `category`) from its
/// making to End or its end of life, when tracing is on at its start: a frame task's phase,
/// which ends wherever the task returns. Arguments added with Arg go on the span's end.
class TraceAsyncSpan
{
public:
    TraceAsyncSpan(const char* category, const char* name, std::uint64_t id) noexcept
        : m_On(Tracer::IsOn()), m_Category(category), m_Name(name), m_Id(id)
    {
        if (m_On)
            Start();
    }
    ~TraceAsyncSpan() { End(); }
    TraceAsyncSpan(const TraceAsyncSpan&) = delete;
    TraceAsyncSpan& operator=(const TraceAsyncSpan&) = delete;

    template <class Value> TraceAsyncSpan& Arg(std::string_view key, const Value& value)
    {
        if (m_On)
            m_Args.Add(key, value);
        return *this;
    }
    void End() noexcept
    {
        if (m_On)
            Finish();
        m_On = false;
    }

private:
    APPBRIDGE_PLATFORM_API void Start() noexcept;
    APPBRIDGE_PLATFORM_API void Finish() noexcept;

    bool m_On;
    const char* m_Category;
    const char* m_Name;
    std::uint64_t m_Id;
    union
    {
        TraceArgs m_Args; // made by Start, ended by Finish
    };
};
} // namespace Platform

#define APPBRIDGE_TRACE_CONCAT_INNER(a, b) a##b
#define APPBRIDGE_TRACE_CONCAT(a, b) APPBRIDGE_TRACE_CONCAT_INNER(a, b)
/// A span on this thread from here to the end of the enclosing block (literal names only).
#define APPBRIDGE_TRACE_SCOPE(category, name)                                                                \
    const ::Platform::TraceScope APPBRIDGE_TRACE_CONCAT(appbridgeTraceScope, __LINE__)(category, name)
/// Runs `call` (a Tracer call) only while tracing is on: its arguments cost nothing when off.
#define APPBRIDGE_TRACE(call)                                                                                \
    do                                                                                                       \
    {                                                                                                        \
        if (::Platform::Tracer::IsOn())                                                                      \
            ::Platform::Tracer::call;                                                                        \
    } while (false)
