/*
 * Drives web request loaders against a local HTTP server and checks the queue they share. A load
 * only puts its loader in the queue and makes sure that a pump runs; the pump sends queued
 * requests from the next frame on, with at most MAX_WebRequest_COUNT in flight, and ends when
 * nothing is left to send. Queue length, in-flight count and pump are static state of the loader
 * class, so each test reads them without a loader at hand. Frames are virtual while transfers take
 * real time: tests step frames until a loader completes, and use WaitFor for what the server's
 * counters show.
 */
#include "appbridge/Loader/WebRequestLoader.h"

#include "LoaderFixture.h"
#include "Platform/Http/LocalHttpServer.h"
#include "Platform/Http/TestRoutes.h"
#include "Platform/Trace/TraceFormatCheck.h"
#include "appbridge/Platform/Settings/WebRequestSettings.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

using namespace LoaderTests;
using Platform::LogLevel;

namespace
{
// Gives each test a running bridge, which hosts the pump, and a server of its own.
class WebRequestLoaderTest : public LoaderFixture
{
protected:
    WebRequestLoaderTest() { StartBridge(); }
    ~WebRequestLoaderTest() override
    {
        // The destructor body runs before the members are destroyed, so handlers that still hold a
        // request are told to end before the server is taken down.
        routes.Stop = true;
        // The settings outlive the fixture: without the reset, the body limit of 1024 set by one
        // test would apply to the tests after it.
        Platform::WebRequestSettings::ResetToDefaults();
    }

    // A loader gets its request object when the pump sends it, so null means still queued. A
    // disposed loader has null as well, so the answer holds only for loaders kept from collection.
    static bool Sent(const std::shared_ptr<WebRequestLoader>& loader)
    {
        return loader->WebRequest() != nullptr;
    }

    // Declared before the server, which keeps a reference to it: members are destroyed in reverse
    // order, so the routes outlive the server that calls them.
    TestSupport::TestRoutes routes;
    TestSupport::LocalHttpServer server{std::ref(routes)};
};

using WebRequestLoaderConcurrent = WebRequestLoaderTest;
} // namespace

// With 20 loads and 15 slots, the first frame sends loaders 0 to 14, and 15 to 19 follow as slots
// come free.
TEST_F(WebRequestLoaderTest, TwentyRequestsInOneFrameAreSentFifteenAtATimeInQueueOrder)
{
    std::vector<std::shared_ptr<WebRequestLoader>> loaders;
    for (int i = 0; i < 20; ++i)
    {
        loaders.push_back(WebRequestLoader::Load(server.Url("/slow?n=" + std::to_string(i))));
        loaders.back()->Retain(); // real transfers take many virtual frames: keep them from collection
    }
    EXPECT_EQ(WebRequestLoader::QueuedCount(), 20u);
    EXPECT_EQ(WebRequestLoader::LoadingCount(), 0);
    EXPECT_TRUE(std::none_of(loaders.begin(), loaders.end(), Sent)); // nothing in the frame of the requests

    Frame();
    EXPECT_EQ(WebRequestLoader::LoadingCount(), WebRequestLoader::MAX_WebRequest_COUNT);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Sent(loaders[i]), i < 15) << i;

    // The condition is evaluated again and again while frames run, so the limit and the sending
    // order are checked along the way and not just at the end.
    ASSERT_TRUE(RunFramesUntil(
        [&]
        {
            EXPECT_LE(WebRequestLoader::LoadingCount(), WebRequestLoader::MAX_WebRequest_COUNT);
            // The sent ones are always a prefix of the queue.
            auto firstUnsent = std::find_if_not(loaders.begin(), loaders.end(), Sent);
            // A later loader sent before an earlier one, say 17 before 16, would appear behind the
            // first unsent one and fail here.
            EXPECT_TRUE(std::none_of(firstUnsent, loaders.end(), Sent));
            return std::all_of(loaders.begin(), loaders.end(),
                               [](const auto& l) { return l->IsCompleted(); });
        }));
    for (const auto& loader : loaders)
    {
        ASSERT_TRUE(loader->IsSuccess()) << loader->Url();
        EXPECT_EQ(loader->WebRequest()->Data().size(),
                  TestSupport::TestRoutes::kSlowPieces * TestSupport::TestRoutes::kSlowPieceBytes);
    }
    EXPECT_EQ(WebRequestLoader::LoadingCount(), 0);
    EXPECT_FALSE(WebRequestLoader::IsPumpRunning());
}

