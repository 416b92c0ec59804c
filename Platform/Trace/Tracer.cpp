#include "appbridge/Platform/Trace/Tracer.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Json.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform
{
std::atomic<bool> Tracer::s_On{false};

namespace
{
using Clock = std::chrono::steady_clock;

// One recorded event, small (72 bytes) as the rings hold many: the name and the arguments
// share one string, and a counter's name is the session's (no copy per event).
struct Event
{
    std::int64_t TimeNs = 0; // since the trace's start
    std::uint64_t Id = 0;    // asynchronous events; a counter's one value, as its bits
    const char* Category = "";
    const std::string* CounterName = nullptr;
    std::string Text; // the name, then the arguments (TraceArgs::Fields)
    std::uint32_t NameSize = 0;
    char Phase = 'i';

    std::string_view NameText() const noexcept
    {
        return CounterName != nullptr ? std::string_view(*CounterName)
                                      : std::string_view(Text).substr(0, NameSize);
    }
    std::string_view Args() const noexcept { return std::string_view(Text).substr(NameSize); }
    /// A counter's value, written as "value", when it has no arguments.
    bool Numeric() const noexcept { return CounterName != nullptr && Args().empty(); }
    double Value() const noexcept { return std::bit_cast<double>(Id); }
};

static_assert(sizeof(void*) != 8 || sizeof(Event) <= 72, "the rings hold many events: keep them small");

Event MakeEvent(std::int64_t now, std::uint64_t id, const char* category, std::string name, TraceArgs& args,
                char phase)
{
    Event event{now, id, category, nullptr, {}, static_cast<std::uint32_t>(name.size()), phase};
    if (args.Empty())
        event.Text = std::move(name);
    else
    {
        // The arguments' string has room to spare more often than the name's.
        event.Text = args.TakeFields();
        event.Text.insert(0, name);
    }
    return event;
}

// One thread's ring. Its owner records into it; the writer reads it under the same lock, which
// is therefore uncontended while a trace runs.
struct ThreadBuffer
{
    std::mutex Lock; // guards every field below
    std::vector<Event> Ring;
    std::size_t Capacity = 1;
    std::size_t Next = 0; // the oldest event once the ring is full
    std::uint64_t Dropped = 0;
    std::string Name;
    int Tid = 0;
    std::uint64_t Generation = 0;
    std::vector<std::int64_t> OpenStarts; // start times of the spans open on this thread
    // The frame thread's open frame, as an index into OpenStarts (-1: none).
    std::ptrdiff_t FrameAt = -1;
};

struct Session
{
    std::mutex Lock; // guards the fields down to StopNs
    std::vector<std::shared_ptr<ThreadBuffer>> Buffers;
    TraceOptions Options;
    int NextTid = 1;
    std::int64_t StopNs = 0;
    Clock::time_point Origin = Clock::now(); // written only while off
    std::atomic<std::uint64_t> Generation{0};
    // Every counter named since the process began, under Lock. Never erased, so that events
    // can point at the names: a Start only sets the totals back to nothing.
    struct CounterState
    {
        double Total = 0;                                // CounterAdd's and CounterHold's
        std::unordered_map<std::uint64_t, double> Parts; // CounterHold's, by thing
    };
    std::map<std::string, CounterState, std::less<>> Counters;
    std::mutex FrameLock; // guards Frames
    FrameStatisticsBuilder Frames;
};

// Never destroyed: threads may still record while the process exits.
Session& TheSession()
{
    static Session* session = new Session;
    return *session;
}

thread_local std::shared_ptr<ThreadBuffer> t_Buffer;
thread_local std::string t_Name;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - TheSession().Origin).count();
}

// The calling thread's ring in the current trace, made on its first event.
ThreadBuffer& Buffer()
{
    Session& session = TheSession();
    if (t_Buffer && t_Buffer->Generation == session.Generation.load(std::memory_order_acquire))
        return *t_Buffer;
    auto buffer = std::make_shared<ThreadBuffer>();
    {
        std::lock_guard lock(session.Lock);
        buffer->Generation = session.Generation.load(std::memory_order_relaxed);
        buffer->Capacity = std::max<std::size_t>(1, session.Options.EventsPerThread);
        buffer->Tid = session.NextTid++;
        buffer->Ring.reserve(std::min<std::size_t>(buffer->Capacity, 4096));
        buffer->Name = t_Name.empty() ? fmt::format("thread {}", buffer->Tid) : t_Name;
        session.Buffers.push_back(buffer);
    }
    t_Buffer = std::move(buffer);
    return *t_Buffer;
}

