// The tracer: what it writes follows the Trace Event Format whatever the threads do, its
// memory stays within its rings, and while off it records nothing.
#include "appbridge/Platform/Trace/Tracer.h"

#include "Platform/Http/LocalHttpServer.h"
#include "Platform/Trace/TraceFormatCheck.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Platform/Threading/ThreadPool.h"

#include <chrono>
#include <gmock/gmock.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using Platform::TraceArgs;
using Platform::Tracer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace
{
// The tracer is static, so its state is shared by all the tests. Stopping it in TearDown keeps a
// test that an ASSERT ended early from leaving the trace on for the next one.
class TracerTest : public ::testing::Test
{
protected:
    void TearDown() override { Tracer::Stop(); }

    // Writes the trace as text and parses it again, so the tests judge what a viewer would load
    // and not the tracer's own state. It may be called while the trace is on as well as after a
    // stop.
    static nlohmann::json Written()
    {
        std::ostringstream out;
        Tracer::WriteJson(out);
        return nlohmann::json::parse(out.str()); // throws on text that is not JSON
    }
};

// The tests of recording from several threads at once, which CI also runs under ThreadSanitizer.
using TracerConcurrentTest = TracerTest;

// Four threads record nested spans and a counter while the main thread holds a span of its own.
// The format check then proves the pairing and the time order on each thread.
TEST_F(TracerConcurrentTest, SpansOfManyThreadsPairOnTheirLanesInTimeOrderUnderTheThreadsNames)
{
    Tracer::Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [t]
            {
                Tracer::SetThreadName("worker " + std::to_string(t));
                for (int i = 0; i < 200; ++i)
                {
                    // Declared before `inner`, so it is destroyed after it: the ends come
                    // innermost first, as the format demands.
                    APPBRIDGE_TRACE_SCOPE("test", "outer");
                    Platform::TraceScope inner("test", "inner");
                    // The text has a quote, a backslash and a newline, which must be escaped to
                    // get through the JSON unchanged.
                    inner.Arg("i", i).Arg("path", "a \"quoted\" \\ path\n");
                    Tracer::Counter("count", static_cast<double>(i));
                }
            });
    {
        // This block ends after the joins and before the stop, so the main thread's span has a
        // real end and no worker is still recording.
        APPBRIDGE_TRACE_SCOPE("test", "on main");
        for (auto& thread : threads)
            thread.join();
    }
    Tracer::Stop();
    const nlohmann::json trace = Written();

    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    std::set<std::string> names;
    for (const auto& [tid, name] : TraceFormat::ThreadNames(trace))
        names.insert(name);
    // Nothing here names the main thread, yet its lane must be called "main".
    EXPECT_THAT(names, UnorderedElementsAre("main", "worker 0", "worker 1", "worker 2", "worker 3"));
    // 4 threads times 200 turns.
    EXPECT_EQ(TraceFormat::Events(trace, "B", "inner").size(), 800u);
    EXPECT_EQ(TraceFormat::Events(trace, "C", "count").size(), 800u);
    // The arguments given on the way survive as values.
    const auto ends = TraceFormat::Events(trace, "E", "inner");
    ASSERT_FALSE(ends.empty());
    // A scope's arguments are looked for on its end event, since they are added after the begin is
    // recorded.
    EXPECT_EQ(ends.front()["args"]["path"], "a \"quoted\" \\ path\n");
    EXPECT_TRUE(ends.front()["args"]["i"].is_number_integer());
    // The counts above would prove little if a ring had overflowed, so this shows that nothing was
    // lost.
    EXPECT_EQ(Tracer::DroppedEvents(), 0u);
}

// The pool records a span around each job by itself; the scope inside the job shows that the job's
// own events land within the trace too.
TEST_F(TracerConcurrentTest, PoolJobsAreSpansOnTheLanesOfTheNamedWorkersAndTheQueueACounter)
{
    Tracer::Start();
    {
        // The pool's block closes before the trace stops, so its workers are done by then and not
        // merely their tasks.
        Platform::ThreadPool pool(2);
        std::vector<std::shared_ptr<Platform::PoolTask>> tasks;
        for (int i = 0; i < 20; ++i)
            tasks.push_back(pool.Run([] { APPBRIDGE_TRACE_SCOPE("test", "inside the job"); }));
        for (const auto& task : tasks)
            task->Wait();
    }
    Tracer::Stop();
    const nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto names = TraceFormat::ThreadNames(trace);
    const auto jobs = TraceFormat::Events(trace, "B", "pool job");
    ASSERT_EQ(jobs.size(), 20u);
    // `at` throws if the lane has no name, so a job on an unnamed thread fails the test as well.
    for (const auto& job : jobs)
        EXPECT_TRUE(names.at(job["tid"].get<std::int64_t>()).starts_with("pool worker ")) << job.dump();
    EXPECT_EQ(TraceFormat::Events(trace, "B", "inside the job").size(), 20u);
    EXPECT_FALSE(TraceFormat::Events(trace, "C", "pool queue length").empty());
}

