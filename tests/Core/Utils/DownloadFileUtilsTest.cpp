/*
 * Runs the download tasks against HTTP servers on the local machine and checks callbacks, error
 * lines and files left on disk. A test starts a task on the host, then steps frames until a
 * condition holds; callbacks store their result in locals captured by reference, so those locals
 * must live until the task ends. An empty optional means the callback has not run yet. Network
 * work needs real time while tasks advance by frames, so waits are bounded by a clock and not by a
 * frame count.
 */
#include "appbridge/Utils/DownloadFileUtils.h"

#include "Platform/Http/TestRoutes.h"
#include "Platform/IO/SmallTmpfs.h"
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace Platform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace
{
// Shared setup: an engine, a server with the common routes, a temporary directory and a component
// that runs tasks. Members are destroyed in reverse order of declaration, so the host goes first
// and the routes last.
class DownloadFileUtilsTest : public TestSupport::EngineFixture
{
protected:
    // A destructor's body runs before its members are destroyed, so the flag is set while the
    // server and its handlers still exist.
    ~DownloadFileUtilsTest() override { routes.Stop = true; }

    /// Steps frames (with a little real time between them for the transfer) until `done`.
    template <class Condition> bool FramesUntil(Condition done, int seconds = 20)
    {
        // The steady clock is unaffected by changes to the system time, so the limit cannot shrink
        // or stretch.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // The condition is tested before the first frame, so a result delivered inside StartTask
        // costs no frame. On timeout the caller's ASSERT_TRUE fails instead of the test hanging.
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    /// Error lines logged so far; a callback records this to show the line came first.
    std::size_t Errors() { return Log->Texts(LogLevel::Error).size(); }

    TestSupport::TestRoutes routes;
    // The server holds a reference to routes, which therefore has to be declared first in order to
    // outlive it.
    TestSupport::LocalHttpServer server{std::ref(routes)};
    TestSupport::TempDir dir;
    std::shared_ptr<TestSupport::TaskHost> host =
        SceneObject::Create("Host")->AddComponent<TestSupport::TaskHost>();
};
} // namespace

TEST_F(DownloadFileUtilsTest, BodyToMemoryAndToFile)
{
    // Two levels of optional: the outer one tells whether the callback ran, the inner one whether
    // there was a body. A failed download sets the outer and leaves the inner empty.
    std::optional<OptionalBytes> bytes;
    host->StartTask(
        DownloadFileUtils::CoDownloadBytes(server.Url("/big"), [&](OptionalBytes body) { bytes = body; }));
    ASSERT_TRUE(FramesUntil([&] { return bytes.has_value(); }));
    ASSERT_TRUE(bytes->has_value());
    EXPECT_EQ(std::string((*bytes)->begin(), (*bytes)->end()), TestSupport::kBigBody);

    // Nothing here creates the "downloads" directory, so the download has to do it.
    fs::path target = dir.Path() / "downloads" / "big.bin";
    std::optional<bool> saved;
    host->StartTask(
        DownloadFileUtils::CoDownloadFile(server.Url("/big"), target.string(), [&](bool ok) { saved = ok; }));
    ASSERT_TRUE(FramesUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(*saved);
    EXPECT_EQ(TestSupport::ReadText(target), TestSupport::kBigBody);
    // The target must be the sole entry, which shows that no temporary file stays beside it.
    EXPECT_THAT(TestSupport::SortedFileNames(target.parent_path()), ElementsAre("big.bin"));
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
}

TEST_F(DownloadFileUtilsTest, FailuresLogOneLineBeforeTheCallback)
{
    const std::string missing = server.Url("/missing");
    const std::string refused = TestSupport::LocalHttpServer::RefusingUrl();
    // Value starts as true so that a false seen later must have come from the callback.
    // ErrorsAtCall is the number of error lines at the moment of the call, which shows whether the
    // line preceded it.
    struct Outcome
    {
        bool Called = false;
        bool Value = true;
        std::size_t ErrorsAtCall = 0;
    };
    Outcome bytes, file, progress, refusedFile;
    host->StartTask(DownloadFileUtils::CoDownloadBytes(missing,
                                                       [&](OptionalBytes body) {
                                                           bytes = {true, body.has_value(), Errors()};
                                                       }));
    // Each download finishes before the next starts; run together, their lines could mix and the
    // counts 1 to 4 below would not be predictable.
    ASSERT_TRUE(FramesUntil([&] { return bytes.Called; }));
    host->StartTask(DownloadFileUtils::CoDownloadFile(missing, (dir.Path() / "a").string(),
                                                      [&](bool ok) {
                                                          file = {true, ok, Errors()};
                                                      }));
    ASSERT_TRUE(FramesUntil([&] { return file.Called; }));
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(missing, (dir.Path() / "b").string(), nullptr,
                                                              [&](bool ok) {
                                                                  progress = {true, ok, Errors()};
                                                              }));
    ASSERT_TRUE(FramesUntil([&] { return progress.Called; }));
    host->StartTask(DownloadFileUtils::CoDownloadFile(refused, (dir.Path() / "c").string(),
                                                      [&](bool ok) {
                                                          refusedFile = {true, ok, Errors()};
                                                      }));
    ASSERT_TRUE(FramesUntil([&] { return refusedFile.Called; }));

    EXPECT_FALSE(bytes.Value);
    EXPECT_FALSE(file.Value);
    EXPECT_FALSE(progress.Value);
    EXPECT_FALSE(refusedFile.Value);
    // Each count already includes the download's own line: the first callback sees 1, the second
    // 2, and so on.
    EXPECT_EQ(bytes.ErrorsAtCall, 1u);
    EXPECT_EQ(file.ErrorsAtCall, 2u);
    EXPECT_EQ(progress.ErrorsAtCall, 3u);
    EXPECT_EQ(refusedFile.ErrorsAtCall, 4u);
    auto errors = Log->Texts(LogLevel::Error);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0],
              "DownloadFileUtils.CoDownloadBytes:" + missing + " 下载文件错误:HTTP/1.1 404 Not Found");
    EXPECT_EQ(errors[1],
              "DownloadFileUtils.CoDownloadFile:" + missing + " 下载文件错误:HTTP/1.1 404 Not Found");
    EXPECT_EQ(errors[2],
              "DownloadFileUtils.CoDownloadFileProgress:" + missing + " 下载文件错误:HTTP/1.1 404 Not Found");
    // A refused connection has no HTTP status line, and the wording of its reason is not fixed
    // here. The test therefore checks the prefix and then that some text follows it.
    EXPECT_THAT(errors[3],
                ::testing::StartsWith("DownloadFileUtils.CoDownloadFile:" + refused + " 下载文件错误:"));
    EXPECT_GT(errors[3].size(), ("DownloadFileUtils.CoDownloadFile:" + refused + " 下载文件错误:").size());
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), IsEmpty()); // failed downloads leave no file behind
}