TEST_F(WebRequestLoaderTest, InATraceEachRequestIsQueuedOnceInsideItsLoadingWithTheRequestsThenInFlight)
{
    // Stops the trace also when an ASSERT leaves the test early, so that recording does not run on
    // into later tests. On the normal path Stop has then been called once already.
    struct StopTrace
    {
        ~StopTrace() { Platform::Tracer::Stop(); }
    } stopTrace;
    Platform::Tracer::Start();
    std::vector<std::string> urls;
    std::vector<std::shared_ptr<WebRequestLoader>> loaders;
    const auto load = [&](const std::string& url)
    {
        urls.push_back(url);
        loaders.push_back(WebRequestLoader::Load(url));
        loaders.back()->Retain();
    };
    for (int i = 0; i < WebRequestLoader::MAX_WebRequest_COUNT; ++i)
        load(server.Url("/hold?n=" + std::to_string(i)));
    // Sends the fifteen, so that the next load is queued with all slots taken.
    Frame();
    ASSERT_EQ(WebRequestLoader::LoadingCount(), WebRequestLoader::MAX_WebRequest_COUNT);
    load(server.Url("/echo/16")); // joins the queue behind the fifteen in flight
    Frame();
    EXPECT_FALSE(Sent(loaders.back()));
    // Stopped while all sixteen are still loading; the JSON is written only after that.
    Platform::Tracer::Stop();
    std::ostringstream out;
    Platform::Tracer::WriteJson(out);
    const nlohmann::json trace = nlohmann::json::parse(out.str());
    EXPECT_THAT(TraceFormat::Faults(trace), testing::IsEmpty());

    // Each loader's events in the order written, by the id of its life's span.
    std::map<std::string, std::string> idOfUrl;
    // Holds entries made of phase and name, such as "b loading", "n queued" and "e loading", for
    // begin, instant and end of an asynchronous event.
    std::map<std::string, std::vector<std::string>> steps;
    std::map<std::string, std::vector<std::int64_t>> inFlightWhenQueued;
    for (const auto& event : trace["traceEvents"])
    {
        if (event.value("cat", "") != "loader" || !event.contains("id"))
            continue;
        const std::string id = event["id"].dump(), name = event["name"];
        if (event["ph"] == "b" && name.starts_with("WebRequestLoader "))
            idOfUrl[event["args"]["url"]] = id;
        steps[id].push_back(event["ph"].get<std::string>() + " " + name);
        if (event["ph"] == "n" && name == "queued")
            inFlightWhenQueued[id].push_back(event["args"]["in flight"]);
    }
    ASSERT_EQ(idOfUrl.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
    {
        const std::string& id = idOfUrl[urls[i]];
        // The first fifteen are queued before any frame has sent one, so they record 0 in flight;
        // the sixteenth is queued after the frame and records 15. Comparing with a list of one
        // entry also proves that the loader was queued only once.
        const std::vector<std::int64_t> expected{i < 15 ? 0 : WebRequestLoader::MAX_WebRequest_COUNT};
        EXPECT_EQ(inFlightWhenQueued[id], expected) << urls[i];
        const auto& sequence = steps[id];
        const auto loading = std::find(sequence.begin(), sequence.end(), "b loading");
        const auto queued = std::find(sequence.begin(), sequence.end(), "n queued");
        const auto loaded = std::find(sequence.begin(), sequence.end(), "e loading");
        // The iterators point into one sequence, so a smaller one means an earlier event. If "b
        // loading" or "n queued" is missing, its search gives the end iterator and one of the two
        // comparisons fails.
        EXPECT_LT(loading, queued) << urls[i];
        EXPECT_LT(queued, loaded) << urls[i]; // closed at the trace's end: still loading
    }
}

TEST_F(WebRequestLoaderTest, SuccessGivesTheFinishedRequestWithStatusBodyAndHeaders)
{
    auto loader = WebRequestLoader::Load(server.Url("/echo/42"));
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    ASSERT_TRUE(loader->IsSuccess());
    const auto& request = loader->WebRequest();
    // The untyped result is the request object itself, not a copy of its body.
    EXPECT_EQ(loader->ResultObject(), std::static_pointer_cast<void>(request));
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Text(), "echo 42");
    EXPECT_EQ(request->GetResponseHeader("x-echo"), "42");
    EXPECT_EQ(request->Error(), "");
}

TEST_F(WebRequestLoaderTest, OneUrlInTwoLetterCasesSharesOneNetworkRequest)
{
    int calls = 0;
    auto first =
        WebRequestLoader::Load(server.Url("/echo/7"), [&](const std::shared_ptr<ILoader>&) { ++calls; });
    auto second = WebRequestLoader::Load("HTTP://127.0.0.1:" + server.Url("/echo/7").substr(17),
                                         [&](const std::shared_ptr<ILoader>&) { ++calls; });
    EXPECT_EQ(first, second);
    ASSERT_TRUE(RunFramesUntil([&] { return first->IsCompleted(); }));
    // Both callbacks run although the second load got the loader of the first, and the server saw
    // a single request.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(routes.EchoHits.load(), 1);
}