// The send and the outcome happen on different threads, which spans paired per thread cannot
// express. The request is therefore an asynchronous span, named by its URL.
TEST_F(TracerConcurrentTest, AWebRequestIsASpanFromItsSendToItsOutcomeOnTheHttpWorker)
{
    TestSupport::LocalHttpServer server(
        [](httplib::Server& routes)
        {
            routes.Get("/body", [](const httplib::Request&, httplib::Response& response)
                       { response.set_content(std::string(1000, 'x'), "application/octet-stream"); });
        });
    Tracer::Start();
    const auto request = Platform::HttpRequest::Get(server.Url("/body"));
    const auto operation = request->SendWebRequest();
    // The deadline turns a request that never finishes into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!operation->IsDone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopped before the assertion on the outcome, so the trace is closed whichever way that goes.
    Tracer::Stop();
    ASSERT_TRUE(operation->IsDone());
    const nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto begins = TraceFormat::Events(trace, "b", server.Url("/body"));
    const auto ends = TraceFormat::Events(trace, "e", server.Url("/body"));
    ASSERT_EQ(begins.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    // The shared id is what ties the two ends together across the threads.
    EXPECT_EQ(begins[0]["id"], ends[0]["id"]);
    EXPECT_EQ(TraceFormat::ThreadNames(trace).at(ends[0]["tid"].get<std::int64_t>()), "http worker");
    EXPECT_EQ(ends[0]["args"]["status"], 200);
    EXPECT_EQ(ends[0]["args"]["bytes"], 1000);
    // The counter may be written several times during a download; only its last value has to equal
    // the body's 1000 bytes.
    ASSERT_FALSE(TraceFormat::Events(trace, "C", "bytes downloaded").empty());
    EXPECT_EQ(TraceFormat::Events(trace, "C", "bytes downloaded").back()["args"]["value"], 1000);
}

// Spans with ids 7 and 8 overlap, and some of their events come from other threads. Each helper
// thread is joined at once, so the order of the events is fixed and can be compared exactly.
TEST_F(TracerConcurrentTest, AsynchronousSpansPairByIdAcrossThreadsAndNest)
{
    Tracer::Start();
    Tracer::AsyncBegin("load", "BytesLoader a", 7, TraceArgs("url", "a"));
    Tracer::AsyncBegin("load", "loading", 7);
    Tracer::AsyncBegin("load", "BytesLoader b", 8);
    std::thread([] { Tracer::AsyncInstant("load", "read", 7, TraceArgs("bytes", 12)); }).join();
    Tracer::AsyncEnd("load", "loading", 7);
    std::thread([] { Tracer::AsyncEnd("load", "BytesLoader b", 8); }).join();
    Tracer::AsyncEnd("load", "BytesLoader a", 7);
    Tracer::AsyncEnd("load", "never begun", 9); // its begin lies before the trace
    // No span of id 10 is open, so this must be left out, like the end above.
    Tracer::AsyncInstant("load", "outside", 10);
    Tracer::Stop();
    const nlohmann::json trace = Written();

    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    std::vector<std::string> written;
    // Metadata is skipped: it has no place in the order of events and need not carry an id.
    for (const auto& event : trace["traceEvents"])
        if (event["ph"] != "M")
            written.push_back(event["ph"].get<std::string>() + " " + event["name"].get<std::string>() + " " +
                              event["id"].get<std::string>());
    // Ids are written as hexadecimal text, and the two events for ids 9 and 10 are absent.
    EXPECT_THAT(written,
                ElementsAre("b BytesLoader a 0x7", "b loading 0x7", "b BytesLoader b 0x8", "n read 0x7",
                            "e loading 0x7", "e BytesLoader b 0x8", "e BytesLoader a 0x7"));
}

// The caller may pass an empty name when it knows only the id. The written event still needs the
// name of the span it closes, because pairing goes by category, id and name.
TEST_F(TracerTest, AnAsynchronousEndWithoutANameEndsTheInnermostSpanOfItsIdUnderItsName)
{
    Tracer::Start();
    Tracer::AsyncBegin("load", "BytesLoader c", 11);
    Tracer::AsyncBegin("load", "loading", 11);
    Tracer::AsyncBegin("load", "BytesLoader d", 12);
    Tracer::AsyncEnd("load", {}, 11); // ends "loading"
    Tracer::AsyncEnd("load", {}, 11); // then the life
    Tracer::AsyncEnd("load", {}, 11); // nothing open: left out
    Tracer::AsyncEnd("load", {}, 13); // never begun: left out
    Tracer::Stop();
    const nlohmann::json trace = Written();

    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    std::vector<std::string> written;
    for (const auto& event : trace["traceEvents"])
        if (event["ph"] != "M")
            written.push_back(event["ph"].get<std::string>() + " " + event["name"].get<std::string>() + " " +
                              event["id"].get<std::string>());
    // Ids 11 and 12 appear as 0xb and 0xc. Span d was never ended by the test, so its end, the
    // last event, is the one added to close it.
    EXPECT_THAT(written, ElementsAre("b BytesLoader c 0xb", "b loading 0xb", "b BytesLoader d 0xc",
                                     "e loading 0xb", "e BytesLoader c 0xb", "e BytesLoader d 0xc"));
}

// A held amount is kept per counter name and id, and the counter shows the sum of the parts.
// Holding an id again replaces its part rather than adding to it.
TEST_F(TracerTest, AHeldAmountCountsOncePerThingUntilItIsLetGo)
{
    Tracer::CounterHold("held", 5, 999); // while off: not part of the next trace
    Tracer::Start();
    Tracer::CounterLetGo("held", 5); // held since before the start: changes nothing
    Tracer::CounterHold("held", 1, 100);
    Tracer::CounterHold("held", 2, 30);
    Tracer::CounterHold("held", 1, 40); // replaces its part
    Tracer::CounterHold("other", 1, 7); // another total, the same id
    Tracer::CounterLetGo("held", 2);
    Tracer::CounterLetGo("held", 2); // let go twice: once
    Tracer::CounterLetGo("held", 1);
    Tracer::Stop();
    const nlohmann::json trace = Written();

    std::vector<double> totals;
    for (const auto& counter : TraceFormat::Events(trace, "C", "held"))
        totals.push_back(counter["args"]["value"]);
    // 100, then 100 + 30 = 130, then 130 - 100 + 40 = 70, then 70 - 30 = 40, then 0. The second
    // release of id 2 and the release of id 5 write nothing.
    EXPECT_THAT(totals, ElementsAre(100, 130, 70, 40, 0));
    ASSERT_EQ(TraceFormat::Events(trace, "C", "other").size(), 1u);
    EXPECT_EQ(TraceFormat::Events(trace, "C", "other")[0]["args"]["value"], 7);

    // A new trace starts from nothing.
    Tracer::Start();
    // Id 1 holds nothing in this trace, so the release writes no event and the single value is the
    // 5 held next.
    Tracer::CounterLetGo("held", 1);
    Tracer::CounterHold("held", 3, 5);
    Tracer::Stop();
    const auto again = TraceFormat::Events(Written(), "C", "held");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]["args"]["value"], 5);
}

