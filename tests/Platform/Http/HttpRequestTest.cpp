#include "appbridge/Platform/Http/HttpRequest.h"

#include "Platform/Http/LocalHttpServer.h"
#include "Platform/Http/SilentServer.h"
#include "Platform/Http/TestRoutes.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Platform;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace
{
// Polls about once a millisecond and returns false after the given time, so a transfer that hangs
// fails a check instead of blocking the run. The condition is tested before the clock, so it is
// evaluated at least once.
template <class Condition> bool WaitFor(Condition condition, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HttpRequestTest : public ::testing::Test
{
protected:
    // This body runs before the members are destroyed, so Stop is set before the server's
    // destructor stops it and joins its thread.
    ~HttpRequestTest() override { routes.Stop = true; }

    // Sends a GET and returns once it has ended, whatever its result. Without a file the request
    // keeps its default handler, and the body is read through Text or Data.
    std::shared_ptr<HttpRequest> Fetch(const std::string& url, std::optional<fs::path> file = std::nullopt)
    {
        auto request = HttpRequest::Get(url);
        if (file)
            request->SetDownloadHandler(std::make_shared<FileDownloadHandler>(file->string()));
        auto operation = request->SendWebRequest();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return the request.
        EXPECT_TRUE(WaitFor([&] { return operation->IsDone(); })) << url;
        EXPECT_TRUE(request->IsDone());
        return request;
    }

    // The server is given a reference to the routes, so they must be declared before it: members
    // are destroyed in reverse order, and the server has to go first.
    TestSupport::TestRoutes routes;
    TestSupport::LocalHttpServer server{std::ref(routes)};
    TestSupport::TempDir dir;
};

using HttpRequestConcurrentTest = HttpRequestTest;
} // namespace

TEST_F(HttpRequestTest, BodyToMemoryWithStatusAndHeaders)
{
    auto request = Fetch(server.Url("/hello"));
    EXPECT_EQ(request->Result(), HttpResult::Success);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Text(), "hello world");
    EXPECT_EQ(request->DownloadedBytes(), 11u);
    EXPECT_EQ(request->GetResponseHeader("Content-Type"), "text/plain");

    // The redirect is followed without being asked for, and the body is that of the final address.
    auto redirected = Fetch(server.Url("/redirect"));
    EXPECT_EQ(redirected->Result(), HttpResult::Success);
    EXPECT_EQ(redirected->Text(), "hello world");

    request->Release();
    EXPECT_TRUE(request->Data().empty());
    EXPECT_EQ(request->Result(), HttpResult::Success); // the outcome stays readable
}

