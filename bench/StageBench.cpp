// The stage step of a second update at 100,000 entries, 1% of them changed: the update in force
// holds every file, the downloads hold the changed ones. Measured: the step run inline in one
// frame (as it ran before it moved to a pool task), the per-entry existence tests the step made
// before it read one listing instead, and the main thread's longest frame while the update's
// frame task awaits the step on the pool (the way the update runs it now).
#include "BenchSupport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Keys run from 1 to kEntries inclusive, both where the lists are built and where the files are
// written.
constexpr std::uint32_t kEntries = 100000;
// The changed keys are the multiples of this: 100, 200 and so on up to 100000, which makes 1000 of
// them. kEntries has to stay divisible by it for the printed count to match the loop exactly.
constexpr std::uint32_t kChangedEvery = 100; // 1%
constexpr int kRounds = 3;

// Adds nothing to its base: a scene object needs a component on which StartTask can run the frame
// task.
class Host : public Platform::Behaviour
{
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A stream that failed to open stays in its failed state through the write, so the one test
// afterwards covers both.
void WriteFile(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The existence tests look files up by this name, so it has to be the one the Store constructor
// wrote them under.
std::string StoredName(std::uint32_t key)
{
    return std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
}

// Always 65 bytes: 56 fill characters and nine digits, since 100000000 + key runs from 100000001
// to 100100000. The 'a' and 'b' versions of a key therefore differ in content and digest but not
// in size.
std::string Contents(std::uint32_t key, char fill)
{
    return std::string(56, fill) + std::to_string(100000000u + key);
}

LoadUtils::AssetInfo Info(const std::string& bytes)
{
    LoadUtils::AssetInfo info;
    info.FileSize = static_cast<std::int32_t>(bytes.size());
    const auto digest = Platform::Md5::Of(Platform::AsBytes(bytes));
    info.Md5 = LoadUtils::DigestBytes(digest);
    return info;
}

Platform::Bytes ListFile(const LoadUtils::FileListInfo& list)
{
    return FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                         LoadUtils::SaveFileListPayload(list));
}

// The inputs of the stage step, built once on disk and in memory and shared by every round.
// Downloaded maps each changed key to the path of its downloaded file.
struct Store
{
    fs::path Root;
    LoadUtils::FileListInfo InForce, Next;
    std::map<std::uint32_t, std::string> Downloaded;
    Platform::Bytes NextList;

    explicit Store(const fs::path& root) : Root(root)
    {
        // Clears whatever an earlier run left under the same name; a missing folder is no error
        // here.
        fs::remove_all(root);
        const UpdateFolders folders(root.string());
        fs::create_directories(folders.Files());
        fs::create_directories(folders.Downloads());
        InForce.PackageVersion = std::string("1.0");
        InForce.ResourceVersion = 1;
        for (std::uint32_t key = 1; key <= kEntries; ++key)
        {
            const std::string bytes = Contents(key, 'a');
            InForce.AssetDict.emplace(key, Info(bytes));
            WriteFile(fs::path(folders.Files()) / StoredName(key), bytes);
        }
        const Platform::Bytes list = ListFile(InForce);
        WriteFile(fs::path(folders.Files()) / StringHash::HashedFileName("filelist.json"),
                  std::string_view(reinterpret_cast<const char*>(list.data()), list.size()));
        // Copied before any change, so the 99,000 entries the loop below does not reach stay equal
        // to those in force.
        Next = InForce;
        Next.ResourceVersion = 2;
        for (std::uint32_t key = kChangedEvery; key <= kEntries; key += kChangedEvery)
        {
            // The key is already in Next through the copy, so the assignment below replaces its
            // size and digest and adds no entry.
            const std::string bytes = Contents(key, 'b');
            *Next.AssetDict.try_emplace(key).first = Info(bytes);
            const std::string download = folders.Download(std::to_string(key));
            WriteFile(download, bytes);
            Downloaded.emplace(key, download);
        }
        // Encoded only now, so that the list carries the digests of the changed files.
        NextList = ListFile(Next);
    }
};
} // namespace