// When a ring wraps it can lose a begin and keep the end, or the other way round. What is written
// must still pair up, so ends without a begin are left out and open spans are closed.
TEST_F(TracerTest, AFullRingKeepsTheNewestEventsAndStillWritesWellPairedSpans)
{
    Tracer::Start({.EventsPerThread = 64});
    Tracer::Begin("test", "whole run"); // overwritten long before its end
    Tracer::AsyncBegin("test", "long load", 1);
    // Each turn records four events, two begins and two ends, so the loop alone makes 40000 for a
    // ring of 64.
    for (int i = 0; i < 10000; ++i)
    {
        APPBRIDGE_TRACE_SCOPE("test", "step");
        APPBRIDGE_TRACE_SCOPE("test", "inner");
    }
    Tracer::End("test", "whole run");
    Tracer::AsyncEnd("test", "long load", 1);
    // These two begins are among the newest events, so they are still in the ring at the stop and
    // need closing.
    Tracer::Begin("test", "still open at stop");
    Tracer::AsyncBegin("test", "load open at stop", 2);
    Tracer::Stop();
    const nlohmann::json trace = Written();

    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    std::size_t recorded = 0;
    for (const auto& event : trace["traceEvents"])
        recorded += event["ph"] != "M";
    // The ring's 64, less the ends of what it lost the begin of, plus the two closes at the stop.
    EXPECT_LE(recorded, 66u);
    // The last 64 events are 60 from the loop, which is 15 whole turns, and the four after it. Two
    // of those are ends whose begins are gone, and two closes are added: 64 - 2 + 2 = 64, within
    // both bounds.
    EXPECT_GE(recorded, 60u);
    // Two begins before the loop and four events after it make the 6.
    EXPECT_EQ(Tracer::DroppedEvents(), 40000u + 6u - 64u);
    EXPECT_TRUE(TraceFormat::Events(trace, "B", "whole run").empty());
    ASSERT_EQ(TraceFormat::Events(trace, "E", "still open at stop").size(), 1u);
    // The argument marks an end that was added by the tracer and not recorded by the program.
    EXPECT_TRUE(TraceFormat::Events(trace, "E", "still open at stop")[0]["args"]["openAtTraceEnd"]);
    EXPECT_EQ(TraceFormat::Events(trace, "e", "load open at stop").size(), 1u);
}