TEST_F(WebRequestLoaderTest, RequestAfterThePumpEndedStartsANewOneAndIsSentNextFrame)
{
    auto first = WebRequestLoader::Load(server.Url("/echo/1"));
    ASSERT_TRUE(RunFramesUntil([&] { return first->IsCompleted(); }));
    // Precondition for the rest: with the first pump still running, the second load would not show
    // that a new one is started.
    ASSERT_FALSE(WebRequestLoader::IsPumpRunning());

    auto later = WebRequestLoader::Load(server.Url("/echo/2"));
    // The load itself starts the pump, but the request goes out only in the next frame.
    EXPECT_TRUE(WebRequestLoader::IsPumpRunning());
    EXPECT_FALSE(Sent(later));
    Frame();
    EXPECT_TRUE(Sent(later));
    ASSERT_TRUE(RunFramesUntil([&] { return later->IsCompleted(); }));
    EXPECT_TRUE(later->IsSuccess());
}

TEST_F(WebRequestLoaderTest, FailedRequestLogsTheErrorTextAndTheUrl)
{
    // Has to be set before the loads, as it is what makes "/big" fail. The three URLs fail in
    // different ways: by an error status, by a refused connection and by a body over the limit.
    Platform::WebRequestSettings::SetBodySizeLimit(1024);
    const std::string urls[] = {server.Url("/missing"), TestSupport::LocalHttpServer::RefusingUrl(),
                                server.Url("/big")};
    for (const auto& url : urls)
    {
        // The log is compared as a whole below, so entries of the previous URL must be gone.
        Log->Clear();
        auto loader = WebRequestLoader::Load(url);
        ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); })) << url;
        EXPECT_FALSE(loader->IsSuccess());
        ASSERT_NE(loader->WebRequest(), nullptr); // kept until disposal, also after a failure
        const std::string error = loader->WebRequest()->Error();
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(Log->Entries(),
                  (std::vector<Platform::LogEntry>{
                      {LogLevel::Error, "WebRequestLoader->Error " + error + " [" + url + "]"}}));
    }
    // No frame runs after these loads, so they must find the failed loaders still registered: a
    // new loader would have no request yet.
    EXPECT_EQ(WebRequestLoader::Load(urls[0])->WebRequest()->Error(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(WebRequestLoader::Load(urls[2])->WebRequest()->Error(),
              "The response body is larger than the request's limit of 1024 bytes");
}

TEST_F(WebRequestLoaderTest, CollectedLoaderReleasesItsRequest)
{
    auto loader = WebRequestLoader::Load(server.Url("/echo/3"));
    ASSERT_TRUE(RunFramesUntil([&] { return loader->IsCompleted(); }));
    // This reference of the test's own keeps the request object alive after the loader drops it,
    // so that its release can be observed.
    auto request = loader->WebRequest();
    // Spans the delayed automatic release of the completed loader and then a whole collection
    // interval, as a loader can be collected only once its reference is given back.
    Platform::Engine::StepSeconds(3.1 + LoaderPrivate::GCIntervalTime());
    EXPECT_TRUE(loader->IsDisposed());
    EXPECT_EQ(loader->WebRequest(), nullptr);
    EXPECT_TRUE(request->IsReleased());
    EXPECT_TRUE(request->Data().empty());
}

// Fifteen requests held in flight and a sixteenth queued behind them; the queued one then
// leaves the queue while the pump waits for a free slot, by a collection pass or by disposing
// everything. The pump must find the queue empty and end, not send a request for the freed
// loader.
TEST_F(WebRequestLoaderConcurrent, QueuedLoaderThatLeavesWhileThePumpWaitsIsNeverSent)
{
    for (const bool disposeAll : {false, true})
    {
        SCOPED_TRACE(disposeAll ? "DisposeAll" : "collection pass");
        routes.Stop = false;
        // The counter goes on over both rounds, so the second round waits for 30, not 15.
        const int holdsBefore = routes.HoldsStarted.load();
        std::vector<std::shared_ptr<WebRequestLoader>> inFlight;
        for (int i = 0; i < WebRequestLoader::MAX_WebRequest_COUNT; ++i)
        {
            inFlight.push_back(WebRequestLoader::Load(server.Url("/hold?n=" + std::to_string(i))));
            inFlight.back()->Retain(); // kept from the collection pass below
        }
        Frame();
        ASSERT_EQ(WebRequestLoader::LoadingCount(), WebRequestLoader::MAX_WebRequest_COUNT);
        ASSERT_TRUE(WaitFor([&] { return routes.HoldsStarted.load() == holdsBefore + 15; }));

        int callbacks = 0;
        // Held weakly, so that expired() below can show that neither the queue nor the registry
        // keeps the loader.
        std::weak_ptr<WebRequestLoader> queued = WebRequestLoader::Load(
            server.Url("/echo/16"), [&](const std::shared_ptr<ILoader>&) { ++callbacks; });
        Frame(); // the pump is waiting for a slot now
        ASSERT_EQ(WebRequestLoader::QueuedCount(), 1u);
        ASSERT_TRUE(WebRequestLoader::IsPumpRunning());

        if (disposeAll)
        {
            LoaderPrivate::DisposeAll();
        }
        else
        {
            queued.lock()->Release(); // its only holder: the loader's own reference
            LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime());
        }
        EXPECT_TRUE(queued.expired()); // nothing holds it any more
        EXPECT_EQ(WebRequestLoader::QueuedCount(), 0u);

        // The held requests end (as failures), the slots come free, and the pump ends.
        routes.Stop = true;
        // With Stop set the held requests end, which frees the slots that the waiting pump needs
        // in order to go on and see the empty queue.
        ASSERT_TRUE(RunFramesUntil([] { return !WebRequestLoader::IsPumpRunning(); }));
        ASSERT_TRUE(RunFramesUntil([] { return WebRequestLoader::LoadingCount() == 0; }));
        EXPECT_EQ(WebRequestLoader::QueuedCount(), 0u);
        EXPECT_EQ(routes.EchoHits.load(), 0);
        EXPECT_EQ(callbacks, 0);
        // After the collection pass these loaders are still alive and get back the Retain from
        // above; after DisposeAll they are disposed and are skipped.
        for (auto& loader : inFlight)
            if (!loader->IsDisposed())
                loader->Release();
        inFlight.clear();

        // Later requests are served as ever.
        routes.Stop = false;
        auto fresh = WebRequestLoader::Load(server.Url("/echo/17"));
        EXPECT_EQ(WebRequestLoader::QueuedCount(), 1u);
        ASSERT_TRUE(RunFramesUntil([&] { return fresh->IsCompleted(); }));
        EXPECT_TRUE(fresh->IsSuccess());
        // Empties the registry, so that the same "/hold" URLs give new loaders in the next round
        // instead of completed ones.
        LoaderPrivate::DisposeAll();
        // "/echo/17" has just counted one hit, while the next round expects 0 again.
        routes.EchoHits = 0;
    }
}

