// A virtual-clock run of the host is the same every time: its frames wait for the background
// work they wait on, so every line, with the frame it was written in, is the same whatever
// the machine's load, and a larger store starts in as many frames as the sample.
#include "SampleStore.h"
#include "Support/ChildProcess.h"
#include "Support/CpuLoad.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using TestSupport::CpuLoad;

namespace
{
namespace fs = std::filesystem;

struct HostRun
{
    int Status = -1;
    std::vector<std::string> Out; // lines, the run's own folder written as "<scratch>"
    std::vector<std::string> Err;
};

std::vector<std::string> Lines(std::string text, const std::string& scratch)
{
    for (std::size_t at; (at = text.find(scratch)) != std::string::npos;)
        text.replace(at, scratch.size(), "<scratch>");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The host on `store` with the virtual clock, every line stamped with its frame, writing only
// into a fresh folder of its own.
HostRun RunOnVirtualClock(const fs::path& store, const std::vector<std::string>& extra = {})
{
    TestSupport::TempDir scratch;
    std::vector<std::string> arguments = {"--packaged",
                                          store.string(),
                                          "--data",
                                          scratch.String() + "/data",
                                          "--temp",
                                          scratch.String() + "/temp",
                                          "--trusted-code-key",
                                          SampleStore::kPublicKey.string(),
                                          "--frames",
                                          "600",
                                          "--virtual-clock",
                                          "--log-frames"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto result =
        TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-host"), arguments, scratch.Path());
    return {result.Status, Lines(result.Out, scratch.String()), Lines(result.Err, scratch.String())};
}

// The lines that end the start's stages and raise the run-app event.
std::vector<std::string> StartLines(const HostRun& run)
{
    std::vector<std::string> start;
    for (const std::string& line : run.Out)
        if (line.find("start stage '") != std::string::npos ||
            line.find("run-app event") != std::string::npos)
            start.push_back(line);
    return start;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return text;
}
} // namespace

TEST(VirtualClockRun, TheSampleWritesTheSameLinesInTheSameFramesWhateverTheLoad)
{
    const HostRun idle = RunOnVirtualClock(SampleStore::kStore);
    ASSERT_EQ(idle.Status, 0) << Joined(idle.Out) << Joined(idle.Err);
    EXPECT_TRUE(idle.Err.empty()) << Joined(idle.Err);
    // The run got through the whole start and the game's loads (it ends itself after them).
    const std::string out = Joined(idle.Out);
    for (const char* part : {"appbridge-host: start stage 'file list' ended in frame ",
                             "appbridge-host: hot module SampleGame verified and loaded",
                             "appbridge-host: start stage 'app template' ended in frame ",
                             "appbridge-host: run-app event raised after ",
                             "[Info] SampleGame: loaded texture UI/Background.png",
                             "[Info] SampleGame: string table Text/Strings.bytes",
                             "[Info] SampleGame: scene Scenes/Main.scene added",
                             "[Info] SampleGame: ran 60 frames; asking the engine to quit"})
        EXPECT_THAT(out, HasSubstr(part));
    ASSERT_EQ(StartLines(idle).size(), 4u) << out;
    // Each line names the frame it was written in: the host's own lines and the engine log's.
    const std::regex stageLine(R"(\[frame (\d+)\] appbridge-host: start stage '[a-z ]+' ended in frame \1)");
    for (const std::string& line : StartLines(idle))
    {
        if (line.find("start stage") == std::string::npos)
            continue;
        EXPECT_TRUE(std::regex_match(line, stageLine)) << line;
    }
    EXPECT_THAT(out, testing::ContainsRegex(R"(\[frame [0-9]+\] \[Info\] SampleGame: started on "AppRoot")"));

    struct Load
    {
        const char* name;
        CpuLoad::Cores cores;
    };
    for (const Load load : {Load{"every core busy", CpuLoad::Cores::All},
                            Load{"one core shared with busy threads", CpuLoad::Cores::One}})
    {
        SCOPED_TRACE(load.name);
        std::optional<CpuLoad> busy(std::in_place, load.cores);
        const HostRun loaded = RunOnVirtualClock(SampleStore::kStore);
        busy.reset();
        EXPECT_EQ(loaded.Status, 0);
        // Line by line, each with its frame: the start's stages, every hot module, every
        // load the game reports, the frame count at the end.
        EXPECT_EQ(loaded.Out, idle.Out);
        EXPECT_EQ(loaded.Err, idle.Err);
    }
}

TEST(VirtualClockRun, ALargerStoreStartsInTheFramesOfTheSample)
{
    // The sample's manifest and sources, with thousands more files: the file list to decode
    // grows by as much, and a frame never ends before it has.
    constexpr int kExtraFiles = 4000;
    TestSupport::TempDir dir;
    const fs::path source = dir.Path() / "source";
    fs::copy(SampleStore::kRoot / "source", source, fs::copy_options::recursive);
    nlohmann::json manifest = nlohmann::json::parse(
        TestSupport::ReadText(fs::path(APPBRIDGE_SOURCE_DIR) / "Samples/manifest.json"));
    for (int i = 0; i < kExtraFiles; ++i)
    {
        const std::string name = "extra/file" + std::to_string(i) + ".txt";
        TestSupport::WriteText(source / name, "extra file " + std::to_string(i) + "\n");
        manifest["Resources"].push_back(
            {{"Path", "Extra/File" + std::to_string(i) + ".txt"}, {"Source", name}});
    }
    TestSupport::WriteText(dir.Path() / "manifest.json", manifest.dump(2));
    const fs::path store = dir.Path() / "store";
    const auto pack =
        TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-pack"),
                                {"--quiet", "--signing-key", SampleStore::kPrivateKey.string(),
                                 (dir.Path() / "manifest.json").string(), source.string(), store.string()},
                                dir.Path());
    ASSERT_EQ(pack.Status, 0) << pack.Err;

    const HostRun sample = RunOnVirtualClock(SampleStore::kStore);
    const HostRun larger = RunOnVirtualClock(store);
    ASSERT_EQ(larger.Status, 0) << Joined(larger.Err);
    EXPECT_THAT(Joined(larger.Out), HasSubstr(std::to_string(kExtraFiles + 11) + " entries"));
    const std::vector<std::string> start = StartLines(larger);
    ASSERT_EQ(start.size(), 4u) << Joined(larger.Out) << Joined(larger.Err);
    EXPECT_EQ(start, StartLines(sample));
}