void Push(ThreadBuffer& buffer, Event&& event)
{
    if (buffer.Ring.size() < buffer.Capacity)
    {
        buffer.Ring.push_back(std::move(event));
        return;
    }
    buffer.Ring[buffer.Next] = std::move(event);
    buffer.Next = (buffer.Next + 1) % buffer.Capacity;
    ++buffer.Dropped;
}

void Record(char phase, const char* category, std::string name, std::uint64_t id, TraceArgs args)
{
    if (!Tracer::IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    const std::int64_t now = NowNs();
    std::lock_guard lock(buffer.Lock);
    Push(buffer, MakeEvent(now, id, category, std::move(name), args, phase));
}

void AppendQuoted(std::string& out, std::string_view text)
{
    TraceArgs::AppendJsonString(out, text);
}

// Microseconds with the nanoseconds as three decimals.
void AppendTime(std::string& out, std::int64_t ns)
{
    ns = std::max<std::int64_t>(ns, 0);
    fmt::format_to(std::back_inserter(out), "{}.{:03}", ns / 1000, ns % 1000);
}

void AppendEvent(std::string& out, char phase, std::string_view category, std::string_view name, int tid,
                 std::int64_t ns, std::uint64_t id, std::string_view args)
{
    out += "{\"ph\":\"";
    out += phase;
    out += "\",\"cat\":";
    AppendQuoted(out, category.empty() ? std::string_view("default") : category);
    out += ",\"name\":";
    AppendQuoted(out, name);
    fmt::format_to(std::back_inserter(out), ",\"pid\":1,\"tid\":{},\"ts\":", tid);
    AppendTime(out, ns);
    if (phase == 'b' || phase == 'e' || phase == 'n')
        fmt::format_to(std::back_inserter(out), ",\"id\":\"0x{:x}\"", id);
    if (phase == 'i')
        out += ",\"s\":\"t\"";
    if (!args.empty() || phase == 'C')
    {
        out += ",\"args\":{";
        out += args;
        out += '}';
    }
    out += '}';
}

struct AsyncOpen
{
    std::string_view Name;
    int Tid;
};
using AsyncKey = std::pair<std::string_view, std::uint64_t>;
} // namespace

void Tracer::Start(const TraceOptions& options)
{
    Session& session = TheSession();
    s_On.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(session.Lock);
        // The last trace's memory goes now, not at each thread's first event of this one.
        for (const auto& buffer : session.Buffers)
        {
            std::lock_guard bufferLock(buffer->Lock);
            std::vector<Event>().swap(buffer->Ring);
        }
        session.Buffers.clear();
        session.Options = options;
        session.NextTid = 1;
        session.StopNs = 0;
        for (auto& [name, counter] : session.Counters)
            counter = {};
        session.Origin = Clock::now();
        session.Generation.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        std::lock_guard lock(session.FrameLock);
        session.Frames.Clear();
    }
    if (t_Name.empty())
        t_Name = "main";
    Buffer(); // the starting thread gets the first lane
    s_On.store(true, std::memory_order_release);
}

void Tracer::Stop()
{
    if (!s_On.exchange(false, std::memory_order_acq_rel))
        return;
    Session& session = TheSession();
    std::lock_guard lock(session.Lock);
    session.StopNs = NowNs();
}

void Tracer::SetThreadName(std::string name)
{
    t_Name = std::move(name);
    if (t_Buffer && t_Buffer->Generation == TheSession().Generation.load(std::memory_order_acquire))
    {
        std::lock_guard lock(t_Buffer->Lock);
        t_Buffer->Name = t_Name;
    }
}

void Tracer::Begin(const char* category, std::string name, TraceArgs args)
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    const std::int64_t now = NowNs();
    std::lock_guard lock(buffer.Lock);
    Push(buffer, MakeEvent(now, 0, category, std::move(name), args, 'B'));
    buffer.OpenStarts.push_back(now);
}