TEST_F(TracerTest, LongTextsOverwriteOlderEventsToStayInTheRingAndOneLongerThanTheRingIsCut)
{
    // 64 events and 2 KiB of text: the text is what runs out first.
    Tracer::Start({.EventsPerThread = 64});
    // Every name is 301 bytes with its digit, so six of them already use 1806 of the 2048 bytes.
    const std::string longName(300, 'n');
    for (int i = 0; i < 100; ++i)
        Tracer::Instant("test", longName + std::to_string(i % 10), TraceArgs("i", i));
    Tracer::Stop();
    nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto kept = TraceFormat::Events(trace, "i");
    ASSERT_FALSE(kept.empty());
    // The integer division gives 6, far below the 64 events the ring could count.
    EXPECT_LE(kept.size(), 2048u / 300u);
    // An event pushed out for lack of text space counts as dropped, just like one pushed out for
    // lack of an event slot.
    EXPECT_EQ(Tracer::DroppedEvents(), 100u - kept.size());
    // The newest are kept, whole.
    EXPECT_EQ(kept.back()["args"]["i"], 99);
    // The last turn has i = 99, and 99 % 10 is the 9 at the end.
    EXPECT_EQ(kept.back()["name"], longName + "9");

    // A name longer than the whole text ring keeps what fits of it, without its arguments.
    Tracer::Start({.EventsPerThread = 64});
    // 5000 bytes cannot fit in 2048 however many older events give way, so the name has to be cut.
    Tracer::Instant("test", std::string(5000, 'x'), TraceArgs("dropped", 1));
    Tracer::Instant("test", "after");
    Tracer::Stop();
    trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto instants = TraceFormat::Events(trace, "i");
    ASSERT_EQ(instants.size(), 1u) << "the cut name filled the ring and gave way to the next";
    EXPECT_EQ(instants[0]["name"], "after");
}

TEST_F(TracerTest, ANameInPiecesIsTheJoinedTextAndCountersOfManyNamesKeepTheirOwnTotals)
{
    Tracer::Start();
    const std::string kind = "BytesLoader", url = "a/b.bytes";
    // The pieces are joined in the trace with nothing added between them; the blank is a piece of
    // its own.
    Tracer::Instant("test", Platform::TraceName(kind, " ", url));
    // The same name once in pieces and once as a whole string must reach one total, so the second
    // event shows 2.
    Tracer::CounterAdd(Platform::TraceName("loaders alive ", kind), 1);
    Tracer::CounterAdd("loaders alive " + kind, 1);
    // More names than a thread remembers, in turn: each total is its own.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 100; ++i)
            Tracer::CounterAdd("count " + std::to_string(i), i);
    Tracer::Stop();
    const nlohmann::json trace = Written();
    ASSERT_EQ(TraceFormat::Events(trace, "i").size(), 1u);
    EXPECT_EQ(TraceFormat::Events(trace, "i")[0]["name"], "BytesLoader a/b.bytes");
    const auto alive = TraceFormat::Events(trace, "C", "loaders alive BytesLoader");
    ASSERT_EQ(alive.size(), 2u);
    EXPECT_EQ(alive[1]["args"]["value"], 2);
    for (int i = 0; i < 100; ++i)
    {
        const auto counts = TraceFormat::Events(trace, "C", "count " + std::to_string(i));
        // Adding 0 writes an event as well, so "count 0" also has three.
        ASSERT_EQ(counts.size(), 3u) << i;
        // Three rounds add i each time; "count 99" ends at 297. A mix-up between names would show
        // as a different total.
        EXPECT_EQ(counts[2]["args"]["value"], 3 * i) << i;
    }
}