TEST_F(HttpRequestTest, BodyToFileReplacesTheDestinationAndLeavesNothingElse)
{
    // Neither "nested" nor "deeper" exists yet, so the download has to create the missing
    // directories.
    fs::path target = dir.Path() / "nested" / "deeper" / "big.bin";
    auto first = Fetch(server.Url("/big"), target);
    EXPECT_EQ(first->Result(), HttpResult::Success) << first->Error();
    EXPECT_EQ(TestSupport::ReadText(target), TestSupport::kBigBody);
    EXPECT_TRUE(first->Data().empty());

    // The second download finds a file in place and must replace it whole, without leaving a
    // temporary beside it.
    TestSupport::WriteText(target, "an older version");
    auto second = Fetch(server.Url("/big"), target);
    EXPECT_EQ(second->Result(), HttpResult::Success);
    EXPECT_EQ(TestSupport::ReadText(target), TestSupport::kBigBody);
    EXPECT_EQ(second->DownloadedBytes(), TestSupport::kBigBody.size());
    EXPECT_THAT(TestSupport::SortedFileNames(target.parent_path()), testing::ElementsAre("big.bin"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read,
              fs::status(dir.Path()).permissions() & fs::perms::others_read); // not the temporary file's 0600
}

// Each failure runs twice, to a file and to memory. The file run starts with a good destination,
// which must come through unchanged.
TEST_F(HttpRequestTest, FailuresAreClassifiedAndKeepAGoodDestination)
{
    struct Case
    {
        std::string Url;
        HttpResult Result;
        std::string ErrorPart;
    };
    // "onnect" matches the word with either a capital or a small first letter. An empty part
    // matches any text, so the loop also checks that the error is not empty.
    const Case cases[] = {
        {server.Url("/missing"), HttpResult::ProtocolError, "HTTP/1.1 404 Not Found"},
        {TestSupport::LocalHttpServer::RefusingUrl(), HttpResult::ConnectionError, "onnect"},
        {server.Url("/drop"), HttpResult::ConnectionError, ""},
        {server.Url("/redirect-to-file"), HttpResult::ConnectionError, ""},
    };
    for (const auto& c : cases)
    {
        // A new directory for each case keeps files left by one failure from showing up in the
        // listing of the next.
        TestSupport::TempDir place;
        fs::path target = place.Path() / "kept.bin";
        TestSupport::WriteText(target, "good");
        auto request = Fetch(c.Url, target);
        EXPECT_EQ(request->Result(), c.Result) << c.Url << ": " << ToString(request->Result());
        EXPECT_THAT(request->Error(), HasSubstr(c.ErrorPart)) << c.Url;
        EXPECT_FALSE(request->Error().empty()) << c.Url;
        EXPECT_EQ(TestSupport::ReadText(target), "good") << c.Url;
        EXPECT_THAT(TestSupport::SortedFileNames(place.Path()), testing::ElementsAre("kept.bin")) << c.Url;

        auto toMemory = Fetch(c.Url);
        EXPECT_EQ(toMemory->Result(), c.Result) << c.Url;
    }
}

TEST_F(HttpRequestTest, AFileThatCannotBeCreatedIsADataProcessingError)
{
    // A regular file stands where a directory is needed, so nothing can be created beneath it. The
    // server would answer normally: the failure is local, hence DataProcessingError instead of
    // ConnectionError.
    TestSupport::WriteText(dir.Path() / "plain-file", "x");
    auto request = Fetch(server.Url("/hello"), dir.Path() / "plain-file" / "inside.bin");
    EXPECT_EQ(request->Result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->Error(), HasSubstr("plain-file"));
}

TEST_F(HttpRequestTest, ReleaseWhileRunningStopsTheTransferAndRemovesThePartialFile)
{
    fs::path target = dir.Path() / "held.bin";
    TestSupport::WriteText(target, "good");
    auto request = HttpRequest::Get(server.Url("/hold"));
    request->SetDownloadHandler(std::make_shared<FileDownloadHandler>(target.string()));
    auto operation = request->SendWebRequest();
    // Waiting for some body bytes makes sure the transfer is under way, so that Release interrupts
    // it and does not merely cancel a request that has not begun.
    ASSERT_TRUE(WaitFor([&] { return request->DownloadedBytes() >= 40; }));
    EXPECT_FALSE(operation->IsDone());
    EXPECT_EQ(TestSupport::SortedFileNames(dir.Path()).size(),
              2u); // the destination and the partial download

    request->Release();
    // Release does not wait for the transfer to wind down, so the checks poll. Reading the
    // directory before the count reaches 0 could still find the partial file.
    EXPECT_TRUE(WaitFor([] { return HttpRequest::ActiveTransferCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return routes.HoldsAbandoned == 1; }));
    EXPECT_EQ(TestSupport::ReadText(target), "good");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), testing::ElementsAre("held.bin"));
    // A released request cannot be sent again.
    EXPECT_THROW(request->SendWebRequest(), InvalidOperationError);
}

TEST_F(HttpRequestTest, ARequestIsSentOnceAndItsHandlerFixedOnceSent)
{
    auto request = HttpRequest::Get(server.Url("/hello"));
    // Nobody waits for this transfer: the request is fixed from the moment of the call, not from
    // its end.
    request->SendWebRequest();
    EXPECT_THROW(request->SendWebRequest(), InvalidOperationError);
    EXPECT_THROW(request->SetDownloadHandler(std::make_shared<MemoryDownloadHandler>()),
                 InvalidOperationError);
    // "x" is never sent. The null handler is refused when it is set.
    EXPECT_THROW(HttpRequest::Get("x")->SetDownloadHandler(nullptr), NullArgumentError);
}