TEST_F(DownloadFileUtilsTest, ProgressIsReportedOncePerFrameWhileRunningAndNeverAfter)
{
    struct Report
    {
        std::int64_t Frame;
        std::uint64_t Bytes;
    };
    std::vector<Report> reports;
    // Holds the frame in which the final callback ran, to be compared with the frames of the
    // reports.
    std::optional<std::int64_t> doneFrame;
    bool ok = false;
    fs::path target = dir.Path() / "slow.bin";
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(
        server.Url("/slow"), target.string(),
        [&](std::uint64_t bytes) {
            reports.push_back({Time::FrameCount(), bytes});
        },
        [&](bool result)
        {
            ok = result;
            doneFrame = Time::FrameCount();
        }));
    ASSERT_TRUE(FramesUntil([&] { return doneFrame.has_value(); }));
    // Ten more frames give a report made after completion the chance to show up; it would break
    // the check that the last report precedes doneFrame.
    for (int i = 0; i < 10; ++i)
        Frame();

    EXPECT_TRUE(ok);
    EXPECT_EQ(fs::file_size(target),
              TestSupport::TestRoutes::kSlowPieces * TestSupport::TestRoutes::kSlowPieceBytes);
    // Fatal, because front() and back() need entries and the loop proves little with fewer.
    ASSERT_GE(reports.size(), 3u);       // the body takes several frames
    EXPECT_EQ(reports.front().Frame, 0); // the first report comes in the starting step
    for (std::size_t i = 1; i < reports.size(); ++i)
    {
        // Frames must run 0, 1, 2 and so on: a gap means a skipped frame, a repeat means two
        // reports in one.
        EXPECT_EQ(reports[i].Frame, reports[i - 1].Frame + 1) << "one report per frame";
        // Equal counts are allowed, since a frame may pass without new data arriving.
        EXPECT_GE(reports[i].Bytes, reports[i - 1].Bytes);
    }
    // Strictly less: the frame that delivers the result does not report progress as well.
    EXPECT_LT(reports.back().Frame, *doneFrame);
    EXPECT_GT(reports.back().Bytes, 0u);
}