void Tracer::End(const char* category, std::string name, TraceArgs args)
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    const std::int64_t now = NowNs();
    std::int64_t started = -1;
    bool frameWork = false;
    {
        std::lock_guard lock(buffer.Lock);
        // A span begun before this trace has no start here; the writer drops its end.
        if (!buffer.OpenStarts.empty())
        {
            started = buffer.OpenStarts.back();
            buffer.OpenStarts.pop_back();
            frameWork =
                buffer.FrameAt >= 0 && static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) > buffer.FrameAt;
        }
        if (!frameWork)
        {
            Push(buffer, MakeEvent(now, 0, category, std::move(name), args, 'E'));
            return;
        }
        Push(buffer, MakeEvent(now, 0, category, name, args, 'E'));
    }
    Session& session = TheSession();
    std::lock_guard lock(session.FrameLock);
    session.Frames.AddWork(name, static_cast<double>(now - started) / 1e6);
}

void Tracer::AsyncBegin(const char* category, std::string name, std::uint64_t id, TraceArgs args)
{
    Record('b', category, std::move(name), id, std::move(args));
}

void Tracer::AsyncEnd(const char* category, std::string name, std::uint64_t id, TraceArgs args)
{
    Record('e', category, std::move(name), id, std::move(args));
}

void Tracer::AsyncInstant(const char* category, std::string name, std::uint64_t id, TraceArgs args)
{
    Record('n', category, std::move(name), id, std::move(args));
}

void Tracer::Instant(const char* category, std::string name, TraceArgs args)
{
    Record('i', category, std::move(name), 0, std::move(args));
}

void Tracer::Counter(std::string name, TraceArgs series)
{
    Record('C', "counter", std::move(name), 0, std::move(series));
}

namespace
{
// The counter `name`, made on its first use; the session's lock is held.
std::pair<const std::string, Session::CounterState>& CounterOf(Session& session, std::string_view name)
{
    auto found = session.Counters.find(name);
    if (found == session.Counters.end())
        found = session.Counters.emplace(std::string(name), Session::CounterState{}).first;
    return *found;
}

void RecordCounter(const std::string& name, double value)
{
    ThreadBuffer& buffer = Buffer();
    const std::int64_t now = NowNs();
    Event event{now, std::bit_cast<std::uint64_t>(value), "counter", &name, {}, 0, 'C'};
    std::lock_guard lock(buffer.Lock);
    Push(buffer, std::move(event));
}

// Sets the part of `id` in the counter `name` (none when `amount` is empty) and records the
// total, unless neither changed.
void SetHeld(std::string_view name, std::uint64_t id, std::optional<double> amount)
{
    Session& session = TheSession();
    const std::string* counterName = nullptr;
    double total = 0;
    {
        std::lock_guard lock(session.Lock);
        auto& [key, counter] = CounterOf(session, name);
        double before = 0;
        if (auto found = counter.Parts.find(id); found != counter.Parts.end())
        {
            before = found->second;
            if (amount)
                found->second = *amount;
            else
                counter.Parts.erase(found);
        }
        else if (!amount)
            return;
        else
            counter.Parts.emplace(id, *amount);
        total = counter.Total += amount.value_or(0) - before;
        counterName = &key;
    }
    RecordCounter(*counterName, total);
}
} // namespace

void Tracer::Counter(std::string name, double value)
{
    Counter(std::string_view(name), value);
}

void Tracer::Counter(std::string_view name, double value)
{
    if (!IsOn())
        return;
    Session& session = TheSession();
    const std::string* counterName = nullptr;
    {
        std::lock_guard lock(session.Lock);
        counterName = &CounterOf(session, name).first;
    }
    RecordCounter(*counterName, value);
}

void Tracer::CounterAdd(std::string_view name, double delta)
{
    if (!IsOn())
        return;
    Session& session = TheSession();
    const std::string* counterName = nullptr;
    double total = 0;
    {
        std::lock_guard lock(session.Lock);
        auto& [key, counter] = CounterOf(session, name);
        total = counter.Total += delta;
        counterName = &key;
    }
    RecordCounter(*counterName, total);
}

void Tracer::CounterHold(std::string_view name, std::uint64_t id, double amount)
{
    if (IsOn())
        SetHeld(name, id, amount);
}

void Tracer::CounterLetGo(std::string_view name, std::uint64_t id)
{
    if (IsOn())
        SetHeld(name, id, std::nullopt);
}

