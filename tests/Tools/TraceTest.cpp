// A trace of the sample's start taken with appbridge-host --trace follows the Trace Event
// Format and shows the run: the start's stages nested in the start, each code image inside
// the hot code stage, each of the game's loads as a loader's life, the file reads on the pool
// workers' lanes, and every frame on the main thread's.
#include "HostProcess.h"
#include "Platform/Trace/TraceFormatCheck.h"
#include "SampleStore.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/Assets/PngDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
struct TracedRun
{
    TestSupport::ProgramResult Result;
    nlohmann::json Trace;
};

// The sample on the virtual clock with a trace, in a fresh folder of its own.
TracedRun RunSampleWithTrace(const TestSupport::TempDir& scratch)
{
    const std::string tracePath = scratch.String() + "/start.trace.json";
    TracedRun run{TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-host"),
                                          {"--packaged", SampleStore::kStore.string(), "--data",
                                           scratch.String() + "/data", "--temp", scratch.String() + "/temp",
                                           "--trusted-code-key", SampleStore::kPublicKey.string(), "--frames",
                                           "600", "--virtual-clock", "--trace", tracePath},
                                          scratch.Path()),
                  {}};
    std::ifstream in(tracePath);
    if (in)
        run.Trace = nlohmann::json::parse(in); // throws on text that is not JSON
    return run;
}

// The asynchronous events of one id in the order written, as "b name" / "e name".
std::vector<std::string> AsyncSequence(const nlohmann::json& trace, const std::string& category)
{
    std::vector<std::string> sequence;
    for (const auto& event : trace["traceEvents"])
        if (event.value("cat", "") == category && (event["ph"] == "b" || event["ph"] == "e"))
            sequence.push_back(event["ph"].get<std::string>() + " " + event["name"].get<std::string>());
    return sequence;
}

class SampleStartTrace : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_Scratch = new TestSupport::TempDir;
        s_Run = new TracedRun(RunSampleWithTrace(*s_Scratch));
    }
    static void TearDownTestSuite()
    {
        delete s_Run;
        delete s_Scratch;
    }
    void SetUp() override
    {
        ASSERT_EQ(s_Run->Result.Status, 0) << s_Run->Result.Out << s_Run->Result.Err;
        ASSERT_TRUE(s_Run->Trace.is_object()) << "no trace was written\n" << s_Run->Result.Out;
    }
    static const nlohmann::json& Trace() { return s_Run->Trace; }

    static TestSupport::TempDir* s_Scratch;
    static TracedRun* s_Run;
};
TestSupport::TempDir* SampleStartTrace::s_Scratch = nullptr;
TracedRun* SampleStartTrace::s_Run = nullptr;

TEST_F(SampleStartTrace, FollowsTheFormatWithALanePerThread)
{
    EXPECT_THAT(TraceFormat::Faults(Trace()), IsEmpty());
    std::map<std::string, std::int64_t> lanes;
    for (const auto& [tid, name] : TraceFormat::ThreadNames(Trace()))
        lanes[name.starts_with("pool worker") ? "pool worker" : name] = tid;
    ASSERT_TRUE(lanes.contains("main"));
    ASSERT_TRUE(lanes.contains("pool worker"));

    // Every frame is a span on the main thread's lane, as many as the host ran.
    const auto frames = TraceFormat::Events(Trace(), "B", "frame");
    const std::int64_t framesRun = Trace()["otherData"]["frameStatistics"]["framesRun"];
    EXPECT_EQ(static_cast<std::int64_t>(frames.size()), framesRun);
    EXPECT_GT(framesRun, 60);
    for (const auto& frame : frames)
        EXPECT_EQ(frame["tid"], lanes["main"]);
    // The main thread's work of each frame, inside it.
    for (const char* work : {"update behaviours", "resume due tasks", "dispatcher drain"})
        EXPECT_FALSE(TraceFormat::Events(Trace(), "B", work).empty()) << work;
    // Each frame says how many task steps it resumed; the start's tasks ran in them.
    std::int64_t steps = 0;
    for (const auto& resumed : TraceFormat::Events(Trace(), "E", "resume due tasks"))
        steps += resumed["args"]["task steps"].get<std::int64_t>();
    EXPECT_GT(steps, framesRun);
    // The file reads ran on pool workers and say how much they read.
    const auto reads = TraceFormat::Events(Trace(), "E", "read file");
    ASSERT_FALSE(reads.empty());
    for (const auto& read : reads)
    {
        EXPECT_NE(read["tid"], lanes["main"]);
        EXPECT_GT(read["args"]["bytes"].get<std::int64_t>(), 0) << read.dump();
    }
    EXPECT_FALSE(TraceFormat::Events(Trace(), "C", "pool queue length").empty());
    EXPECT_FALSE(TraceFormat::Events(Trace(), "C", "loaders alive BytesLoader").empty());
}