// When the bridge ends, 15 of the 20 loads are in flight and 5 are still queued, and none of their
// callbacks may ever run.
TEST_F(WebRequestLoaderConcurrent, TeardownWhileRequestsAreInFlightAndQueued)
{
    int callbacks = 0;
    std::vector<std::shared_ptr<WebRequestLoader>> loaders;
    for (int i = 0; i < 20; ++i)
        loaders.push_back(WebRequestLoader::Load(server.Url("/hold?n=" + std::to_string(i)),
                                                 [&](const std::shared_ptr<ILoader>&) { ++callbacks; }));
    Frame();
    ASSERT_EQ(WebRequestLoader::LoadingCount(), 15);
    // Waits until the server has really begun all fifteen, since only a started hold can be
    // counted as abandoned below.
    ASSERT_TRUE(WaitFor([&] { return routes.HoldsStarted.load() == 15; }));

    Platform::Scene::Main().Destroy(bridge->GetSceneObject());
    Frame();
    Platform::Engine::Reset();
    // The ended loading tasks no longer count as in flight; the pump has ended with its host.
    EXPECT_EQ(WebRequestLoader::LoadingCount(), 0);
    EXPECT_FALSE(WebRequestLoader::IsPumpRunning());

    LoaderPrivate::DisposeAll(); // the end of the run: every request is released
    EXPECT_EQ(WebRequestLoader::QueuedCount(), 0u);
    ASSERT_TRUE(WaitFor([] { return Platform::HttpRequest::ActiveTransferCount() == 0; }));
    // The server notices a dropped connection in its own time, hence the wait instead of a direct
    // comparison.
    ASSERT_TRUE(WaitFor([&] { return routes.HoldsAbandoned.load() == 15; })) << routes.HoldsAbandoned.load();
    EXPECT_EQ(callbacks, 0);

    // A new bridge serves new requests with a new pump.
    StartBridge();
    auto fresh = WebRequestLoader::Load(server.Url("/echo/9"));
    ASSERT_TRUE(RunFramesUntil([&] { return fresh->IsCompleted(); }));
    EXPECT_TRUE(fresh->IsSuccess());
    // Completing the new request must not bring back a callback of the old loads.
    EXPECT_EQ(callbacks, 0);
}