void Tracer::FrameBegin()
{
    if (!IsOn())
        return;
    Begin("frame", "frame");
    ThreadBuffer& buffer = Buffer();
    {
        std::lock_guard lock(buffer.Lock);
        if (buffer.OpenStarts.empty())
            return;
        buffer.FrameAt = static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) - 1;
    }
    Session& session = TheSession();
    std::lock_guard lock(session.FrameLock);
    session.Frames.BeginFrame();
}

void Tracer::FrameEnd(std::int64_t frame)
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    std::int64_t started = -1;
    {
        std::lock_guard lock(buffer.Lock);
        // A frame that began before this trace (or whose spans inside were left open) is not
        // a frame of it.
        if (buffer.FrameAt < 0 || static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) != buffer.FrameAt + 1)
        {
            buffer.FrameAt = -1;
            started = -1;
        }
        else
            started = buffer.OpenStarts.back();
    }
    const std::int64_t now = NowNs();
    End("frame", "frame", TraceArgs("frame", frame));
    {
        std::lock_guard lock(buffer.Lock);
        buffer.FrameAt = -1;
    }
    if (started < 0)
        return;
    Session& session = TheSession();
    std::lock_guard lock(session.FrameLock);
    session.Frames.EndFrame(frame, static_cast<double>(now - started) / 1e6);
}

namespace
{
std::mutex g_ProcessEndLock;
std::string g_ProcessEndPath; // guarded by g_ProcessEndLock
} // namespace

void Tracer::WriteAtProcessEnd(std::string path)
{
    std::lock_guard lock(g_ProcessEndLock);
    g_ProcessEndPath = std::move(path);
}

void Tracer::ProcessEnding() noexcept
{
    std::lock_guard lock(g_ProcessEndLock);
    if (g_ProcessEndPath.empty() || !IsOn())
        return;
    Stop();
    try
    {
        WriteJsonFile(g_ProcessEndPath);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "the trace could not be written at the end of the process: %s\n", error.what());
    }
}

FrameStatistics Tracer::Statistics()
{
    Session& session = TheSession();
    std::lock_guard lock(session.FrameLock);
    return session.Frames.Result();
}

std::uint64_t Tracer::DroppedEvents()
{
    Session& session = TheSession();
    std::lock_guard lock(session.Lock);
    std::uint64_t dropped = 0;
    for (const auto& buffer : session.Buffers)
    {
        std::lock_guard bufferLock(buffer->Lock);
        dropped += buffer->Dropped;
    }
    return dropped;
}