TEST_F(SampleStartTrace, TheStartsStagesNestInTheStartWithEachCodeImageInTheHotCodeStage)
{
    std::vector<std::string> stages;
    std::vector<std::string> images;
    bool inHotCode = false;
    for (const std::string& step : AsyncSequence(Trace(), "start"))
    {
        if (step.starts_with("b code image "))
        {
            EXPECT_TRUE(inHotCode) << step;
            images.push_back(step.substr(13));
            continue;
        }
        if (step.starts_with("e code image "))
            continue;
        inHotCode = step == "b hot code" ? true : step == "e hot code" ? false : inHotCode;
        stages.push_back(step);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"b start", "b file list", "e file list", "b hot code",
                                                "e hot code", "b app template", "e app template", "b run-app",
                                                "e run-app", "e start"}));
    EXPECT_THAT(images, Contains(SampleStore::kModulePath));
    EXPECT_THAT(images, Contains(testing::StartsWith("AOT/")));
    // Each image was decoded, verified and loaded on the main thread.
    EXPECT_EQ(TraceFormat::Events(Trace(), "E", "decode, verify and load code image").size(), images.size());
    // The stages are one span of one id.
    std::set<std::string> ids;
    for (const auto& event : Trace()["traceEvents"])
        if (event.value("cat", "") == "start" && event.contains("id"))
            ids.insert(event["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 1u);
}

TEST_F(SampleStartTrace, EachOfTheGamesLoadsIsALoadersLifeThatCompleted)
{
    // The loader's span by id: its URL and kind, and how its loading ended.
    struct Life
    {
        std::string Kind, Url, Result;
        bool Ended = false;
    };
    std::map<std::string, Life> lives;
    for (const auto& event : Trace()["traceEvents"])
    {
        if (event.value("cat", "") != "loader" || !event.contains("id"))
            continue;
        Life& life = lives[event["id"]];
        if (event["ph"] == "b" && event["name"] != "loading")
        {
            life.Kind = event["args"]["kind"];
            life.Url = event["args"]["url"];
            EXPECT_EQ(event["name"], life.Kind + " " + life.Url);
        }
        else if (event["ph"] == "e" && event["name"] == "loading")
            life.Result = event["args"]["result"];
        else if (event["ph"] == "e")
            life.Ended = true;
    }
    std::set<std::string> urls;
    for (const auto& [id, life] : lives)
    {
        EXPECT_EQ(life.Result, "completed") << life.Kind << " " << life.Url;
        // Disposed, or still alive when the trace ended and closed there.
        EXPECT_TRUE(life.Ended) << life.Kind << " " << life.Url;
        urls.insert(life.Kind + " " + life.Url);
    }
    for (const char* load :
         {"BytesLoader code/samplegame.bytes", "AssetBundleLoader App/AppRoot.prefab",
          "AssetBundleLoader UI/Background.png", "AssetBundleLoader UI/Icon.png",
          "AssetBundleLoader Text/Strings.bytes", "AssetBunldleSceneLoader Scenes/Main.scene"})
        EXPECT_THAT(urls, Contains(load));
}

TEST_F(SampleStartTrace, AByteLoadersReadIsQueuedInsideItsLoadingAndItsBytesAreHeldUntilItGoes)
{
    // Each BytesLoader's events in the order written, by id.
    std::map<std::string, std::vector<std::string>> steps;
    for (const auto& event : Trace()["traceEvents"])
    {
        if (event.value("cat", "") != "loader" || !event.contains("id"))
            continue;
        const std::string name = event["name"];
        if (event["ph"] == "b" && name != "loading")
        {
            if (!name.starts_with("BytesLoader "))
                continue;
            steps[event["id"]].push_back("b life");
        }
        else if (auto found = steps.find(event["id"]); found != steps.end())
            found->second.push_back(event["ph"].get<std::string>() + " " +
                                    (name.starts_with("BytesLoader ") ? std::string("life") : name));
    }
    ASSERT_FALSE(steps.empty());
    for (const auto& [id, sequence] : steps)
    {
        // Queued once, while it was loading (the sample's loads are Async: read on a worker).
        const auto queued = std::find(sequence.begin(), sequence.end(), "n queued");
        ASSERT_NE(queued, sequence.end()) << id;
        EXPECT_EQ(std::count(sequence.begin(), sequence.end(), "n queued"), 1) << id;
        const auto loading = std::find(sequence.begin(), sequence.end(), "b loading");
        const auto loaded = std::find(sequence.begin(), sequence.end(), "e loading");
        EXPECT_LT(loading, queued) << id;
        EXPECT_LT(queued, loaded) << id;
    }

    // The bytes the loaders hold: what was read, never less than nothing, and at its most at
    // least the largest read.
    const auto held = TraceFormat::Events(Trace(), "C", "bytes held by loaders");
    ASSERT_FALSE(held.empty());
    double most = 0;
    for (const auto& counter : held)
    {
        EXPECT_GE(counter["args"]["value"].get<double>(), 0) << counter.dump();
        most = std::max(most, counter["args"]["value"].get<double>());
    }
    std::int64_t largestRead = 0;
    for (const auto& read : TraceFormat::Events(Trace(), "E", "read file"))
        largestRead = std::max(largestRead, read["args"]["bytes"].get<std::int64_t>());
    EXPECT_GE(most, static_cast<double>(largestRead));
    EXPECT_GT(largestRead, 0);
}

TEST_F(SampleStartTrace, TheHostPrintsTheFrameStatisticsThatTheTraceKeeps)
{
    const std::string& out = s_Run->Result.Out;
    const nlohmann::json& statistics = Trace()["otherData"]["frameStatistics"];
    EXPECT_THAT(out, HasSubstr("appbridge-host: frames run " +
                               std::to_string(statistics["framesRun"].get<std::int64_t>()) +
                               ", frame time median "));
    EXPECT_THAT(out, HasSubstr("appbridge-host: stall 1: frame " +
                               std::to_string(statistics["longestStalls"][0]["frame"].get<std::int64_t>()) +
                               ", "));
    EXPECT_EQ(statistics["longestStalls"].size(), 5u);
    EXPECT_LE(statistics["medianMs"].get<double>(), statistics["p95Ms"].get<double>());
    EXPECT_LE(statistics["p99Ms"].get<double>(), statistics["longestMs"].get<double>());
    EXPECT_EQ(statistics["longestStalls"][0]["ms"].get<double>(), statistics["longestMs"].get<double>());
    EXPECT_THAT(out, HasSubstr("appbridge-host: trace written to "));
}

// The first of the names on PATH that is an executable file; empty when none is.
std::string FindOnPath(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        for (const std::string& name : names)
        {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    return {};
}

// How many runs of the lane strips' colour a column of the picture crosses, top to bottom.
int LaneStrips(const Platform::DecodedImage& image, int column)
{
    const auto isStrip = [&](int row)
    {
        const std::uint8_t* pixel = &image.Rgba[(static_cast<std::size_t>(row) * image.Width + column) * 4];
        return std::abs(pixel[0] - 0x2b) < 24 && std::abs(pixel[1] - 0x4c) < 24 &&
               std::abs(pixel[2] - 0x8c) < 24;
    };
    int strips = 0;
    bool inStrip = false;
    for (int row = 0; row < image.Height; ++row)
    {
        const bool strip = isStrip(row);
        strips += strip && !inStrip;
        inStrip = strip;
    }
    return strips;
}

TEST_F(SampleStartTrace, TheTimelinePictureOpensInABrowserWithALanePerThread)
{
    const std::string tracePath = s_Scratch->String() + "/start.trace.json";
    const std::string svgPath = s_Scratch->String() + "/start.svg";
    const auto drawn = TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"),
                                               {"trace", tracePath, "--svg", svgPath}, s_Scratch->Path());
    ASSERT_EQ(drawn.Status, 0) << drawn.Out << drawn.Err;
    EXPECT_THAT(drawn.Out, HasSubstr("timeline written to " + svgPath));
    std::ifstream svgFile(svgPath);
    const std::string svg((std::istreambuf_iterator<char>(svgFile)), std::istreambuf_iterator<char>());
    const std::size_t threads = TraceFormat::ThreadNames(Trace()).size();
    std::size_t markers = 0;
    for (std::size_t at = 0; (at = svg.find("class=\"lane-marker\"", at)) != std::string::npos; ++at)
        ++markers;
    EXPECT_EQ(markers, threads);
    EXPECT_THAT(svg, HasSubstr("longest stall: frame "));

    const std::string chromium = FindOnPath({"chromium", "chromium-browser"});
    if (chromium.empty())
        GTEST_SKIP() << "chromium is not installed (Debian package chromium): the picture is not rendered";
    const std::size_t heightAt = svg.find("height=\"");
    ASSERT_NE(heightAt, std::string::npos);
    const int height = std::atoi(svg.c_str() + heightAt + 8);
    const std::string pngPath = s_Scratch->String() + "/start.png";
    std::vector<std::string> arguments = {"120",
                                          chromium,
                                          "--headless",
                                          "--disable-gpu",
                                          "--hide-scrollbars",
                                          "--user-data-dir=" + s_Scratch->String() + "/chromium",
                                          "--window-size=1600," + std::to_string(height),
                                          "--screenshot=" + pngPath};
    // Chromium's sandbox refuses to run as root; as any other user it stays on.
    if (::geteuid() == 0)
        arguments.push_back("--no-sandbox");
    arguments.push_back("file://" + svgPath);
    const auto rendered = TestSupport::RunProgram("timeout", arguments, s_Scratch->Path());
    std::ifstream pngFile(pngPath, std::ios::binary);
    if (rendered.Status != 0 || !pngFile)
        GTEST_SKIP() << "chromium could not start here (exit status " << rendered.Status
                     << "): the picture is not rendered\n"
                     << rendered.Err;
    const Platform::Bytes png((std::istreambuf_iterator<char>(pngFile)), std::istreambuf_iterator<char>());
    const Platform::DecodedImage image = Platform::PngDecoder::DecodeRgba(png);
    ASSERT_EQ(image.Width, 1600);
    ASSERT_EQ(image.Height, height);

    // Not blank: many colours, and a good part of it not the white of the background.
    std::set<std::uint32_t> colours;
    std::size_t inked = 0;
    for (std::size_t at = 0; at + 3 < image.Rgba.size(); at += 4)
    {
        colours.insert(image.Rgba[at] << 16 | image.Rgba[at + 1] << 8 | image.Rgba[at + 2]);
        inked += image.Rgba[at] < 240 || image.Rgba[at + 1] < 240 || image.Rgba[at + 2] < 240;
    }
    EXPECT_GT(colours.size(), 20u);
    EXPECT_GT(inked, image.Rgba.size() / 4 / 10);
    // One strip at the left edge per lane, and so per thread.
    EXPECT_EQ(LaneStrips(image, 4), static_cast<int>(threads));
}

TEST(HostTrace, EachRunOfALaunchSequenceKeepsATraceOfItsOwn)
{
    const std::string host = TestSupport::BuiltProgram("appbridge-host");
    if (!TestSupport::HostCanRelaunchItself(host))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    TestSupport::TempDir scratch;
    const std::string tracePath = scratch.String() + "/run.json";
    // The restart asked for in frame 2 happens a second later, before the game ends itself.
    const auto result = TestSupport::RunProgram(
        host,
        {"--packaged", SampleStore::kStore.string(), "--data", scratch.String() + "/data", "--temp",
         scratch.String() + "/temp", "--trusted-code-key", SampleStore::kPublicKey.string(), "--frames",
         "600", "--virtual-clock", "--reboot-after-frames", "2", "--trace", tracePath},
        scratch.Path());
    ASSERT_EQ(result.Status, 0) << result.Out << result.Err;
    ASSERT_THAT(result.Out, HasSubstr("relaunch 1 of this launch sequence"));
    EXPECT_THAT(result.Out, HasSubstr("trace written to " + tracePath + ".relaunch-1"));
    for (const std::string& path : {tracePath, tracePath + ".relaunch-1"})
    {
        SCOPED_TRACE(path);
        std::ifstream in(path);
        ASSERT_TRUE(in);
        const nlohmann::json trace = nlohmann::json::parse(in);
        EXPECT_THAT(TraceFormat::Faults(trace), IsEmpty());
        EXPECT_EQ(TraceFormat::Events(trace, "b", "start").size(), 1u);
        EXPECT_GT(trace["otherData"]["frameStatistics"]["framesRun"].get<std::int64_t>(), 60);
    }
}

TEST(HostTrace, ATraceThatCannotBeWrittenFailsTheRun)
{
    TestSupport::TempDir scratch;
    const auto result = TestSupport::RunProgram(
        TestSupport::BuiltProgram("appbridge-host"),
        {"--packaged", SampleStore::kStore.string(), "--data", scratch.String() + "/data", "--temp",
         scratch.String() + "/temp", "--trusted-code-key", SampleStore::kPublicKey.string(), "--frames", "3",
         "--virtual-clock", "--trace", scratch.String() + "/no such folder/trace.json"},
        scratch.Path());
    EXPECT_NE(result.Status, 0);
    EXPECT_THAT(result.Err, HasSubstr("the trace cannot be written to "));
}
} // namespace