namespace
{
// Records what BeginBody was told, and whether it came before the first body byte.
class BeginBodyRecorder final : public DownloadHandler
{
public:
    bool BeginBody(long status, const std::map<std::string, std::string>& headers, std::string&) override
    {
        ++Calls;
        Status = status;
        // Looks the name up in lower case and falls back to an empty string, so a missing header
        // fails the test's comparison instead of throwing from at().
        Answer = headers.count("x-answer") ? headers.at("x-answer") : "";
        // Stays false if a Write has already added bytes by the time of this call.
        BeforeBody = Body.empty();
        return true;
    }
    bool Write(ByteView chunk, std::string&) override
    {
        Body.append(chunk.begin(), chunk.end());
        return true;
    }
    int Calls = 0;
    long Status = 0;
    std::string Answer, Body;
    bool BeforeBody = false;
};
} // namespace

TEST_F(HttpRequestTest, RequestHeadersAreSentAndTheHandlerSeesTheAnswerFirst)
{
    auto request = HttpRequest::Get(server.Url("/probe"));
    auto handler = std::make_shared<BeginBodyRecorder>();
    request->SetDownloadHandler(handler);
    request->SetRequestHeader("X-Probe", "42");
    // A header cannot carry another header or a line of its own.
    EXPECT_THROW(request->SetRequestHeader("X-Probe", "1\r\nX-Injected: 1"), ArgumentError);
    // The explicit length of 2 keeps the NUL in the string. Built from the literal alone, it would
    // end at the NUL and be the valid value "1".
    EXPECT_THROW(request->SetRequestHeader("X-Probe", std::string("1\0", 2)), ArgumentError);
    EXPECT_THROW(request->SetRequestHeader("X-Pro: be", "1"), ArgumentError);
    EXPECT_THROW(request->SetRequestHeader("", "1"), ArgumentError);
    auto operation = request->SendWebRequest();
    // Headers are fixed by the send, even while the transfer is still running.
    EXPECT_THROW(request->SetRequestHeader("X-Late", "1"), InvalidOperationError);
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
    // The answer still carries 42, so the refused calls above did not replace the value set before
    // them.
    EXPECT_EQ(handler->Body, "probe 42");
    EXPECT_EQ(handler->Calls, 1);
    EXPECT_EQ(handler->Status, 203);
    EXPECT_EQ(handler->Answer, "yes");
    EXPECT_TRUE(handler->BeforeBody);
}

// The alias gives this test a suite name of its own while it uses the same fixture. The 40
// requests are sent before any is waited for, so their transfers can overlap and a mixed-up body
// would show as the wrong number.
TEST_F(HttpRequestConcurrentTest, TransfersEachGetTheirOwnBodyAndMayBePolledFromAnyThread)
{
    std::vector<std::shared_ptr<HttpRequest>> requests;
    std::vector<std::shared_ptr<HttpSendOperation>> operations;
    for (int i = 0; i < 40; ++i)
    {
        requests.push_back(HttpRequest::Get(server.Url("/echo/" + std::to_string(i))));
        operations.push_back(requests.back()->SendWebRequest());
    }
    // Polls from a thread that did not send the requests. WaitFor's result is dropped here, so a
    // transfer that never ended is caught by the IsDone check after the join.
    std::thread poller(
        [&]
        {
            for (auto& operation : operations)
                WaitFor([&] { return operation->IsDone(); });
        });
    poller.join();
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(requests[i]->IsDone());
        EXPECT_EQ(requests[i]->Text(), "echo " + std::to_string(i));
    }
}

TEST_F(HttpRequestTest, LocalFilesLoadThroughTheSameFacility)
{
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the request reads it.
    std::ofstream(dir.Path() / "local.txt", std::ios::binary) << "from disk";
    auto request = Fetch("file://" + (dir.Path() / "local.txt").string());
    EXPECT_EQ(request->Result(), HttpResult::Success) << request->Error();
    EXPECT_EQ(request->Text(), "from disk");
}