TEST_F(DownloadFileUtilsTest, ADownloadDoneInItsFirstStepReportsNoProgress)
{
    // The destination cannot be created, so the request ends before the first frame.
    std::ofstream(dir.Path() / "plain-file") << "x";
    int reports = 0;
    std::optional<bool> result;
    // "plain-file" is a regular file, so no path below it can be opened or created.
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(
        server.Url("/hello"), (dir.Path() / "plain-file" / "x.bin").string(),
        [&](std::uint64_t) { ++reports; }, [&](bool ok) { result = ok; }));
    // No frame has been stepped yet. An optional without a value does not equal false, so this
    // checks both that the callback ran and what it was given.
    EXPECT_EQ(result, false); // within the start call
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(Log->Texts(LogLevel::Error).size(), 1u);
}

TEST_F(DownloadFileUtilsTest, AConnectionDroppedMidBodyKeepsTheExistingFile)
{
    fs::path target = dir.Path() / "asset.bundle";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the download starts.
    std::ofstream(target, std::ios::binary) << "the good version";
    std::optional<bool> result;
    host->StartTask(DownloadFileUtils::CoDownloadFile(server.Url("/drop"), target.string(),
                                                      [&](bool ok) { result = ok; }));
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    // Part of the new body had arrived by then, so it may not have been written straight into the
    // target.
    EXPECT_EQ(TestSupport::ReadText(target), "the good version");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("asset.bundle"));
}

