#include "appbridge/Platform/Trace/Tracer.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Json.h"

#include <algorithm>
#include <array>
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
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace Platform
{
std::atomic<bool> Tracer::s_On{false};

namespace
{
// ---- The clock. Events are stamped with the processor's cycle counter where it runs at one
// rate on every core and the kernel keeps time by it (then it is a few cycles to read, and the
// same on every thread); elsewhere with the steady clock. Ticks become nanoseconds by the rate
// seen between the first trace's start and the moment it is needed.
std::int64_t SteadyNs() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CycleCounterKeepsTime()
{
#if defined(__x86_64__) && defined(__linux__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0)
        return false; // no invariant counter
    // The kernel checked at boot that the counters of all cores agree, and left it otherwise.
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::string name;
    return std::getline(source, name) && name == "tsc";
#else
    return false;
#endif
}

struct TickRate
{
    bool Cycles = false;
    std::int64_t AnchorTicks = 0;
    std::int64_t AnchorNs = 0;
};

const TickRate& Rate()
{
    static const TickRate rate = []
    {
        TickRate made;
        made.Cycles = CycleCounterKeepsTime();
        made.AnchorNs = SteadyNs();
#if defined(__x86_64__)
        made.AnchorTicks = made.Cycles ? static_cast<std::int64_t>(__rdtsc()) : made.AnchorNs;
        // A first rate over a fifth of a millisecond (once a process), so that the first
        // frames' times are right; it gets finer as the run goes on.
        if (made.Cycles)
            while (SteadyNs() - made.AnchorNs < 200'000)
            {
            }
#else
        made.AnchorTicks = made.AnchorNs;
#endif
        return made;
    }();
    return rate;
}

inline std::int64_t Ticks() noexcept
{
#if defined(__x86_64__)
    if (Rate().Cycles)
        return static_cast<std::int64_t>(__rdtsc());
#endif
    return SteadyNs();
}

// Nanoseconds per tick as seen from the anchor to (`ticks`, `ns`).
double NsPerTick(std::int64_t ticks, std::int64_t ns) noexcept
{
    const TickRate& rate = Rate();
    if (!rate.Cycles || ticks <= rate.AnchorTicks)
        return 1.0;
    return static_cast<double>(ns - rate.AnchorNs) / static_cast<double>(ticks - rate.AnchorTicks);
}

double NsPerTickNow() noexcept
{
    const std::int64_t ticks = Ticks(), ns = SteadyNs();
    return NsPerTick(ticks, ns);
}

// ---- One recorded event: a fixed record in the thread's ring, its name and arguments in the
// thread's text ring (in the order of the events, so that dropping the oldest event frees the
// oldest text).
enum EventFlags : std::uint8_t
{
    kCounterEvent = 1, // What is the counter's state; the category is "counter"
    kNumeric = 2,      // a counter's one value, in Id as its bits
};

struct CounterState;

struct Event
{
    std::int64_t Ticks;
    std::uint64_t Id; // asynchronous events; a counter's one value, as its bits
    const void* What; // the category (a literal) or the counter
    std::uint32_t At; // where its text begins in the text ring (counting on past its size)
    std::uint16_t NameSize;
    std::uint16_t ArgsSize;
    char Phase;
    std::uint8_t Flags;
};

static_assert(sizeof(void*) != 8 || sizeof(Event) <= 40, "the rings hold many events: keep them small");
static_assert(std::is_trivially_default_constructible_v<Event>, "a ring's pages are not touched before use");

// What the things of one CounterHold total hold, by thing: open addressing, so that holding
// and letting go allocate nothing once the table has grown to the things held at once.
class HeldParts
{
public:
    // The part of `id` before, if it had one; sets it to `amount` or, when empty, takes it out.
    std::optional<double> Exchange(std::uint64_t id, std::optional<double> amount)
    {
        if (m_Slots.empty())
        {
            if (!amount)
                return std::nullopt;
            m_Slots.resize(16);
        }
        const std::size_t mask = m_Slots.size() - 1;
        std::size_t free = SIZE_MAX;
        for (std::size_t i = Home(id) & mask;; i = (i + 1) & mask)
        {
            Slot& slot = m_Slots[i];
            if (slot.State == kFull && slot.Id == id)
            {
                const double before = slot.Amount;
                if (amount)
                    slot.Amount = *amount;
                else
                {
                    slot.State = kGone;
                    --m_Full;
                }
                return before;
            }
            if (slot.State == kGone && free == SIZE_MAX)
                free = i;
            if (slot.State == kEmpty)
            {
                if (!amount)
                    return std::nullopt;
                if (free == SIZE_MAX)
                {
                    free = i;
                    ++m_Used;
                }
                m_Slots[free] = {id, *amount, kFull};
                ++m_Full;
                if (m_Used * 4 > m_Slots.size() * 3)
                    Rehash();
                return std::nullopt;
            }
        }
    }
    void Clear()
    {
        m_Slots.clear();
        m_Full = m_Used = 0;
    }

private:
    enum : std::uint8_t
    {
        kEmpty,
        kFull,
        kGone
    };
    struct Slot
    {
        std::uint64_t Id = 0;
        double Amount = 0;
        std::uint8_t State = kEmpty;
    };
    static std::size_t Home(std::uint64_t id) noexcept
    {
        return static_cast<std::size_t>((id * 0x9e3779b97f4a7c15ull) >> 20);
    }
    void Rehash()
    {
        std::vector<Slot> old;
        old.swap(m_Slots);
        m_Slots.resize(std::bit_ceil(std::max<std::size_t>(16, m_Full * 4)));
        m_Used = m_Full;
        const std::size_t mask = m_Slots.size() - 1;
        for (const Slot& slot : old)
            if (slot.State == kFull)
            {
                std::size_t i = Home(slot.Id) & mask;
                while (m_Slots[i].State != kEmpty)
                    i = (i + 1) & mask;
                m_Slots[i] = slot;
            }
    }

    std::vector<Slot> m_Slots; // a power of two of them, or none
    std::size_t m_Full = 0;
    std::size_t m_Used = 0; // full and gone
};

// A counter named in this process. Never destroyed, so that events can point at it: a Start
// only sets its total back to nothing.
struct CounterState
{
    explicit CounterState(std::string name) : Name(std::move(name)) {}
    const std::string Name;
    std::atomic<double> Total{0}; // CounterAdd's and CounterHold's, or the value last set
    std::mutex HoldLock;          // guards Parts
    HeldParts Parts;              // CounterHold's, by thing
};

// One thread's rings. Only its owner records into them, and only while it says it is busy;
// the writer reads them once the trace is stopped and no owner is busy any more (see Quiesce),
// so recording takes no lock.
struct ThreadBuffer
{
    explicit ThreadBuffer(std::size_t capacity)
        : Events(std::make_unique_for_overwrite<Event[]>(capacity)), Capacity(capacity),
          TextCapacity(static_cast<std::uint32_t>(std::bit_ceil(std::max<std::size_t>(256, capacity * 32)))),
          Text(std::make_unique_for_overwrite<char[]>(TextCapacity))
    {
    }

    std::atomic<bool> Busy{false}; // the owner is recording
    std::mutex NameLock;           // guards Name
    std::string Name;
    std::unique_ptr<Event[]> Events;
    std::size_t Capacity;
    std::size_t First = 0; // the oldest event
    std::size_t Count = 0;
    const std::uint32_t TextCapacity; // a power of two
    std::unique_ptr<char[]> Text;
    std::uint32_t TextEnd = 0;             // where the next text goes (counting on past TextCapacity)
    std::atomic<std::uint64_t> Dropped{0}; // written by the owner only
    int Tid = 0;
    std::uint64_t Generation = 0;
    std::int64_t LastTicks = 0;           // times never go back on a thread
    std::vector<std::int64_t> OpenStarts; // start times of the spans open on this thread
    // The frame thread's open frame, as an index into OpenStarts (-1: none), and the tick rate
    // its work is measured by.
    std::ptrdiff_t FrameAt = -1;
    double FrameNsPerTick = 1.0;
    // Counters this thread changed inside its open frame: written once each as the frame ends
    // (a viewer draws them at frame resolution anyway), with their values then, so that a
    // frame that starts and ends thousands of loads writes a handful of counter events.
    std::vector<const CounterState*> Pending;

    void Reset(std::uint64_t generation)
    {
        Pending.clear();
        First = Count = 0;
        TextEnd = 0;
        Dropped.store(0, std::memory_order_relaxed);
        Generation = generation;
        LastTicks = 0;
        OpenStarts.clear();
        FrameAt = -1;
    }

    std::int64_t Now() noexcept
    {
        LastTicks = std::max(LastTicks, Ticks());
        return LastTicks;
    }

    void DropOldest() noexcept
    {
        First = First + 1 == Capacity ? 0 : First + 1;
        --Count;
        Dropped.store(Dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    const Event& At(std::size_t index) const noexcept
    {
        const std::size_t at = First + index;
        return Events[at >= Capacity ? at - Capacity : at];
    }
    std::string_view TextOf(const Event& event) const noexcept
    {
        return {Text.get() + (event.At & (TextCapacity - 1)),
                static_cast<std::size_t>(event.NameSize) + event.ArgsSize};
    }

    // Records an event: the oldest go when either ring is full. A text longer than the text
    // ring keeps what fits of its name and no arguments.
    void Append(char phase, const void* what, std::uint8_t flags, std::int64_t ticks, std::uint64_t id,
                const TraceName& name, std::string_view args) noexcept
    {
        std::size_t nameSize = std::min<std::size_t>(name.Size(), UINT16_MAX);
        if (args.size() > UINT16_MAX || nameSize + args.size() > TextCapacity)
            args = {};
        nameSize = std::min<std::size_t>(nameSize, TextCapacity);
        const auto size = static_cast<std::uint32_t>(nameSize + args.size());
        if (Count == Capacity)
            DropOldest();
        // A text that would run past the ring's end begins at its start.
        std::uint32_t start = TextEnd;
        const std::uint32_t offset = start & (TextCapacity - 1);
        if (offset + size > TextCapacity)
            start += TextCapacity - offset;
        while (Count > 0 && static_cast<std::uint32_t>(start + size - At(0).At) > TextCapacity)
            DropOldest();
        TextEnd = start + size;
        char* text = Text.get() + (start & (TextCapacity - 1));
        name.CopyTo(text, nameSize);
        if (!args.empty())
            std::memcpy(text + nameSize, args.data(), args.size());
        const std::size_t slot = First + Count;
        Events[slot >= Capacity ? slot - Capacity : slot] = {ticks,
                                                             id,
                                                             what,
                                                             start,
                                                             static_cast<std::uint16_t>(nameSize),
                                                             static_cast<std::uint16_t>(args.size()),
                                                             phase,
                                                             flags};
        ++Count;
    }
};

struct Session
{
    std::mutex Lock; // guards the fields down to Counters
    std::vector<std::shared_ptr<ThreadBuffer>> Buffers;
    TraceOptions Options;
    int NextTid = 1;
    std::int64_t StartTicks = 0;
    std::int64_t StopTicks = 0;
    std::int64_t StopNs = 0;
    std::map<std::string, std::unique_ptr<CounterState>, std::less<>> Counters; // never erased
    std::atomic<std::uint64_t> Generation{0};
    std::mutex FrameLock; // guards Frames
    FrameStatisticsBuilder Frames;
};

// Never destroyed: threads may still record while the process exits.
Session& TheSession()
{
    static Session* session = new Session;
    return *session;
}

// What a thread keeps of the tracer: its rings (kept for the next trace), its lane's name and
// the counters it named last.
struct ThreadState
{
    std::shared_ptr<ThreadBuffer> Buffer;
    std::uint64_t Generation = 0; // of the trace Buffer records into
    std::string Name;
    static constexpr std::size_t kCountersRemembered = 32; // a power of two
    std::array<CounterState*, kCountersRemembered> Counters{};
    // The counters last named by the same texts (TraceName::Identity): a look at one place
    // and a compare of the text, without hashing it.
    struct ByIdentity
    {
        std::uint64_t Identity = 0;
        CounterState* Counter = nullptr;
    };
    static constexpr std::size_t kIdentitiesRemembered = 16; // a power of two
    std::array<ByIdentity, kIdentitiesRemembered> Identities{};
};

// The calling thread's state, made on its first use. Reached through a plain pointer, which
// needs no check of a first use on every access (a thread-local object with a constructor does);
// the owner, which frees it as the thread ends, is touched only where it is made.
thread_local constinit ThreadState* t_StateOf = nullptr;

struct ThreadStateOwner
{
    std::unique_ptr<ThreadState> State;
    ~ThreadStateOwner() { t_StateOf = nullptr; } // what records after this finds no state
};
thread_local ThreadStateOwner t_StateOwner;

[[gnu::noinline]] ThreadState& MakeState()
{
    t_StateOwner.State = std::make_unique<ThreadState>();
    t_StateOf = t_StateOwner.State.get();
    return *t_StateOf;
}

inline ThreadState& ThisThreadsState()
{
    if (ThreadState* state = t_StateOf)
        return *state;
    return MakeState();
}

// The calling thread's rings in the current trace, taken on its first event.
ThreadBuffer& ClaimBuffer(ThreadState& state)
{
    Session& session = TheSession();
    std::lock_guard lock(session.Lock);
    const std::uint64_t generation = session.Generation.load(std::memory_order_relaxed);
    const std::size_t capacity =
        std::clamp<std::size_t>(session.Options.EventsPerThread, 1, std::size_t{1} << 26);
    if (!state.Buffer || state.Buffer->Capacity != capacity)
        state.Buffer = std::make_shared<ThreadBuffer>(capacity);
    ThreadBuffer& buffer = *state.Buffer;
    buffer.Reset(generation);
    buffer.Tid = session.NextTid++;
    {
        std::lock_guard nameLock(buffer.NameLock);
        buffer.Name = state.Name.empty() ? fmt::format("thread {}", buffer.Tid) : state.Name;
    }
    session.Buffers.push_back(state.Buffer);
    state.Generation = generation;
    return buffer;
}

inline ThreadBuffer& Buffer()
{
    ThreadState& state = ThisThreadsState();
    if (state.Buffer && state.Generation == TheSession().Generation.load(std::memory_order_acquire))
        return *state.Buffer;
    return ClaimBuffer(state);
}

// Whether the stopping side makes the recording threads' stores seen with a process-wide
// barrier (membarrier), so that saying "busy" costs a recording thread a plain store; without
// it the recording thread pays for a full fence.
std::atomic<bool> g_AsymmetricBarrier{false};

void SetUpBarrier()
{
#if defined(__linux__) && defined(SYS_membarrier)
    static const bool registered =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    g_AsymmetricBarrier.store(registered, std::memory_order_relaxed);
#endif
}

void HeavyBarrier()
{
#if defined(__linux__) && defined(SYS_membarrier)
    if (g_AsymmetricBarrier.load(std::memory_order_relaxed))
    {
        if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
            return;
        // Refused after it was granted (which the kernel does not do): from here on the
        // recording threads pay for their own fences.
        g_AsymmetricBarrier.store(false, std::memory_order_relaxed);
    }
#endif
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// A recording thread's stretch of writing into its rings: it goes on only while the trace it
// claimed the rings in is on. Whoever stops the trace first turns it off and then waits until
// no owner is busy (Quiesce): either the owner saw the trace off, or the stopper sees it busy.
class Recording
{
public:
    explicit Recording(ThreadBuffer& buffer) noexcept : m_Buffer(buffer)
    {
        buffer.Busy.store(true, std::memory_order_relaxed);
        if (g_AsymmetricBarrier.load(std::memory_order_relaxed))
            std::atomic_signal_fence(std::memory_order_seq_cst);
        else
            std::atomic_thread_fence(std::memory_order_seq_cst);
        m_On = Tracer::IsOn() && buffer.Generation == TheSession().Generation.load(std::memory_order_relaxed);
    }
    ~Recording() { m_Buffer.Busy.store(false, std::memory_order_release); }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    explicit operator bool() const noexcept { return m_On; }

private:
    ThreadBuffer& m_Buffer;
    bool m_On;
};

// Waits until no thread records into the current trace's rings (the trace is off).
void Quiesce(Session& session)
{
    HeavyBarrier();
    for (const auto& buffer : session.Buffers)
        while (buffer->Busy.load(std::memory_order_seq_cst))
            std::this_thread::yield();
}

void Record(char phase, const char* category, const TraceName& name, std::uint64_t id, const TraceArgs& args)
{
    if (!Tracer::IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    if (const Recording recording{buffer})
        buffer.Append(phase, category, 0, buffer.Now(), id, name, args.Raw());
}

// The counter `name`, made on its first use in the process. A thread remembers the counters
// it used last, four places to look at for each name.
CounterState& CounterByText(ThreadState& state, const TraceName& name);

CounterState& CounterOf(const TraceName& name)
{
    ThreadState& state = ThisThreadsState();
    const std::uint64_t identity = name.Identity();
    ThreadState::ByIdentity& known = state.Identities[identity & (ThreadState::kIdentitiesRemembered - 1)];
    if (known.Counter != nullptr && known.Identity == identity && name.Equals(known.Counter->Name))
        return *known.Counter;
    CounterState& counter = CounterByText(state, name);
    known = {identity, &counter};
    return counter;
}

CounterState& CounterByText(ThreadState& state, const TraceName& name)
{
    const std::uint64_t hash = name.Hash();
    constexpr std::size_t kWays = 4, kMask = ThreadState::kCountersRemembered - 1;
    const std::size_t home = static_cast<std::size_t>(hash) & kMask;
    for (std::size_t way = 0; way < kWays; ++way)
    {
        CounterState* remembered = state.Counters[(home + way) & kMask];
        if (remembered != nullptr && name.Equals(remembered->Name))
            return *remembered;
    }
    Session& session = TheSession();
    std::lock_guard lock(session.Lock);
    std::string text = name.Text();
    auto found = session.Counters.find(text);
    if (found == session.Counters.end())
    {
        auto made = std::make_unique<CounterState>(text);
        found = session.Counters.emplace(std::move(text), std::move(made)).first;
    }
    std::size_t place = (home + (hash >> 32) % kWays) & kMask;
    for (std::size_t way = 0; way < kWays; ++way)
        if (state.Counters[(home + way) & kMask] == nullptr)
        {
            place = (home + way) & kMask;
            break;
        }
    state.Counters[place] = found->second.get();
    return *found->second;
}

void AppendCounter(ThreadBuffer& buffer, const CounterState& counter, double value, std::int64_t ticks)
{
    buffer.Append('C', &counter, kCounterEvent | kNumeric, ticks, std::bit_cast<std::uint64_t>(value), {},
                  {});
}

// Writes the counters the thread changed in its frame with their values now, at `ticks`, a
// moment taken before the values are read: a change on another thread meanwhile is written by
// that thread at a later moment, so that the last value written is the last value.
void FlushPendingCounters(ThreadBuffer& buffer, std::int64_t ticks)
{
    for (const CounterState* counter : buffer.Pending)
        AppendCounter(buffer, *counter, counter->Total.load(std::memory_order_relaxed), ticks);
    buffer.Pending.clear();
}

// A counter's new value (`counter`'s Total by now): written now outside a frame of this
// thread, at the frame's end inside one.
void RecordCounter(const CounterState& counter, double value)
{
    ThreadBuffer& buffer = Buffer();
    if (const Recording recording{buffer})
    {
        // A frame that changes more counters than is usual writes the others as they come,
        // so that looking one up stays a short walk.
        constexpr std::size_t kPendingAtMost = 32;
        if (std::find(buffer.Pending.begin(), buffer.Pending.end(), &counter) != buffer.Pending.end())
            return;
        if (buffer.FrameAt >= 0 && buffer.Pending.size() < kPendingAtMost)
            buffer.Pending.push_back(&counter);
        else
            AppendCounter(buffer, counter, value, buffer.Now());
    }
}

// Writes the calling thread's counters changed in a frame it is still in (a trace stopped
// or written from inside a frame).
void FlushCallersPendingCounters()
{
    ThreadState& state = ThisThreadsState();
    if (!state.Buffer || state.Generation != TheSession().Generation.load(std::memory_order_acquire))
        return;
    ThreadBuffer& buffer = *state.Buffer;
    if (buffer.Pending.empty())
        return;
    if (const Recording recording{buffer})
        FlushPendingCounters(buffer, buffer.Now());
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
    Rate(); // the tick rate's first measure, before the trace
    SetUpBarrier();
    {
        std::lock_guard lock(session.Lock);
        // The rings of threads still running stay with them for this trace; of those that
        // ended, they go now.
        session.Buffers.clear();
        session.Options = options;
        session.NextTid = 1;
        session.StopTicks = 0;
        session.StopNs = 0;
        for (auto& [name, counter] : session.Counters)
        {
            std::lock_guard holdLock(counter->HoldLock);
            counter->Parts.Clear();
            counter->Total.store(0, std::memory_order_relaxed);
        }
        session.StartTicks = Ticks();
        session.Generation.fetch_add(1, std::memory_order_acq_rel);
    }
    {
        std::lock_guard lock(session.FrameLock);
        session.Frames.Clear();
    }
    if (ThisThreadsState().Name.empty())
        ThisThreadsState().Name = "main";
    Buffer(); // the starting thread gets the first lane
    s_On.store(true, std::memory_order_release);
}

void Tracer::Stop()
{
    FlushCallersPendingCounters();
    if (!s_On.exchange(false, std::memory_order_acq_rel))
        return;
    Session& session = TheSession();
    std::lock_guard lock(session.Lock);
    Quiesce(session); // the rings are the writer's from here
    session.StopTicks = Ticks();
    session.StopNs = SteadyNs();
}

void Tracer::SetThreadName(std::string name)
{
    ThreadState& state = ThisThreadsState();
    state.Name = std::move(name);
    if (state.Buffer && state.Generation == TheSession().Generation.load(std::memory_order_acquire))
    {
        std::lock_guard lock(state.Buffer->NameLock);
        state.Buffer->Name = state.Name;
    }
}

void Tracer::Begin(const char* category, TraceName name, const TraceArgs& args)
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    const Recording recording{buffer};
    if (!recording)
        return;
    const std::int64_t now = buffer.Now();
    buffer.Append('B', category, 0, now, 0, name, args.Raw());
    buffer.OpenStarts.push_back(now);
}

void Tracer::End(const char* category, TraceName name, const TraceArgs& args)
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    const Recording recording{buffer};
    if (!recording)
        return;
    const std::int64_t now = buffer.Now();
    buffer.Append('E', category, 0, now, 0, name, args.Raw());
    // A span begun before this trace has no start here; the writer drops its end.
    if (buffer.OpenStarts.empty())
        return;
    const std::int64_t started = buffer.OpenStarts.back();
    buffer.OpenStarts.pop_back();
    if (buffer.FrameAt < 0 || static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) <= buffer.FrameAt)
        return;
    // Work inside the frame: its name is the text just recorded.
    const Event& recorded = buffer.At(buffer.Count - 1);
    Session& session = TheSession();
    std::lock_guard frameLock(session.FrameLock);
    session.Frames.AddWork(buffer.TextOf(recorded).substr(0, recorded.NameSize),
                           static_cast<double>(now - started) * buffer.FrameNsPerTick / 1e6);
}

void Tracer::AsyncBegin(const char* category, TraceName name, std::uint64_t id, const TraceArgs& args)
{
    Record('b', category, name, id, args);
}

void Tracer::AsyncEnd(const char* category, TraceName name, std::uint64_t id, const TraceArgs& args)
{
    Record('e', category, name, id, args);
}

void Tracer::AsyncInstant(const char* category, TraceName name, std::uint64_t id, const TraceArgs& args)
{
    Record('n', category, name, id, args);
}

void Tracer::Instant(const char* category, TraceName name, const TraceArgs& args)
{
    Record('i', category, name, 0, args);
}

void Tracer::Counter(TraceName name, const TraceArgs& series)
{
    if (!IsOn())
        return;
    const CounterState& counter = CounterOf(name);
    ThreadBuffer& buffer = Buffer();
    if (const Recording recording{buffer})
        buffer.Append('C', &counter, kCounterEvent, buffer.Now(), 0, {}, series.Raw());
}

namespace
{
// Sets the part of `id` in the counter `name` (none when `amount` is empty) and records the
// total, unless neither changed.
void SetHeld(const TraceName& name, std::uint64_t id, std::optional<double> amount)
{
    CounterState& counter = CounterOf(name);
    double total = 0;
    {
        std::lock_guard lock(counter.HoldLock);
        const std::optional<double> before = counter.Parts.Exchange(id, amount);
        if (!before && !amount)
            return;
        const double delta = amount.value_or(0) - before.value_or(0);
        total = counter.Total.fetch_add(delta, std::memory_order_relaxed) + delta;
    }
    RecordCounter(counter, total);
}
} // namespace

void Tracer::Counter(TraceName name, double value)
{
    if (!IsOn())
        return;
    CounterState& counter = CounterOf(name);
    counter.Total.store(value, std::memory_order_relaxed);
    RecordCounter(counter, value);
}

void Tracer::CounterAdd(TraceName name, double delta)
{
    if (!IsOn())
        return;
    CounterState& counter = CounterOf(name);
    RecordCounter(counter, counter.Total.fetch_add(delta, std::memory_order_relaxed) + delta);
}

void Tracer::CounterHold(TraceName name, std::uint64_t id, double amount)
{
    if (IsOn())
        SetHeld(name, id, amount);
}

void Tracer::CounterLetGo(TraceName name, std::uint64_t id)
{
    if (IsOn())
        SetHeld(name, id, std::nullopt);
}

void Tracer::FrameBegin()
{
    if (!IsOn())
        return;
    ThreadBuffer& buffer = Buffer();
    {
        const Recording recording{buffer};
        if (!recording)
            return;
        const std::int64_t now = buffer.Now();
        buffer.Append('B', "frame", 0, now, 0, "frame", {});
        buffer.OpenStarts.push_back(now);
        buffer.FrameAt = static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) - 1;
        buffer.FrameNsPerTick = NsPerTickNow();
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
    std::int64_t now = 0;
    double nsPerTick = 1.0;
    {
        const Recording recording{buffer};
        if (!recording)
            return;
        // A frame that began before this trace (or whose spans inside were left open) is not
        // a frame of it.
        const bool ours = buffer.FrameAt >= 0 &&
                          static_cast<std::ptrdiff_t>(buffer.OpenStarts.size()) == buffer.FrameAt + 1;
        now = buffer.Now();
        FlushPendingCounters(buffer, now);
        buffer.Append('E', "frame", 0, now, 0, "frame", TraceArgs("frame", frame).Raw());
        if (!buffer.OpenStarts.empty())
        {
            if (ours)
                started = buffer.OpenStarts.back();
            buffer.OpenStarts.pop_back();
        }
        buffer.FrameAt = -1;
        nsPerTick = buffer.FrameNsPerTick;
    }
    if (started < 0)
        return;
    Session& session = TheSession();
    std::lock_guard lock(session.FrameLock);
    session.Frames.EndFrame(frame, static_cast<double>(now - started) * nsPerTick / 1e6);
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
        dropped += buffer->Dropped.load(std::memory_order_relaxed);
    }
    return dropped;
}

void Tracer::WriteJson(std::ostream& out)
{
    FlushCallersPendingCounters();
    const FrameStatistics statistics = Statistics();
    Session& session = TheSession();
    std::lock_guard sessionLock(session.Lock);
    // Written while on: recording pauses for the write (what happens meanwhile is not kept).
    const bool wasOn = s_On.exchange(false, std::memory_order_acq_rel);
    if (wasOn)
        Quiesce(session);
    struct Resume
    {
        bool On;
        ~Resume()
        {
            if (On)
                s_On.store(true, std::memory_order_release);
        }
    } resume{wasOn};
    // Ticks become nanoseconds since the start by the rate over the whole run.
    const std::int64_t endTicks = wasOn ? Ticks() : session.StopTicks;
    const double nsPerTick = NsPerTick(endTicks, wasOn ? SteadyNs() : session.StopNs);
    const auto nsOf = [&](std::int64_t ticks)
    { return static_cast<std::int64_t>(static_cast<double>(ticks - session.StartTicks) * nsPerTick); };
    const std::int64_t endNs = nsOf(endTicks);

    // Every event, oldest first: each ring in its own order, merged by time (stable, so that
    // a thread's events of equal time keep theirs).
    struct Ref
    {
        const Event* Recorded;
        const ThreadBuffer* Buffer;
    };
    std::vector<Ref> events;
    std::uint64_t dropped = 0;
    for (const auto& buffer : session.Buffers)
    {
        for (std::size_t i = 0; i < buffer->Count; ++i)
            events.push_back({&buffer->At(i), buffer.get()});
        dropped += buffer->Dropped.load(std::memory_order_relaxed);
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Ref& a, const Ref& b) { return a.Recorded->Ticks < b.Recorded->Ticks; });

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
        {
            std::lock_guard nameLock(buffer->NameLock);
            AppendQuoted(chunk, buffer->Name);
        }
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
    std::string args;
    for (const Ref& ref : events)
    {
        const Event& event = *ref.Recorded;
        const int tid = ref.Buffer->Tid;
        const std::string_view text = ref.Buffer->TextOf(event);
        const bool counter = (event.Flags & kCounterEvent) != 0;
        const std::string_view category =
            counter ? std::string_view("counter") : std::string_view(static_cast<const char*>(event.What));
        std::string_view name = counter ? std::string_view(static_cast<const CounterState*>(event.What)->Name)
                                        : text.substr(0, event.NameSize);
        const std::int64_t ns = nsOf(event.Ticks);
        switch (event.Phase)
        {
        case 'B':
            open[tid].push_back(name);
            break;
        case 'E':
        {
            // An end whose begin is not in the trace is left out. One that ends a span with
            // spans inside still open (which begin-end scopes never do) closes those first.
            auto& stack = open[tid];
            const auto same = std::find(stack.rbegin(), stack.rend(), name);
            if (same == stack.rend())
                continue;
            while (stack.back() != name)
            {
                separate();
                AppendEvent(chunk, 'E', "", stack.back(), tid, ns, 0, closedArgs);
                stack.pop_back();
            }
            stack.pop_back();
            break;
        }
        case 'b':
            asyncOpen[{category, event.Id}].push_back({name, tid});
            break;
        case 'e':
        case 'n':
        {
            auto found = asyncOpen.find({category, event.Id});
            if (found == asyncOpen.end() || found->second.empty())
                continue;
            if (event.Phase == 'e')
            {
                // An end without a name ends the innermost span of its id, and is written
                // under that span's name.
                auto& stack = found->second;
                const auto same =
                    name.empty() ? stack.rbegin()
                                 : std::find_if(stack.rbegin(), stack.rend(),
                                                [&](const AsyncOpen& each) { return each.Name == name; });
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
        args.clear();
        if ((event.Flags & kNumeric) != 0)
        {
            const double value = std::bit_cast<double>(event.Id);
            if (std::isfinite(value))
                fmt::format_to(std::back_inserter(args), "\"value\":{}", value);
            else
                args = "\"value\":null";
        }
        else
            TraceArgs::AppendFields(args, text.substr(event.NameSize));
        AppendEvent(chunk, event.Phase, category, name, tid, ns, event.Id, args);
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
        return;
    }
    new (&m_Args) TraceArgs;
}

void TraceScope::Finish() noexcept
{
    try
    {
        Tracer::End(m_Category, m_Name, m_Args);
    }
    catch (...)
    {
    }
    m_Args.~TraceArgs();
}

void TraceAsyncSpan::Start() noexcept
{
    try
    {
        Tracer::AsyncBegin(m_Category, m_Name, m_Id);
    }
    catch (...)
    {
        m_On = false; // out of memory: the trace goes without this span
        return;
    }
    new (&m_Args) TraceArgs;
}

void TraceAsyncSpan::Finish() noexcept
{
    try
    {
        Tracer::AsyncEnd(m_Category, m_Name, m_Id, m_Args);
    }
    catch (...)
    {
    }
    m_Args.~TraceArgs();
}
} // namespace Platform