// Makes a self-signed certificate that no authority vouches for, so the handshake must fail before
// any body arrives. The test needs the openssl command on the path.
TEST(HttpRequestTls, AServerWhoseCertificateIsNotTrustedIsRefused)
{
    TestSupport::TempDir dir;
    const std::string key = (dir.Path() / "key.pem").string();
    const std::string certificate = (dir.Path() / "cert.pem").string();
    // -nodes leaves the key without a passphrase, so the server can load it unattended.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key + " -out " +
        certificate + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    TestSupport::TestRoutes routes;
    TestSupport::LocalHttpServer server(std::ref(routes), certificate, key);

    auto request = HttpRequest::Get(server.Url("/hello"));
    auto operation = request->SendWebRequest();
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
    EXPECT_THAT(request->Error(), HasSubstr("certificate"));
    EXPECT_TRUE(request->Data().empty());
}

namespace
{
// A memory handler that records the lengths it was told to expect.
class RecordingMemoryHandler final : public DownloadHandler
{
public:
    void ExpectLength(std::uint64_t length) override { Announced.push_back(length); }
    bool Write(ByteView chunk, std::string&) override
    {
        Body.insert(Body.end(), chunk.begin(), chunk.end());
        return true;
    }
    // The view points into Body, so a later Write that makes Body grow invalidates it.
    ByteView Data() const override { return Body; }

    std::vector<std::uint64_t> Announced;
    Bytes Body;
};

struct LimitCase
{
    const char* Name;
    const char* Path;
    std::uint64_t Limit;
    HttpResult Expected;
};

// Names each case in the test output. GoogleTest accepts only letters, digits and underscores
// here, and the names must differ from one another.
std::string LimitCaseName(const ::testing::TestParamInfo<LimitCase>& info)
{
    return info.param.Name;
}

// Joins the fixture's server and routes with the parameter, so that a TEST_P can use both.
class HttpRequestLimitTest : public HttpRequestTest, public ::testing::WithParamInterface<LimitCase>
{
};
} // namespace

TEST_F(HttpRequestTest, ReleaseLeavesNoOwnerOfTheBody)
{
    // One request is released after it has ended and the other while its body is still arriving.
    // The body must be given up in both cases.
    for (const char* path : {"/big", "/hold"})
    {
        auto request = HttpRequest::Get(server.Url(path));
        // A weak pointer watches the default handler without keeping it alive. It expires once the
        // last owner, whether request or transfer, has let go.
        std::weak_ptr<DownloadHandler> body = request->GetDownloadHandler();
        auto operation = request->SendWebRequest();
        if (std::string(path) == "/big")
            ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
        else
            ASSERT_TRUE(WaitFor([&] { return request->DownloadedBytes() > 0; }));
        request->Release();
        // The request object lives on (its owner still has it); the body must not.
        ASSERT_TRUE(WaitFor([&] { return body.expired(); })) << path;
        // Release also ends the operation of the request that was still running, so a caller
        // polling it is not left waiting.
        EXPECT_TRUE(operation->IsDone());
        EXPECT_TRUE(request->Data().empty());
    }
}

// Runs each case from the table below. Besides the result, it checks that the handler was never
// told to expect, nor given, more bytes than the limit.
TEST_P(HttpRequestLimitTest, BodyBeyondTheLimitFailsWithItsSize)
{
    const LimitCase& c = GetParam();
    auto request = HttpRequest::Get(server.Url(c.Path));
    auto handler = std::make_shared<RecordingMemoryHandler>();
    request->SetDownloadHandler(handler);
    request->SetBodySizeLimit(c.Limit);
    auto operation = request->SendWebRequest();
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), c.Expected) << request->Error();
    // If no length was announced the list is empty and this loop checks nothing.
    for (std::uint64_t announced : handler->Announced)
        EXPECT_LE(announced, c.Limit) << "reserved beyond the limit";
    if (c.Expected == HttpResult::Success)
        return;
    // The message names the limit, not the size of the body, which may be unknown when the
    // transfer is stopped.
    EXPECT_EQ(request->Error(), "The response body is larger than the request's limit of " +
                                    std::to_string(c.Limit) + " bytes");
    EXPECT_LE(handler->Body.size(), c.Limit);
}

