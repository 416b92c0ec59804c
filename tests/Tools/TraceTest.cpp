// A trace of the sample's start taken with appbridge-host --trace follows the Trace Event
// Format and shows the run: the start's stages nested in the start, each code image inside
// the hot code stage, each of the game's loads as a loader's life, the file reads on the pool
// workers' lanes, and every frame on the main thread's.
#include "Platform/Trace/TraceFormatCheck.h"
#include "SampleStore.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"

#include <fstream>
#include <gmock/gmock.h>
#include <map>
#include <set>
#include <string>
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
    for (const char* work : {"update behaviours", "resume due tasks", "dispatcher drain", "task step"})
        EXPECT_FALSE(TraceFormat::Events(Trace(), "B", work).empty()) << work;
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
    EXPECT_EQ(stages, (std::vector<std::string>{"b start", "b file list", "e file list", "b hot code", "e hot code",
                                                "b app template", "e app template", "b run-app", "e run-app",
                                                "e start"}));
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
        EXPECT_TRUE(life.Ended) << life.Kind << " " << life.Url; // disposed at the end of the run
        urls.insert(life.Kind + " " + life.Url);
    }
    for (const char* load : {"BytesLoader code/samplegame.bytes", "AssetBundleLoader App/AppRoot.prefab",
                             "AssetBundleLoader UI/Background.png", "AssetBundleLoader UI/Icon.png",
                             "AssetBundleLoader Text/Strings.bytes", "AssetBunldleSceneLoader Scenes/Main.scene"})
        EXPECT_THAT(urls, Contains(load));
}

TEST_F(SampleStartTrace, TheHostPrintsTheFrameStatisticsThatTheTraceKeeps)
{
    const std::string& out = s_Run->Result.Out;
    const nlohmann::json& statistics = Trace()["otherData"]["frameStatistics"];
    EXPECT_THAT(out, HasSubstr("appbridge-host: frames run " +
                               std::to_string(statistics["framesRun"].get<std::int64_t>()) + ", frame time median "));
    EXPECT_THAT(out, HasSubstr("appbridge-host: stall 1: frame " +
                               std::to_string(statistics["longestStalls"][0]["frame"].get<std::int64_t>()) + ", "));
    EXPECT_EQ(statistics["longestStalls"].size(), 5u);
    EXPECT_LE(statistics["medianMs"].get<double>(), statistics["p95Ms"].get<double>());
    EXPECT_LE(statistics["p99Ms"].get<double>(), statistics["longestMs"].get<double>());
    EXPECT_EQ(statistics["longestStalls"][0]["ms"].get<double>(), statistics["longestMs"].get<double>());
    EXPECT_THAT(out, HasSubstr("appbridge-host: trace written to "));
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