// Writing must not end the trace or use up its events: the second text contains everything the
// first did and what came after it.
TEST_F(TracerTest, WritingWhileOnPausesTheTraceForTheWriteOnly)
{
    Tracer::Start();
    Tracer::Begin("test", "open while written");
    Tracer::Instant("test", "before");
    const nlohmann::json first = Written();
    // Checked after the write, so the trace has to have gone on again by itself.
    EXPECT_TRUE(Tracer::IsOn());
    EXPECT_THAT(TraceFormat::Faults(first), IsEmpty()); // the open span is closed in what is written
    EXPECT_EQ(TraceFormat::Events(first, "i").size(), 1u);
    Tracer::Instant("test", "after");
    Tracer::End("test", "open while written");
    Tracer::Stop();
    const nlohmann::json second = Written();
    EXPECT_THAT(TraceFormat::Faults(second), IsEmpty());
    // "before" is still there next to "after", so writing did not empty the ring.
    EXPECT_EQ(TraceFormat::Events(second, "i").size(), 2u);
    ASSERT_EQ(TraceFormat::Events(second, "E", "open while written").size(), 1u);
    // The real end carries no arguments. If the close made for the first text had been stored, its
    // mark would turn up here or there would be two ends.
    EXPECT_FALSE(TraceFormat::Events(second, "E", "open while written")[0].contains("args"));
}

// The object begins its span when constructed and ends it when destroyed or when End is called,
// whichever comes first.
TEST_F(TracerTest, AnAsynchronousSpanObjectEndsWhereItsBlockEndsWithItsArguments)
{
    Tracer::Start();
    {
        Platform::TraceAsyncSpan phase("test", "phase", 5);
        phase.Arg("bytes", 10);
        Tracer::AsyncInstant("test", "inside", 5);
    }
    {
        Platform::TraceAsyncSpan ended("test", "ended early", 6);
        // End is called before the block closes. The destructor that follows must not write a
        // second end, which the exact list below would show.
        ended.Arg("files", 2).End();
        Tracer::AsyncInstant("test", "outside", 6); // no span of its id is open: left out
    }
    Tracer::Stop();
    {
        // Created after the stop, so neither its begin nor its end may appear.
        Platform::TraceAsyncSpan off("test", "while off", 7);
        off.Arg("n", 1);
    }
    const nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    std::vector<std::string> written;
    for (const auto& event : trace["traceEvents"])
        if (event["ph"] != "M")
            written.push_back(event["ph"].get<std::string>() + " " + event["name"].get<std::string>() + " " +
                              event.value("args", nlohmann::json::object()).dump());
    // Arguments go with the end, since they may be added at any time during the span; the begins
    // stay empty.
    EXPECT_THAT(written, ElementsAre("b phase {}", "n inside {}", "e phase {\"bytes\":10}",
                                     "b ended early {}", "e ended early {\"files\":2}"));
}