// The body of /hello has 11 bytes: a limit of 11 lets it through and 10 fails, so the limit itself
// is still allowed.
INSTANTIATE_TEST_SUITE_P(
    Limits, HttpRequestLimitTest,
    ::testing::Values(LimitCase{"ExactlyAtTheLimit", "/hello", 11, HttpResult::Success},
                      LimitCase{"OneByteOver", "/hello", 10, HttpResult::DataProcessingError},
                      LimitCase{"AnnouncedLengthOverTheLimit", "/drop", 512 * 1024,
                                HttpResult::DataProcessingError},
                      LimitCase{"BigBodyOverTheLimit", "/big", 1024 * 1024, HttpResult::DataProcessingError},
                      LimitCase{"BodyWithoutAnnouncedLength", "/hold", 100, HttpResult::DataProcessingError}),
    LimitCaseName);

TEST_F(HttpRequestTest, LimitIsFixedOnceSent)
{
    auto request = HttpRequest::Get(server.Url("/hello"));
    request->SendWebRequest();
    EXPECT_THROW(request->SetBodySizeLimit(1), InvalidOperationError);
}

namespace
{
using namespace std::chrono_literals;

// Limits small enough that a stalled transfer ends within a second or two.
HttpTimeouts QuickTimeouts()
{
    // Deadline keeps its default of 0, so with these values it is the connect or the low-speed
    // limit that ends a transfer.
    HttpTimeouts timeouts;
    timeouts.Connect = 500ms;
    timeouts.LowSpeedBytesPerSecond = 100;
    timeouts.LowSpeedWindow = 1s;
    return timeouts;
}

// Puts the settings back however a test ends.
struct SettingsRestorer
{
    // The settings are shared by the whole process, so a value left behind would change the
    // timeouts of tests that run later.
    ~SettingsRestorer() { WebRequestSettings::ResetToDefaults(); }
};
} // namespace

TEST_F(HttpRequestTest, AStalledTransferEndsSayingWhatStalledAndKeepsAGoodDestination)
{
    TestSupport::SilentServer silent;
    TestSupport::SilentServer unreachable(TestSupport::SilentServer::Mode::NeverConnects);
    // A limit of 0 bytes a second turns the low-speed check off, which leaves the 700 ms deadline
    // as the one thing that can end the trickle.
    HttpTimeouts deadlineOnly = QuickTimeouts();
    deadlineOnly.LowSpeedBytesPerSecond = 0;
    deadlineOnly.Deadline = 700ms;
    // Both limits are on here, but the 400 ms deadline falls before the 1 s window is over, so the
    // error must name the deadline.
    HttpTimeouts deadlineFirst = QuickTimeouts();
    deadlineFirst.Deadline = 400ms;
    struct Case
    {
        const char* Name;
        std::string Url;
        HttpTimeouts Timeouts;
        std::string Error;
    };
    // The errors are prefixes. Those that stop at the bracket leave out the byte count, which
    // depends on timing; the server that never answers has a known count of 0.
    const Case cases[] = {
        {"trickles a byte a second", server.Url("/trickle"), QuickTimeouts(),
         "The transfer stalled: fewer than 100 bytes a second for 1 s ("},
        {"accepts and never answers", silent.Url("/"), QuickTimeouts(),
         "The transfer stalled: fewer than 100 bytes a second for 1 s (0 body bytes received): "},
        {"never lets a client connect", unreachable.Url("/"), QuickTimeouts(),
         "The transfer stalled: no connection within 500 ms: "},
        {"trickles past a deadline", server.Url("/trickle"), deadlineOnly,
         "The transfer did not end within its deadline of 700 ms ("},
        {"reaches its deadline before the low-speed window ends", server.Url("/trickle"), deadlineFirst,
         "The transfer did not end within its deadline of 400 ms ("},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Each stall is tried with the default memory handler and with a file. In the memory run
        // the target is not involved, so its checks matter for the file run.
        for (bool toFile : {false, true})
        {
            TestSupport::TempDir place;
            const fs::path target = place.Path() / "kept.bin";
            TestSupport::WriteText(target, "good");
            auto request = HttpRequest::Get(c.Url);
            if (toFile)
                request->SetDownloadHandler(std::make_shared<FileDownloadHandler>(target.string()));
            request->SetTimeouts(c.Timeouts);
            auto operation = request->SendWebRequest();
            ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); })) << "the transfer never ended";
            EXPECT_EQ(request->Result(), HttpResult::ConnectionError);
            EXPECT_THAT(request->Error(), testing::StartsWith(c.Error));
            EXPECT_EQ(TestSupport::ReadText(target), "good");
            EXPECT_THAT(TestSupport::SortedFileNames(place.Path()), testing::ElementsAre("kept.bin"));
        }
    }
    EXPECT_TRUE(WaitFor([] { return HttpRequest::ActiveTransferCount() == 0; }));
}