int main()
{
    try
    {
        Platform::ScopedLogCapture quiet;
        FileUtils::Initialize();
        // The process id keeps two runs at the same time out of each other's folder.
        const fs::path root =
            fs::temp_directory_path() / ("appbridge-stage-bench-" + std::to_string(::getpid()));
        const Store store(root);
        const UpdateFolders folders(root.string());

        // The existence tests the step made before: one per unchanged entry.
        std::vector<double> statTimes, inlineTimes, longestFrames;
        // Set anew in each round, so the printed counts are those of the last round, while the
        // times are medians over all rounds.
        std::size_t entryTestsBefore = 0, entryTestsNow = 0, linked = 0;
        for (int round = 0; round < kRounds; ++round)
        {
            entryTestsBefore = 0;
            const auto statStart = Clock::now();
            // Selects the overload that reports through the code instead of throwing.
            std::error_code error;
            for (const auto& [key, info] : store.Next.AssetDict)
                if (!store.Downloaded.contains(key))
                {
                    // Reaches 99,000 in a round: 100,000 entries less the 1000 downloaded ones.
                    ++entryTestsBefore;
                    benchmark::DoNotOptimize(
                        fs::is_regular_file(folders.Files() + "/" + StoredName(key), error));
                }
            statTimes.push_back(Milliseconds(Clock::now() - statStart));

            // The step inline, in one frame.
            const auto inlineStart = Clock::now();
            // Stage runs twice a round, here and on the pool, with the same inputs and the same
            // root.
            const auto counts = folders.Stage(store.InForce, store.Next, store.Downloaded, store.NextList,
                                              Platform::ByteView{});
            inlineTimes.push_back(Milliseconds(Clock::now() - inlineStart));
            entryTestsNow = counts.EntryTests;
            linked = counts.Linked;

            // The step on the pool, awaited by a frame task; every frame timed.
            auto host = Platform::SceneObject::Create("Host")->AddComponent<Host>();
            // Written by the frame task and read by the loop below, both on the main thread, so it
            // needs no atomic.
            bool done = false;
            // A coroutine lambda's captures live in the closure, not in the coroutine's frame. The
            // closure is therefore a named local that outlasts the loop, which ends only once the
            // task is done.
            auto task = [&]() -> Platform::FrameTask
            {
                const auto staging = Platform::ThreadPool::Shared().Run(
                    [&] { folders.Stage(store.InForce, store.Next, store.Downloaded, store.NextList); });
                // Polls once a frame instead of blocking, so that the frames go on while the pool
                // works.
                while (!staging->IsCompleted())
                    co_await Platform::NextFrame();
                done = true;
            };
            host->StartTask(task());
            double longest = 0;
            while (!done)
            {
                // Only RunFrame is timed; the sleep that paces the loop falls outside the
                // measurement.
                const auto frameStart = Clock::now();
                Platform::Engine::RunFrame(Platform::Engine::kDefaultFrameSeconds);
                longest = std::max(longest, Milliseconds(Clock::now() - frameStart));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            longestFrames.push_back(longest);
            Platform::Engine::Reset();
        }
        // Only after the last round, since all rounds work in this one folder.
        fs::remove_all(root);

        std::printf("stage, %u entries, %u changed, %zu files linked:\n", kEntries, kEntries / kChangedEvery,
                    linked);
        std::printf("  existence tests per entry: before %zu (%.1f ms of stat), now %zu (one listing)\n",
                    entryTestsBefore, BenchSupport::Median(statTimes), entryTestsNow);
        std::printf("  the step inline in one frame (now, without the tests): %.1f ms\n",
                    BenchSupport::Median(inlineTimes));
        // The median of each round's longest frame: with 4, 5 and 30 ms the goal would be judged
        // on 5.
        BenchSupport::ReportGoal("stage at 100k entries, main thread's longest frame",
                                 BenchSupport::Median(longestFrames), BenchSupport::Compare::AtMost, 16.0,
                                 " ms", "(the step on a pool task the frame task awaits)");
        std::fflush(stdout);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "bench_StageBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