void Tracer::WriteJson(std::ostream& out)
{
    const FrameStatistics statistics = Statistics();
    Session& session = TheSession();
    std::lock_guard sessionLock(session.Lock);
    std::vector<std::unique_lock<std::mutex>> locks;
    for (const auto& buffer : session.Buffers)
        locks.emplace_back(buffer->Lock);
    const std::int64_t endNs = IsOn() ? NowNs() : session.StopNs;

    // Every event, oldest first: each ring in its own order, merged by time (stable, so that
    // a thread's events of equal time keep theirs).
    struct Ref
    {
        const Event* Recorded;
        int Tid;
    };
    std::vector<Ref> events;
    std::uint64_t dropped = 0;
    for (const auto& buffer : session.Buffers)
    {
        const std::size_t count = buffer->Ring.size();
        const std::size_t first = count == buffer->Capacity ? buffer->Next : 0;
        for (std::size_t i = 0; i < count; ++i)
            events.push_back({&buffer->Ring[(first + i) % count], buffer->Tid});
        dropped += buffer->Dropped;
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Ref& a, const Ref& b) { return a.Recorded->TimeNs < b.Recorded->TimeNs; });

    std::string chunk;
    bool first = true;
    const auto flush = [&]
    {
        out << chunk;
        chunk.clear();
    };
    const auto separate = [&]
    {
        if (!first)
            chunk += ",\n";
        first = false;
    };
    chunk += "{\"traceEvents\":[\n";
    separate();
    chunk += R"({"ph":"M","pid":1,"tid":0,"name":"process_name","args":{"name":"appbridge"}})";
    for (const auto& buffer : session.Buffers)
    {
        separate();
        fmt::format_to(std::back_inserter(chunk),
                       R"({{"ph":"M","pid":1,"tid":{},"name":"thread_name","args":{{"name":)", buffer->Tid);
        AppendQuoted(chunk, buffer->Name);
        chunk += "}}";
        separate();
        fmt::format_to(
            std::back_inserter(chunk),
            R"({{"ph":"M","pid":1,"tid":{},"name":"thread_sort_index","args":{{"sort_index":{}}}}})",
            buffer->Tid, buffer->Tid);
    }

    // Only what pairs up is written: an end whose begin a full ring overwrote is left out, and
    // what is still open at the end is closed there.
    const std::string_view closedArgs = R"("openAtTraceEnd":true)";
    std::map<int, std::vector<std::string_view>> open;
    std::map<AsyncKey, std::vector<AsyncOpen>> asyncOpen;
    std::string numericArgs;
    for (const Ref& ref : events)
    {
        const Event& event = *ref.Recorded;
        std::string_view name = event.NameText();
        switch (event.Phase)
        {
        case 'B':
            open[ref.Tid].push_back(event.NameText());
            break;
        case 'E':
        {
            // An end whose begin is not in the trace is left out. One that ends a span with
            // spans inside still open (which begin-end scopes never do) closes those first.
            auto& stack = open[ref.Tid];
            const auto same = std::find(stack.rbegin(), stack.rend(), event.NameText());
            if (same == stack.rend())
                continue;
            while (stack.back() != event.NameText())
            {
                separate();
                AppendEvent(chunk, 'E', "", stack.back(), ref.Tid, event.TimeNs, 0, closedArgs);
                stack.pop_back();
            }
            stack.pop_back();
            break;
        }
        case 'b':
            asyncOpen[{event.Category, event.Id}].push_back({event.NameText(), ref.Tid});
            break;
        case 'e':
        case 'n':
        {
            auto found = asyncOpen.find({event.Category, event.Id});
            if (found == asyncOpen.end() || found->second.empty())
                continue;
            if (event.Phase == 'e')
            {
                // An end without a name ends the innermost span of its id, and is written
                // under that span's name.
                auto& stack = found->second;
                const auto same =
                    event.NameText().empty()
                        ? stack.rbegin()
                        : std::find_if(stack.rbegin(), stack.rend(),
                                       [&](const AsyncOpen& each) { return each.Name == event.NameText(); });
                if (same == stack.rend())
                    continue;
                name = same->Name;
                stack.erase(std::next(same).base());
            }
            break;
        }
        default:
            break;
        }
        separate();
        const bool numeric = event.Numeric();
        if (numeric)
        {
            numericArgs.clear();
            if (std::isfinite(event.Value()))
                fmt::format_to(std::back_inserter(numericArgs), "\"value\":{}", event.Value());
            else
                numericArgs = "\"value\":null";
        }
        AppendEvent(chunk, event.Phase, event.Category, name, ref.Tid, event.TimeNs, event.Id,
                    numeric ? std::string_view(numericArgs) : event.Args());
        if (chunk.size() > (1u << 16))
            flush();
    }
    for (auto& [tid, stack] : open)
        for (auto name = stack.rbegin(); name != stack.rend(); ++name)
        {
            separate();
            AppendEvent(chunk, 'E', "", *name, tid, endNs, 0, closedArgs);
        }
    for (auto& [key, stack] : asyncOpen)
        for (auto span = stack.rbegin(); span != stack.rend(); ++span)
        {
            separate();
            AppendEvent(chunk, 'e', key.first, span->Name, span->Tid, endNs, key.second, closedArgs);
        }
    chunk += "\n],\"displayTimeUnit\":\"ms\",\"otherData\":";
    JsonValue other = {{"frameStatistics", statistics.ToJson()}, {"droppedEvents", dropped}};
    chunk += other.dump();
    chunk += "}\n";
    flush();
}

void Tracer::WriteJsonFile(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw IoError("the trace cannot be written to " + path + ": " + std::strerror(errno));
    WriteJson(out);
    out.flush();
    if (!out)
        throw IoError("the trace could not be written whole to " + path);
}

void TraceScope::Start(const char* category, const char* name) noexcept
{
    m_Category = category;
    m_Name = name;
    try
    {
        Tracer::Begin(category, name);
    }
    catch (...)
    {
        m_On = false; // out of memory: the trace goes without this span
    }
}

void TraceScope::Finish() noexcept
{
    try
    {
        Tracer::End(m_Category, m_Name, std::move(m_Args));
    }
    catch (...)
    {
    }
}
} // namespace Platform