TEST_F(HttpRequestTest, ATransferThatMovesIsNotStalledByTheLimits)
{
    // /slow sends 4000 bytes every 40 ms: far above the limit, though it takes several windows
    // of the low-speed check's sampling.
    auto request = HttpRequest::Get(server.Url("/slow"));
    // By the figures above, 4000 bytes every 40 ms is 100000 bytes a second, a thousand times the
    // limit of 100.
    request->SetTimeouts(QuickTimeouts());
    auto operation = request->SendWebRequest();
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), HttpResult::Success) << request->Error();
    EXPECT_EQ(request->DownloadedBytes(),
              TestSupport::TestRoutes::kSlowPieces * TestSupport::TestRoutes::kSlowPieceBytes);
}

TEST_F(HttpRequestTest, RequestsTakeTheSettingsTimeoutsWhenSentUnlessGivenTheirOwn)
{
    SettingsRestorer restore;
    EXPECT_EQ(WebRequestSettings::Timeouts(), HttpTimeouts{});
    EXPECT_EQ(HttpTimeouts{}.Connect, 15s);
    EXPECT_EQ(HttpTimeouts{}.LowSpeedBytesPerSecond, 1024u);
    EXPECT_EQ(HttpTimeouts{}.LowSpeedWindow, 30s);
    EXPECT_EQ(HttpTimeouts{}.Deadline, 0ms);

    // Created before the settings change and sent after it, to show which of the two moments
    // counts.
    auto early = HttpRequest::Get(server.Url("/trickle"));
    WebRequestSettings::SetTimeouts(QuickTimeouts());
    auto own = HttpRequest::Get(server.Url("/trickle"));
    HttpTimeouts patient = QuickTimeouts();
    // Long enough that this request is still waiting when the other has stalled, although both ask
    // for the same route.
    patient.LowSpeedWindow = 600s;
    own->SetTimeouts(patient);
    EXPECT_EQ(early->Timeouts(), QuickTimeouts()); // taken at the send, not at the creation
    auto stalled = early->SendWebRequest();
    auto waiting = own->SendWebRequest();
    // Changing the settings once both are sent must affect neither, as the next two checks
    // confirm.
    WebRequestSettings::ResetToDefaults();
    EXPECT_EQ(early->Timeouts(), QuickTimeouts());
    EXPECT_EQ(own->Timeouts(), patient);

    ASSERT_TRUE(WaitFor([&] { return stalled->IsDone(); }));
    EXPECT_THAT(early->Error(), HasSubstr("stalled"));
    EXPECT_FALSE(waiting->IsDone()); // its own window is ten minutes
    // Ends the request that would otherwise keep trickling for as long as its window allows.
    own->Release();

    // A negative time is refused as a whole, for the settings and for a single request, and the
    // settings keep their former values.
    HttpTimeouts negative;
    negative.Deadline = -1ms;
    EXPECT_THROW(WebRequestSettings::SetTimeouts(negative), ArgumentError);
    EXPECT_EQ(WebRequestSettings::Timeouts(), HttpTimeouts{});
    EXPECT_THROW(HttpRequest::Get("x")->SetTimeouts(negative), ArgumentError);
    EXPECT_THROW(early->SetTimeouts(QuickTimeouts()), InvalidOperationError);
}