// The span is bracketed by two readings of the steady clock, so it can be no shorter than the
// sleep and no longer than the bracket, apart from a small tolerance.
TEST_F(TracerTest, TimesAreMicrosecondsOfTheSteadyClock)
{
    // Whatever the trace stamps events with, a span lasts what the steady clock says it did.
    Tracer::Start();
    const auto before = std::chrono::steady_clock::now();
    Tracer::Begin("test", "sleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Tracer::End("test", "sleep");
    const auto after = std::chrono::steady_clock::now();
    Tracer::Stop();
    const nlohmann::json trace = Written();
    // The time between the two events, in the microseconds of their "ts" fields.
    const double lasted = TraceFormat::Events(trace, "E", "sleep").at(0)["ts"].get<double>() -
                          TraceFormat::Events(trace, "B", "sleep").at(0)["ts"].get<double>();
    const double outside = std::chrono::duration<double, std::micro>(after - before).count();
    // 20 ms are 20000 microseconds; one percent is allowed for the clocks running at slightly
    // different rates.
    EXPECT_GE(lasted, 20'000 * 0.99);
    // The extra 5 microseconds cover rounding when the bracket itself is short.
    EXPECT_LE(lasted, outside * 1.01 + 5);
}

TEST_F(TracerTest, WhileOffNothingIsRecordedAndTheArgumentsAreNotEvenMade)
{
    int made = 0;
    // Counts how often the arguments are built, which is the cost that a trace that is off must
    // avoid.
    const auto args = [&]
    {
        ++made;
        return TraceArgs("n", 1);
    };
    Tracer::Start();
    Tracer::Instant("test", "kept");
    Tracer::Stop();
    EXPECT_FALSE(Tracer::IsOn());
    // The macro tests whether the trace is on before it evaluates the call. As a plain function
    // call, `args()` would run first and `made` would be 1.
    APPBRIDGE_TRACE(Instant("test", "dropped", args()));
    Tracer::AsyncBegin("test", "dropped", 1);
    {
        Platform::TraceScope scope("test", "dropped");
        // A scope made while the trace is off knows it, so a caller can skip preparing arguments
        // for it.
        EXPECT_FALSE(scope.On());
    }
    EXPECT_EQ(made, 0);
    const nlohmann::json trace = Written();
    // The event recorded before the stop is still there: stopping keeps what was recorded.
    EXPECT_EQ(TraceFormat::Events(trace, "i").size(), 1u);
    EXPECT_TRUE(TraceFormat::Events(trace, "i", "dropped").empty());
    EXPECT_TRUE(TraceFormat::Events(trace, "B").empty());

    // A new trace starts empty.
    Tracer::Start();
    Tracer::Stop();
    // Starting, not stopping, is what clears the earlier events; "kept" is gone now.
    EXPECT_TRUE(TraceFormat::Events(Written(), "i").empty());
}

// JSON has to be valid UTF-8, so stray bytes in names and arguments are replaced when written
// instead of spoiling the whole text.
TEST_F(TracerTest, TextThatIsNotUtf8StillGivesJson)
{
    Tracer::Start();
    Tracer::Instant("test", std::string("bad \xff name"), TraceArgs("url", std::string("\xc3(")));
    Tracer::Stop();
    const nlohmann::json trace = Written();
    const auto instants = TraceFormat::Events(trace, "i");
    ASSERT_EQ(instants.size(), 1u);
    EXPECT_EQ(instants[0]["name"], "bad \xef\xbf\xbd name");
    // C3 announces a second byte, but the bracket is not one. Only the C3 is replaced and the
    // bracket stays.
    EXPECT_EQ(instants[0]["args"]["url"], "\xef\xbf\xbd(");
}

// Each text is written, parsed by an independent JSON reader and compared, so escaping and
// replacement are checked by their result and not by their spelling.
TEST(TraceArgs, TextIsWrittenAsAJsonStringThatReadsBackAsTheTextOrItsReplacement)
{
    struct Case
    {
        std::string Text;
        std::string ReadBack;
    };
    const std::string fffd = "\xef\xbf\xbd";
    // The text with a NUL gives its length explicitly, as it would otherwise end at that NUL. In
    // "cut short" each of the two leftover bytes gets its own replacement, unlike in the UTF-16
    // decoder, which gives one for the sequence.
    const std::vector<Case> cases = {
        {"plain/path.bytes", "plain/path.bytes"},
        {"", ""},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {std::string("nul \0 tab \t newline \n \x01 \x1f", 23),
         std::string("nul \0 tab \t newline \n \x01 \x1f", 23)},
        {"\xe5\xba\x94\xe7\x94\xa8 \xf0\x9f\x8e\xae",
         "\xe5\xba\x94\xe7\x94\xa8 \xf0\x9f\x8e\xae"},   // CJK, emoji
        {"\xc0\xaf", fffd + fffd},                       // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},            // a surrogate
        {"cut \xe5\xba", "cut " + fffd + fffd},          // cut short
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd}, // past U+10FFFF
        {"\x80 lone", fffd + " lone"},
    };
    for (const Case& test : cases)
    {
        const TraceArgs args("text", test.Text);
        // Fields gives the members without the braces around them, so they are added here.
        const nlohmann::json parsed = nlohmann::json::parse("{" + args.Fields() + "}");
        EXPECT_EQ(parsed["text"].get<std::string>(), test.ReadBack) << args.Fields();
    }
    // Numbers: whole numbers stay whole, what JSON cannot hold becomes null.
    const nlohmann::json numbers = nlohmann::json::parse("{" +
                                                         TraceArgs("n", std::uint64_t{1} << 40)
                                                             .Add("x", 0.5)
                                                             .Add("inf", 1.0 / 0.0)
                                                             .Add("yes", true)
                                                             .Add("most", UINT64_MAX)
                                                             .Add("least", INT64_MIN)
                                                             .Fields() +
                                                         "}");
    // A value beyond 32 bits, to show that none are lost.
    EXPECT_EQ(numbers["n"], std::int64_t{1} << 40);
    EXPECT_EQ(numbers["x"], 0.5);
    // JSON has no infinity.
    EXPECT_TRUE(numbers["inf"].is_null());
    EXPECT_EQ(numbers["yes"], true);
    // Neither a double nor a signed 64-bit number could hold this value exactly, so it must be
    // written as an unsigned whole number.
    EXPECT_EQ(numbers["most"].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_EQ(numbers["least"].get<std::int64_t>(), INT64_MIN);
}

// Three frames with different work are run, and the second is made the longest. The statistics
// must name it first and list what ran in it.
TEST_F(TracerTest, FramesGiveTheStatisticsAndWhatRanInsideEach)
{
    Tracer::Start();
    for (int frame = 1; frame <= 3; ++frame)
    {
        Tracer::FrameBegin();
        {
            APPBRIDGE_TRACE_SCOPE("engine", "update");
            APPBRIDGE_TRACE_SCOPE("engine", "nested");
        }
        // The scope is made anew in each turn, so frame n records n tasks.
        for (int task = 0; task < frame; ++task)
            APPBRIDGE_TRACE_SCOPE("engine", "resume task");
        if (frame == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Tracer::FrameEnd(frame);
    }
    Tracer::Stop();
    const Platform::FrameStatistics statistics = Tracer::Statistics();
    EXPECT_EQ(statistics.FramesRun, 3);
    ASSERT_EQ(statistics.LongestStalls.size(), 3u);
    // Stalls are sorted by length and not by time, so the frame that slept comes first.
    EXPECT_EQ(statistics.LongestStalls[0].Frame, 2);
    EXPECT_GE(statistics.LongestStalls[0].Milliseconds, 20.0);
    EXPECT_EQ(statistics.LongestMilliseconds, statistics.LongestStalls[0].Milliseconds);
    std::map<std::string, std::int64_t> ran;
    for (const auto& work : statistics.LongestStalls[0].Ran)
        ran[work.Name] = work.Count;
    // Frame 2 ran two tasks. A nested scope counts under its own name beside the one around it.
    EXPECT_EQ(ran, (std::map<std::string, std::int64_t>{{"update", 1}, {"nested", 1}, {"resume task", 2}}));
    // Recorded after the stop and outside a frame, so it must not be added to a frame's list,
    // which stays at three names.
    Tracer::Begin("engine", "after the frames");
    Tracer::End("engine", "after the frames");
    EXPECT_EQ(Tracer::Statistics().LongestStalls[0].Ran.size(), 3u);

    const nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto frames = TraceFormat::Events(trace, "E", "frame");
    ASSERT_EQ(frames.size(), 3u);
    // The trace keeps the order of time, so frame 2 is at index 1 here but at index 0 among the
    // stalls below.
    EXPECT_EQ(frames[1]["args"]["frame"], 2);
    EXPECT_EQ(trace["otherData"]["frameStatistics"]["framesRun"], 3);
    EXPECT_EQ(trace["otherData"]["frameStatistics"]["longestStalls"][0]["frame"], 2);
}

// Writing every change would fill the ring in a busy frame. Inside a frame only the totals are
// kept up, and each counter that changed is written once when the frame ends.
TEST_F(TracerTest, CountersChangedInAFrameAreWrittenOnceAtItsEndWithTheirLastValue)
{
    Tracer::Start();
    Tracer::CounterAdd("alive", 1); // outside a frame: written as it changes
    Tracer::CounterAdd("alive", 1);
    Tracer::FrameBegin();
    // Adds 1 to "alive" a thousand times and holds 10 under a thousand ids, which without the rule
    // above would be 2000 events.
    for (int i = 0; i < 1000; ++i)
    {
        Tracer::CounterAdd("alive", 1);
        Tracer::CounterHold("held", static_cast<std::uint64_t>(i), 10);
    }
    Tracer::Counter("queue", 7);
    Tracer::Counter("queue", 3);
    // Another thread's change after the frame's last one here is the value the frame ends on.
    std::thread([] { Tracer::Counter("queue", 0); }).join();
    Tracer::Instant("test", "last in the frame");
    Tracer::FrameEnd(1);
    // A trace stopped inside a frame still ends on the counters' last values.
    Tracer::FrameBegin();
    // The stop comes before this frame's end, so it has to write these changes itself: 1002 - 2 =
    // 1000 and 10000 - 10 = 9990.
    Tracer::CounterAdd("alive", -2);
    Tracer::CounterLetGo("held", 0);
    Tracer::Stop();
    const nlohmann::json trace = Written();
    EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
    const auto values = [&](const std::string& name)
    {
        std::vector<double> seen;
        for (const auto& event : TraceFormat::Events(trace, "C", name))
            seen.push_back(event["args"]["value"].get<double>());
        return seen;
    };
    // The first two values were written at once, outside a frame; 2 + 1000 gives the 1002 at the
    // end of the first frame.
    EXPECT_THAT(values("alive"), ElementsAre(1, 2, 1002, 1000));
    EXPECT_THAT(values("held"), ElementsAre(10000, 9990));
    // Neither 7 nor 3 appears, as both were replaced before the frame ended.
    EXPECT_THAT(values("queue"), ElementsAre(0, 0));
    // Written inside the frame, after what ran in it and before its end.
    const auto alive = TraceFormat::Events(trace, "C", "alive");
    ASSERT_EQ(alive.size(), 4u);
    // Index 2 is the 1002 written at the end of frame 1. Its time must lie between the last
    // instant and the frame's own end.
    EXPECT_GE(alive[2]["ts"].get<double>(),
              TraceFormat::Events(trace, "i", "last in the frame")[0]["ts"].get<double>());
    EXPECT_LE(alive[2]["ts"].get<double>(), TraceFormat::Events(trace, "E", "frame")[0]["ts"].get<double>());
}

// A frame end without a recorded begin has no start to measure from, so it must neither count as a
// frame nor leave an end without a begin.
TEST_F(TracerTest, AFrameBegunBeforeTheTraceIsNoFrameOfIt)
{
    Tracer::FrameBegin(); // off: not recorded
    Tracer::Start();
    // Still open at the stop, so the written text has to close it for the format check to pass.
    APPBRIDGE_TRACE_SCOPE("engine", "update");
    Tracer::FrameEnd(1);
    Tracer::Stop();
    EXPECT_EQ(Tracer::Statistics().FramesRun, 0);
    EXPECT_THAT(TraceFormat::Faults(Written()), IsEmpty());
}

// Frame times in milliseconds and the figures expected from them.
struct PercentileCase
{
    std::vector<double> Times;
    double Median, P95, P99, Longest;
};

// The nearest rank is the share of the count, rounded up, as a place among the sorted times, so
// the result is a time that really occurred and is never interpolated. For four frames the median
// is place 2 and P95 is place 3.8, rounded up to 4, which gives 100.
TEST(FrameStatisticsBuilder, PercentilesAreTakenByNearestRankAndTheFiveLongestFramesKept)
{
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(i);
    // No frames at all gives zeros, and the unsorted case shows that the order of arrival does not
    // matter.
    const std::vector<PercentileCase> cases = {
        {{}, 0, 0, 0, 0},           {{5}, 5, 5, 5, 5},
        {{3, 1, 2}, 2, 3, 3, 3},    {{1, 1, 1, 100}, 1, 100, 100, 100},
        {hundred, 50, 95, 99, 100},
    };
    for (const PercentileCase& test : cases)
    {
        Platform::FrameStatisticsBuilder builder;
        std::int64_t frame = 0;
        for (double time : test.Times)
        {
            builder.BeginFrame();
            // The duration is passed in and not measured, so the expected figures are exact.
            builder.EndFrame(++frame, time);
        }
        const Platform::FrameStatistics result = builder.Result();
        EXPECT_EQ(result.FramesRun, static_cast<std::int64_t>(test.Times.size()));
        EXPECT_EQ(result.MedianMilliseconds, test.Median) << test.Times.size();
        EXPECT_EQ(result.P95Milliseconds, test.P95) << test.Times.size();
        EXPECT_EQ(result.P99Milliseconds, test.P99) << test.Times.size();
        EXPECT_EQ(result.LongestMilliseconds, test.Longest) << test.Times.size();
        std::vector<double> stalls;
        for (const auto& stall : result.LongestStalls)
            stalls.push_back(stall.Milliseconds);
        std::vector<double> expected = test.Times;
        // Sorting through the reverse iterators puts the longest first.
        std::sort(expected.rbegin(), expected.rend());
        // With fewer than five frames all of them are kept.
        expected.resize(std::min<std::size_t>(expected.size(), 5));
        EXPECT_EQ(stalls, expected);
    }
}

// Eight equally long frames compete for five places. A later frame must be strictly longer to
// displace an earlier one, so frames 1 to 5 stay, in that order.
TEST(FrameStatisticsBuilder, OfEqualStallsTheFirstIsKeptAndItsWorkSummedByName)
{
    Platform::FrameStatisticsBuilder builder;
    for (std::int64_t frame = 1; frame <= 8; ++frame)
    {
        builder.BeginFrame();
        builder.AddWork("drain", 1);
        builder.AddWork("drain", 2);
        // Only the first frame has this name, so finding it below proves that the kept list
        // belongs to frame 1.
        builder.AddWork(frame == 1 ? "first" : "later", 4);
        builder.EndFrame(frame, 10);
    }
    // No frame is open, so this must not be added to the frame before it.
    builder.AddWork("outside a frame", 1);
    const Platform::FrameStatistics result = builder.Result();
    ASSERT_EQ(result.LongestStalls.size(), 5u);
    EXPECT_EQ(result.LongestStalls[0].Frame, 1);
    EXPECT_EQ(result.LongestStalls[4].Frame, 5);
    ASSERT_EQ(result.LongestStalls[0].Ran.size(), 2u);
    // The work is sorted by time: 4 ms for "first" comes before 1 + 2 = 3 ms for "drain", although
    // "drain" was added earlier.
    EXPECT_EQ(result.LongestStalls[0].Ran[0].Name, "first");
    EXPECT_EQ(result.LongestStalls[0].Ran[1].Name, "drain");
    EXPECT_EQ(result.LongestStalls[0].Ran[1].Count, 2);
    EXPECT_EQ(result.LongestStalls[0].Ran[1].Milliseconds, 3);
}
} // namespace