TEST_F(DownloadFileUtilsTest, AStalledDownloadEndsWithItsLineAndKeepsTheExistingFile)
{
    HttpTimeouts quick;
    quick.LowSpeedBytesPerSecond = 100;
    quick.LowSpeedWindow = std::chrono::seconds(1);
    // The limits are shared settings rather than arguments of a download, so they must be in place
    // before the tasks start.
    WebRequestSettings::SetTimeouts(quick);
    // The guard's destructor also runs when a failed ASSERT returns early; without it, the short
    // limits would carry over into later tests.
    struct Restore
    {
        ~Restore() { WebRequestSettings::ResetToDefaults(); }
    } restore;
    fs::path target = dir.Path() / "asset.bundle";
    std::ofstream(target, std::ios::binary) << "the good version";
    std::optional<bool> result;
    std::optional<OptionalBytes> bytes;
    host->StartTask(DownloadFileUtils::CoDownloadFile(server.Url("/trickle"), target.string(),
                                                      [&](bool ok) { result = ok; }));
    // Both kinds of download stall at the same time, so the test waits about one window instead of
    // two.
    host->StartTask(
        DownloadFileUtils::CoDownloadBytes(server.Url("/trickle"), [&](OptionalBytes b) { bytes = b; }));
    ASSERT_TRUE(FramesUntil([&] { return result.has_value() && bytes.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(bytes->has_value());
    EXPECT_EQ(TestSupport::ReadText(target), "the good version");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("asset.bundle"));
    // The two may end in either order, so the lines are matched without regard to sequence. The
    // numbers in the text, 100 bytes and 1 s, come from the limits set above.
    EXPECT_THAT(
        Log->Texts(LogLevel::Error),
        testing::UnorderedElementsAre(
            testing::StartsWith("DownloadFileUtils.CoDownloadFile:" + server.Url("/trickle") +
                                " 下载文件错误:The transfer stalled: fewer than 100 bytes a second for 1 s"),
            testing::StartsWith(
                "DownloadFileUtils.CoDownloadBytes:" + server.Url("/trickle") +
                " 下载文件错误:The transfer stalled: fewer than 100 bytes a second for 1 s")));
}

TEST_F(DownloadFileUtilsTest, EmptyCallbacksAreSkipped)
{
    host->StartTask(DownloadFileUtils::CoDownloadBytes(server.Url("/hello"), nullptr));
    host->StartTask(DownloadFileUtils::CoDownloadBytes(server.Url("/missing"), nullptr));
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(server.Url("/slow"),
                                                              (dir.Path() / "s").string(), nullptr, nullptr));
    // Without callbacks nothing signals completion, so the wait watches outside effects: the file
    // exists and no transfer is active.
    ASSERT_TRUE(
        FramesUntil([&] { return fs::exists(dir.Path() / "s") && HttpRequest::ActiveTransferCount() == 0; }));
    // The last transfer may end between two frames; one more frame lets a waiting task resume and
    // log before the lines are counted.
    Frame();
    EXPECT_EQ(Log->Texts(LogLevel::Error).size(), 1u); // only the 404; no fault from an empty callback
}

TEST_F(DownloadFileUtilsTest, StoppingATaskWhileItWaitsReleasesTheRequestAndCallsNothing)
{
    fs::path target = dir.Path() / "held.bin";
    std::ofstream(target) << "good";
    bool called = false;
    // The handle is kept because stopping the task needs it.
    auto handle = host->StartTask(DownloadFileUtils::CoDownloadFile(server.Url("/hold"), target.string(),
                                                                    [&](bool) { called = true; }));
    // Waiting for the server to enter the handler makes sure that Stop hits a request in progress,
    // not one still to be sent.
    ASSERT_TRUE(FramesUntil([&] { return routes.HoldsStarted == 1; }));
    Frame();
    handle.Stop();
    // Both ends are checked: the client has no active transfer left, and the server has noticed
    // that its peer went away.
    ASSERT_TRUE(
        FramesUntil([&] { return HttpRequest::ActiveTransferCount() == 0 && routes.HoldsAbandoned == 1; }));
    // A stopped task that could still resume would do so in these frames and set called.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_FALSE(called);
    EXPECT_EQ(TestSupport::ReadText(target), "good");
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("held.bin"));
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
}

TEST_F(DownloadFileUtilsTest, ACallbackFaultEndsTheTaskAndStillReleasesTheRequest)
{
    bool called = false;
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(
        server.Url("/hold"), (dir.Path() / "h").string(),
        [&](std::uint64_t)
        {
            // Reports start before the request reaches the server. Throwing no earlier than that
            // ensures there is a held connection to release.
            if (routes.HoldsStarted > 0)
                throw InvalidOperationError("progress display failed");
        },
        [&](bool) { called = true; }));
    ASSERT_TRUE(
        FramesUntil([&] { return routes.HoldsAbandoned == 1 && HttpRequest::ActiveTransferCount() == 0; }));
    // The fault ends the task at the progress call, so the completion callback is not run with
    // false either; the log line is the sole sign of the failure.
    EXPECT_FALSE(called);
    EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "progress display failed"));
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), IsEmpty());
}

namespace
{
// A server of its own that counts its requests and answers /empty with an empty body.
struct CountingRoutes
{
    std::atomic<int> Requests{0};
    void operator()(httplib::Server& server)
    {
        server.Get("/empty",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       ++Requests;
                       res.set_content("", "application/octet-stream");
                   });
        server.Get("/body",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       ++Requests;
                       res.set_content("the new body", "application/octet-stream");
                   });
    }
};
} // namespace