TEST_F(HttpRequestTest, AnEndlessBodyIsStoppedAtTheLimitHavingCostAboutTheLimit)
{
    // Not a round number, so that a buffer doubling past it would show.
    const std::uint64_t limit = 24 * 1024 * 1024 + 12345;
    auto request = HttpRequest::Get(server.Url("/endless"));
    auto handler = std::make_shared<MemoryDownloadHandler>();
    request->SetDownloadHandler(handler);
    request->SetBodySizeLimit(limit);
    auto operation = request->SendWebRequest();
    // Gets 60 seconds instead of the usual 20, because about 24 MiB has to arrive first.
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }, 60));
    EXPECT_EQ(request->Result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->Error(), HasSubstr(std::to_string(limit)));
    // One piece above the limit is allowed. A buffer that doubled past 24 MiB would reach 32 MiB
    // and fail here.
    EXPECT_LE(handler->PeakReservedBytes(), limit + MemoryDownloadHandler::kPieceBytes);
    // What arrived before the stop stays readable, whole and in order.
    const ByteView body = request->Data();
    EXPECT_LE(body.size(), limit);
    // The body may fall short by less than 512 KiB, so the transfer ran nearly up to the limit
    // before it was stopped.
    EXPECT_GT(body.size(), limit - 512 * 1024);
    std::size_t wrong = 0;
    // Counts the mismatches and checks the sum once, so that a shifted body gives one failure and
    // not millions.
    for (std::size_t i = 0; i < body.size(); ++i)
        wrong += static_cast<char>(body[i]) != TestSupport::EndlessByte(i);
    EXPECT_EQ(wrong, 0u);
}

namespace
{
// A handler that does disk work and whose "disk" can be held: its first Write waits until the
// gate opens. It records the body, and fails at a chosen Write when asked to.
class HeldDiskHandler final : public DownloadHandler
{
public:
    // Tells the client that Write may block, so a held gate must not hold up other transfers.
    bool DoesDiskWork() const override { return true; }
    bool Write(ByteView chunk, std::string& error) override
    {
        {
            // The lock covers the gate alone and is released before the body is touched. Entered
            // is set before the wait, so a test that sees it knows a Write has arrived at the
            // gate.
            std::unique_lock lock(m_Mutex);
            ++m_Writes;
            Entered = true;
            m_Changed.notify_all();
            // Waiting gives up the mutex, which lets Open take it. The predicate lets a Write pass
            // at once when the gate is already open and ignores spurious wake-ups.
            m_Changed.wait(lock, [this] { return m_Open; });
        }
        // Writes are counted from 1, and 0 means no failure. With 2, the first chunk is kept and
        // the second is refused before it is added to Body.
        if (FailAtWrite != 0 && m_Writes.load() == FailAtWrite)
        {
            error = "the disk is full";
            return false;
        }
        Body.append(chunk.begin(), chunk.end());
        return true;
    }
    bool Finish(bool success, std::string&) override
    {
        ++Finishes;
        FinishedWell = success;
        return true;
    }
    void Open()
    {
        std::lock_guard lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }
    // Call this before the request is sent; a Write that has already passed the gate is not held
    // back.
    void Close()
    {
        std::lock_guard lock(m_Mutex);
        m_Open = false;
    }
    int Writes() const { return m_Writes.load(); }

    int FailAtWrite = 0;
    std::atomic<bool> Entered{false};
    // Not guarded by the mutex, so the tests read it, like FinishedWell, after the operation is
    // done.
    std::string Body;
    std::atomic<int> Finishes{0};
    bool FinishedWell = false;

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    // The gate starts open, so a test that is only about a failing Write need not touch it.
    bool m_Open = true;
    std::atomic<int> m_Writes{0};
};

// Opens a held handler whatever happens, so that a failed check does not leave a thread waiting.
struct OpensAtEnd
{
    // A reference, not an owner: the guard has to be declared after the handler's shared pointer
    // so that it is destroyed first.
    HeldDiskHandler& Handler;
    ~OpensAtEnd() { Handler.Open(); }
};
} // namespace

TEST_F(HttpRequestTest, ADiskThatIsBehindHoldsUpNeitherOtherTransfersNorMoreThanItsQueueOfBody)
{
    auto held = std::make_shared<HeldDiskHandler>();
    held->Close();
    OpensAtEnd opens{*held};
    auto big = HttpRequest::Get(server.Url("/big"));
    big->SetDownloadHandler(held);
    auto bigSent = big->SendWebRequest();
    // From here on one Write is known to be stuck, so the fetches that follow really run beside a
    // blocked disk.
    ASSERT_TRUE(WaitFor([&] { return held->Entered.load(); }));

    // The game's other requests, to memory and to files, go on meanwhile.
    auto toMemory = Fetch(server.Url("/hello"));
    EXPECT_EQ(toMemory->Text(), "hello world");
    auto toFile = Fetch(server.Url("/hello"), dir.Path() / "hello.txt");
    EXPECT_EQ(toFile->Result(), HttpResult::Success) << toFile->Error();
    EXPECT_EQ(TestSupport::ReadText(dir.Path() / "hello.txt"), "hello world");

    // The held transfer is paused once about 1 MiB waits for its disk (one receive buffer more).
    ASSERT_TRUE(WaitFor([&] { return big->DownloadedBytes() >= 1024 * 1024; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // room for a transfer that does not pause
    // The bound is 1310720 bytes: the 1 MiB queue and 256 KiB for what was already being received
    // when the pause took effect.
    EXPECT_LE(big->DownloadedBytes(), 1024 * 1024 + 256 * 1024);
    EXPECT_FALSE(bigSent->IsDone());

    held->Open();
    ASSERT_TRUE(WaitFor([&] { return bigSent->IsDone(); }));
    EXPECT_EQ(big->Result(), HttpResult::Success) << big->Error();
    EXPECT_EQ(held->Body, TestSupport::kBigBody); // whole and in order after the pauses
    EXPECT_EQ(held->Finishes.load(), 1);
    EXPECT_TRUE(held->FinishedWell);
}

TEST_F(HttpRequestTest, ADiskWriteThatFailsEndsTheTransferWithItsReason)
{
    auto failing = std::make_shared<HeldDiskHandler>();
    failing->FailAtWrite = 2;
    auto request = HttpRequest::Get(server.Url("/big"));
    request->SetDownloadHandler(failing);
    auto operation = request->SendWebRequest();
    ASSERT_TRUE(WaitFor([&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), HttpResult::DataProcessingError);
    EXPECT_EQ(request->Error(), "the disk is full");
    EXPECT_EQ(failing->Writes(), 2); // nothing written after the failure
    // The handler is finished once even after its own Write failed, and is told that the transfer
    // did not succeed.
    EXPECT_EQ(failing->Finishes.load(), 1);
    EXPECT_FALSE(failing->FinishedWell);
    EXPECT_LT(failing->Body.size(), TestSupport::kBigBody.size());
}

TEST_F(HttpRequestTest, RequestsUnderATransferLimitRunThatManyAtOnceAndTheNextStartsWhenOneEnds)
{
    // The limit object is shared by the five requests below and counts them together.
    auto limit = std::make_shared<HttpTransferLimit>(2);
    // Drops the operation that the send returns, so the test follows each transfer through the
    // request itself.
    auto limited = [&](const std::string& path)
    {
        auto request = HttpRequest::Get(server.Url(path));
        request->SetTransferLimit(limit);
        request->SendWebRequest();
        return request;
    };
    // The order of these sends is the order of the queue: the first two take the places, then
    // hold3, dropped and hello wait.
    auto hold1 = limited("/hold"), hold2 = limited("/hold"), hold3 = limited("/hold");
    auto dropped = limited("/hello"), hello = limited("/hello");
    // A request that is still waiting for a place already counts as sent.
    EXPECT_THROW(hello->SetTransferLimit(limit), InvalidOperationError);
    ASSERT_TRUE(WaitFor([&] { return routes.HoldsStarted == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // room for a third to start wrongly
    EXPECT_EQ(routes.HoldsStarted, 2);
    EXPECT_FALSE(hello->IsDone());
    // A request released while it waits ends without ever being sent.
    dropped->Release();
    ASSERT_TRUE(WaitFor([&] { return dropped->IsDone(); }));
    EXPECT_EQ(dropped->Result(), HttpResult::ConnectionError);
    // A response code of 0 shows that no answer was ever received.
    EXPECT_EQ(dropped->ResponseCode(), 0);

    // Each one that ends lets the next waiting one start, in the order they were sent.
    hold1->Release();
    ASSERT_TRUE(WaitFor([&] { return routes.HoldsStarted == 3; }));
    EXPECT_FALSE(hello->IsDone());
    // The place given up here is the one hello gets, while hold3 still occupies the other.
    hold2->Release();
    ASSERT_TRUE(WaitFor([&] { return hello->IsDone(); }));
    EXPECT_EQ(hello->Text(), "hello world");
    hold3->Release();
    EXPECT_TRUE(WaitFor([] { return HttpRequest::ActiveTransferCount() == 0; }));
}