TEST_F(DownloadFileUtilsTest, ABadDestinationFailsBeforeAnyRequestIsSent)
{
    CountingRoutes counting;
    TestSupport::LocalHttpServer countingServer{std::ref(counting)};
    TestSupport::WriteText(dir.Path() / "plain", "a file where a directory would be");
    fs::create_directories(dir.Path() / "existing-dir");
    TestSupport::SmallTmpfs readOnly(64, true);
    // In order: no path at all, a path ending in a slash and so naming no file, a path below a
    // regular file, and a path that is already a directory.
    std::vector<std::string> destinations = {
        "",
        (dir.Path() / "downloads/").string(),
        (dir.Path() / "plain" / "below" / "file.bin").string(),
        (dir.Path() / "existing-dir").string(),
    };
    // Mounting may not be possible in every environment, so the read-only case joins the list just
    // when the mount succeeded.
    if (readOnly.Mounted())
        destinations.push_back((readOnly.Path() / "file.bin").string());
    for (const std::string& destination : destinations)
    {
        std::optional<bool> result;
        // Taken anew for each destination, so the check below demands exactly one new line per
        // failure.
        const std::size_t errorsBefore = Errors();
        host->StartTask(DownloadFileUtils::CoDownloadFile(countingServer.Url("/body"), destination,
                                                          [&](bool ok) { result = ok; }));
        ASSERT_TRUE(FramesUntil([&] { return result.has_value(); })) << destination;
        EXPECT_FALSE(*result) << destination;
        EXPECT_EQ(Errors(), errorsBefore + 1) << destination;
    }
    // The server was reachable throughout, so zero requests shows that the destination is examined
    // before anything is sent.
    EXPECT_EQ(counting.Requests.load(), 0);
    // "downloads" is absent from the list: the refused path with the trailing slash must not leave
    // a directory behind.
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("existing-dir", "plain"));
}

TEST_F(DownloadFileUtilsTest, AnEmptyBodyIsASuccessAndANullCallbackIsSkipped)
{
    CountingRoutes counting;
    TestSupport::LocalHttpServer countingServer{std::ref(counting)};
    const fs::path target = dir.Path() / "empty.bin";
    // Starting with old contents makes the empty result meaningful: the file must really have been
    // replaced, not merely left alone because no data came.
    TestSupport::WriteText(target, "old contents");
    std::optional<bool> result;
    host->StartTask(DownloadFileUtils::CoDownloadFile(countingServer.Url("/empty"), target.string(),
                                                      [&](bool ok) { result = ok; }));
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(TestSupport::ReadText(target), "");

    const fs::path second = dir.Path() / "second.bin";
    host->StartTask(DownloadFileUtils::CoDownloadFile(countingServer.Url("/body"), second.string(), nullptr));
    // A null callback gives no signal, so the wait again relies on the file and the transfer
    // count.
    ASSERT_TRUE(FramesUntil([&] { return fs::exists(second) && HttpRequest::ActiveTransferCount() == 0; }));
    Frame();
    EXPECT_EQ(TestSupport::ReadText(second), "the new body");
    EXPECT_THAT(Log->Texts(LogLevel::Error), IsEmpty());
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()), ElementsAre("empty.bin", "second.bin"));
}

TEST_F(DownloadFileUtilsTest, ADownloadReplacesALinksTargetAndKeepsItsMode)
{
    CountingRoutes counting;
    TestSupport::LocalHttpServer countingServer{std::ref(counting)};
    fs::create_directories(dir.Path() / "real");
    const fs::path target = dir.Path() / "real" / "asset.bin";
    TestSupport::WriteText(target, "old");
    // 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement that
    // lost the old mode would be noticed there.
    fs::permissions(target, fs::perms(0640));
    const fs::path link = dir.Path() / "asset.bin";
    // A relative link target is resolved from the link's own directory, so this one leads to
    // real/asset.bin under the temporary directory.
    fs::create_symlink("real/asset.bin", link);
    std::optional<bool> result;
    host->StartTask(DownloadFileUtils::CoDownloadFileProgress(countingServer.Url("/body"), link.string(),
                                                              nullptr, [&](bool ok) { result = ok; }));
    ASSERT_TRUE(FramesUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    // Renaming a finished file onto the link's path would turn the link into a regular file and
    // leave the old target untouched; this check and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TestSupport::ReadText(target), "the new body");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    // The real file's directory must hold no leftover either, in case the temporary file was
    // placed there.
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path() / "real"), ElementsAre("asset.bin"));
}
