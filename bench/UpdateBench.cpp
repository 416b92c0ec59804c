// The update facility against the curl command line, in two shapes: 1,000 changed files of
// 64 KiB, 16 at once, and 5,000 changed files of 512 B, 8 at once (where the cost per file
// shows: what is written, kept for a resume and checked for each), from a local server (file list
// and signature checked, every file checked against its size and MD5, the version staged and
// switched in) against `curl --parallel --parallel-immediate` fetching the same files to disk,
// alternating rounds of the same run, the same number of transfers at once; then the switch
// itself (staging by links, the exchange, then keeping the old version and removing the one kept
// before it) for 1,000 and 100,000 files.
#include "../tests/Platform/Http/LocalHttpServer.h"
#include "BenchSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Update/ResourceUpdate.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

// Builds a server and an app bridge in one process, then times whole updates and curl runs over
// the same served files, and last the folder switch by itself. Fixture prepares each set twice:
// version 1 exists only as the list in force, version 2 is what the server hands out, so an update
// finds every file changed. Both contenders begin with Fixture::Reset, which lets rounds repeat in
// any order. The update runs as a task that moves on with engine frames, so UpdateOnce has to keep
// stepping them until the result callback has fired. MeasureSwitch uses no server and writes its
// downloads straight to disk.
extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One set of changed files, served under its own prefix with its own signed list.
struct FileSet
{
    // Starts and ends with a slash: the server's URL is formed with it as it stands, while the
    // keys of Fixture::Served drop the leading slash.
    std::string Prefix; // "/u/..."
    int Files;
    std::size_t FileBytes;
    int Parallel;
    const char* Label;
    // The version 1 list, filled in by Fixture's constructor. UpdateOnce passes its address on, so
    // the set must stay put while an update runs.
    LoadUtils::FileListInfo InForce;
};
// Being set is enough, whatever the value: APPBRIDGE_BENCH_QUICK=0 also gives the quick run.
const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr;

// Adds nothing to Behaviour; it only gives the update's task a component to run on.
class Host : public Platform::Behaviour
{
};

std::string Name(std::uint32_t key)
{
    // Served and the curl config both take their names from here, for instance 100007.tt for key
    // 100007, so the two sides fetch the same files.
    return std::to_string(key) + ".tt";
}

LoadUtils::FileListInfo ListOf(std::int32_t version, const std::map<std::uint32_t, std::string>& files)
{
    LoadUtils::FileListInfo list;
    list.PackageVersion = std::string("1.0");
    list.ResourceVersion = version;
    list.AssetDict.reserve(files.size());
    for (const auto& [key, bytes] : files)
    {
        LoadUtils::AssetInfo info;
        // The list holds sizes as 32-bit signed numbers; the largest file here is 65,536 bytes,
        // far within that range.
        info.FileSize = static_cast<std::int32_t>(bytes.size());
        info.Md5 = LoadUtils::DigestBytes(Platform::Md5::Of(Platform::AsBytes(bytes)));
        list.AssetDict.emplace(key, std::move(info));
    }
    return list;
}

Platform::Bytes ListFile(const LoadUtils::FileListInfo& list)
{
    // These encoded bytes, not the bare payload, are what gets signed, served and staged, so the
    // signature must be made over this result.
    return FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                         LoadUtils::SaveFileListPayload(list));
}

struct Fixture
{
    // The process id keeps the folders of two benches running at the same time apart.
    fs::path Root = fs::temp_directory_path() / ("appbridge-update-bench-" + std::to_string(::getpid()));
    fs::path Data = Root / "data";
    // Filled by the constructor before the first request and left unchanged afterwards, so the
    // server's handlers read it without a lock. Declared before Server, it is also destroyed after
    // it.
    std::map<std::string, std::string> Served; // by path below the server's root
    std::vector<FileSet> Sets{{"/large/", 1000, 64 * 1024, 16, "1,000 x 64 KiB"},
                              {"/small/", 5000, 512, 8, "5,000 x 512 B"}};
    TestSupport::LocalHttpServer Server{
        [this](httplib::Server& server)
        {
            server.Get("/(.*)",
                       [this](const httplib::Request& request, httplib::Response& response)
                       {
                           // The pattern captures the path without its leading slash: a request
                           // for /large/100000.tt looks up "large/100000.tt".
                           auto found = Served.find(request.matches[1]);
                           if (found == Served.end())
                           {
                               response.status = 404;
                               return;
                           }
                           // The content provider runs after this handler has returned, so it must
                           // refer to the string inside the map and not to a local copy. Map
                           // entries keep their address, and none is erased while the server runs.
                           const std::string& body = found->second;
                           response.set_content_provider(
                               body.size(), "application/octet-stream",
                               [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink)
                               { return sink.write(body.data() + offset, length); });
                       });
        }};

    Fixture()
    {
        FileUtils::Initialize();
        const auto keys = Platform::CodeSigning::GenerateKeyPair();
        // The key pair is made anew for each run, so the public half has to be registered before
        // an update can accept lists signed with the private half.
        Platform::TrustedCodeKeys::SetKeys({keys.PublicKey});
        for (FileSet& set : Sets)
        {
            std::map<std::uint32_t, std::string> v1, v2;
            const std::string prefix = set.Prefix.substr(1);
            for (int i = 0; i < set.Files; ++i)
            {
                // MeasureThroughput counts from the same 100000 when it writes curl's config;
                // change both together.
                const auto key = static_cast<std::uint32_t>(100000 + i);
                std::string a(set.FileBytes, '\0'), b(set.FileBytes, '\0');
                for (std::size_t j = 0; j < set.FileBytes; ++j)
                {
                    // Only the low 8 bits of each sum are kept. The two patterns differ by 14j -
                    // 2i - 1, which is odd and so never a multiple of 256: past the number written
                    // at the start of b, every byte changes between the versions. Both patterns
                    // repeat after 256 files, though: without that number, files 0 and 256 of
                    // version 2 would be identical.
                    a[j] = static_cast<char>(j * 31 + i);
                    b[j] = static_cast<char>(j * 17 + i * 3 + 1);
                }
                // Small files differ by their first bytes too, so that no two share a digest.
                std::snprintf(b.data(), std::min<std::size_t>(b.size(), 12), "%d", i);
                v1[key] = a;
                v2[key] = b;
                Served[prefix + Name(key)] = b;
            }
            set.InForce = ListOf(1, v1);
            // Version 2 against the 1 in force makes this list the newer one.
            const Platform::Bytes list = ListFile(ListOf(2, v2));
            const Platform::Bytes signature = UpdateSignature::Sign(list, keys.PrivateKeyPem);
            const std::string listName = prefix + StringHash::HashedFileName("filelist.json");
            Served[listName] = std::string(list.begin(), list.end());
            Served[listName + std::string(UpdateSignature::kSignatureSuffix)] =
                std::string(signature.begin(), signature.end());
        }

        // A bridge whose writable data directory is apart from the package.
        Platform::ApplicationInfo info;
        info.Platform = Platform::RuntimePlatform::Android;
        info.StreamingAssetsPath = (Root / "package").string();
        info.PersistentDataPath = Data.string();
        info.TemporaryCachePath = (Root / "cache").string();
        fs::create_directories(info.StreamingAssetsPath);
        fs::create_directories(Data);
        Platform::Application::SetInfo(info);
        void* library = dlopen(APPBRIDGE_BINARY_DIR "/lib/libAndroidBridge.so", RTLD_NOW);
        auto setRoot =
            library ? reinterpret_cast<int32_t (*)(const char*)>(dlsym(library, "AndroidBridge_SetAssetRoot"))
                    : nullptr;
        // One check covers three failures: the library did not open, it lacks the function, or the
        // function returned 0.
        if (!setRoot || setRoot(info.StreamingAssetsPath.c_str()) == 0)
            throw std::runtime_error("cannot set the package root");
        Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        // Run here so that the bridge's first frame falls outside every measurement.
        Platform::Engine::RunFrame();
    }
    // The body runs before the members are destroyed, so the server is still up while the folders
    // go; it answers from memory and needs none of them.
    ~Fixture() { fs::remove_all(Root); }

    void Reset() const
    {
        // Removing a folder that is not there is no error, so the first round needs no special
        // case. Each contender also clears away what the other one left, inside its own callable,
        // and so neither starts with files already in place.
        fs::remove_all(Data / "files");
        fs::remove_all(Data / "update");
        fs::remove_all(Root / "curl");
    }
};

// `frameSeconds` 0 steps frames back to back; else each frame takes that long, as on a device.
bool UpdateOnce(Fixture& fixture, const FileSet& set, Platform::Behaviour& host, double frameSeconds = 0)
{
    fixture.Reset();
    ResourceUpdate::Options options;
    options.BaseUrl = fixture.Server.Url(set.Prefix);
    options.InForce = &set.InForce;
    // Further rounds follow in this same process.
    options.Reboot = false;
    options.Parallel = set.Parallel;
    std::optional<ResourceUpdate::Result> result;
    // The callback writes to a local by reference. That holds because the loop below does not
    // leave before the result is there.
    host.StartTask(ResourceUpdate::CoUpdate(options, [&](const ResourceUpdate::Result& r) { result = r; }));
    while (!result)
    {
        // Taken before the frame runs, so the frame's own work counts towards its length: at 1/60
        // s, a frame that works for 5 ms sleeps about 11.7 ms, and one that overruns does not
        // sleep at all.
        const auto frameEnd = Clock::now() + std::chrono::duration<double>(frameSeconds);
        Platform::Engine::RunFrame();
        if (frameSeconds > 0)
            std::this_thread::sleep_until(frameEnd);
        else
            std::this_thread::yield();
    }
    if (result->Status != ResourceUpdate::Outcome::Applied)
        std::fprintf(stderr, "update failed: %s\n", result->Error.c_str());
    return result->Status == ResourceUpdate::Outcome::Applied;
}

bool CurlOnce(Fixture& fixture, const FileSet& set, const fs::path& config)
{
    fixture.Reset();
    // curl does not create the folders of its output paths unless told to, and Reset has just
    // removed this one.
    fs::create_directories(fixture.Root / "curl");
    const std::string parallel = std::to_string(set.Parallel);
    // argv keeps only pointers, so this string and `parallel` must live until the process has been
    // spawned.
    const std::string configPath = config.string();
    // With --fail an HTTP error such as 404 gives a non-zero exit status instead of a saved error
    // page. --parallel-immediate opens new connections at once rather than waiting to see whether
    // a transfer can share an existing one.
    const char* argv[] = {"curl",
                          "--silent",
                          "--no-progress-meter",
                          "--fail",
                          "--parallel",
                          "--parallel-immediate",
                          "--parallel-max",
                          parallel.c_str(),
                          "--config",
                          configPath.c_str(),
                          nullptr};
    pid_t pid = 0;
    int status = 0;
    // The order matters: pid is valid only after a successful spawn, and the exit status can be
    // read only once waitpid has returned and the process ended by itself rather than by a signal.
    return posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MeasureThroughput(Fixture& fixture, const FileSet& set)
{
    auto host = Platform::SceneObject::Create("Host")->AddComponent<Host>();
    const fs::path config = fixture.Root / "curl.config";
    {
        // The inner block closes the stream, so the whole config is on disk before curl first
        // reads it.
        std::ofstream out(config);
        for (int i = 0; i < set.Files; ++i)
        {
            const std::string name = Name(static_cast<std::uint32_t>(100000 + i));
            out << "url = \"" << fixture.Server.Url(set.Prefix + name) << "\"\n";
            out << "output = \"" << (fixture.Root / "curl" / name).string() << "\"\n";
        }
    }
    const int rounds = kQuick ? 3 : 9;
    const int repetitions = kQuick ? 1 : 3;
    std::vector<double> ratios;
    bool failed = false;
    for (int repetition = 0; repetition < repetitions; ++repetition)
    {
        // `|=` on a bool still evaluates its right side, so every round runs in full even after
        // one has failed, and one failure is enough to mark the whole set.
        const auto times = BenchSupport::MeasureAlternating(
            rounds, [&] { failed |= !UpdateOnce(fixture, set, *host); },
            [&] { failed |= !CurlOnce(fixture, set, config); });
        // 62.5 MiB for the large set, about 2.4 MiB for the small one.
        const double megabytes = set.Files * set.FileBytes / 1048576.0;
        std::printf(
            "update of %s, %d at once: ours %.1f ms (%.0f files/s, %.1f MiB/s), curl --parallel %.1f ms "
            "(%.0f files/s, %.1f MiB/s)\n",
            set.Label, set.Parallel, times.ProjectSeconds * 1e3, set.Files / times.ProjectSeconds,
            megabytes / times.ProjectSeconds, times.PeerSeconds * 1e3, set.Files / times.PeerSeconds,
            megabytes / times.PeerSeconds);
        // Ratio is our time over curl's; its inverse compares throughput. An update taking 1.25
        // times as long as curl gives 0.8, just enough for the goal.
        ratios.push_back(1.0 / times.Ratio);
    }
    {
        // New downloads start at frames: at 60 frames a second a small file costs its transfer a
        // frame at least, which the back-to-back frames above do not show.
        const auto start = Clock::now();
        // Stays out of the ratios, but a failure here still voids the goal. With 8 at once, 5,000
        // small files need at least 625 frames, or about 10.4 s at this rate.
        failed |= !UpdateOnce(fixture, set, *host, 1.0 / 60);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("update of %s at 60 frames a second: %.1f ms (%.0f files/s; one round)\n", set.Label,
                    seconds * 1e3, set.Files / seconds);
    }
    const std::string goal =
        fmt::format("update throughput against curl --parallel ({}, verified)", set.Label);
    if (failed)
    {
        // Times of failed rounds say nothing about throughput, so no ratio is reported for them.
        std::printf("GOAL %s: not measured (a round failed) MISSED\n", goal.c_str());
        return false;
    }
    return BenchSupport::ReportGoal(
        goal, BenchSupport::Median(ratios), BenchSupport::Compare::AtLeast, 0.8, "x",
        fmt::format("(median of {} repetitions of {} alternating rounds)", repetitions, rounds));
}

// Staging by links and the switch for `count` files, as the update does them.
void MeasureSwitch(Fixture& fixture, int count)
{
    const UpdateFolders folders(fixture.Data.string());
    fixture.Reset();
    fs::create_directories(folders.Downloads());
    std::map<std::uint32_t, std::string> files;
    std::map<std::uint32_t, std::string> downloaded;
    for (int i = 0; i < count; ++i)
    {
        const auto key = static_cast<std::uint32_t>(i + 1);
        const std::string bytes = std::to_string(i);
        files[key] = bytes;
        // File 255 gets thirty zeros followed by ff: 32 hex digits, the length of an MD5 but not
        // the file's digest. Stage finds the files through the `downloaded` map.
        const std::string path = folders.Download(fmt::format("{:032x}", i));
        std::ofstream(path) << bytes;
        downloaded[key] = path;
    }
    // With an empty list in force there is nothing to carry over, so all files come from the
    // downloads.
    const LoadUtils::FileListInfo none;
    const LoadUtils::FileListInfo next = ListOf(2, files);
    const Platform::Bytes list = ListFile(next);
    // The first round puts a version in place; the others exchange it, keep it and remove the
    // one kept before (from the third round on).
    const int rounds = kQuick ? 2 : 4;
    std::vector<double> stage, exchange, cleanup;
    for (int round = 0; round < rounds; ++round)
    {
        const auto t0 = Clock::now();
        folders.Stage(none, next, downloaded, list);
        Clock::time_point switched;
        const auto t1 = Clock::now();
        // Switch removes the downloads with the old version: keep them for the next round.
        fs::rename(folders.Downloads(), fixture.Root / "kept");
        // Switch names its steps as it goes; the moment of "switched" splits the exchange from the
        // cleanup after it. Should that name change, `switched` would stay at the clock's epoch
        // and both figures would be meaningless.
        folders.Switch(
            [&](std::string_view step)
            {
                if (step == "switched")
                    switched = Clock::now();
            });
        const auto t2 = Clock::now();
        // A rename does not create the target's parent folder, so the work folder must exist again
        // before the downloads move back. Both steps come after t2 and are not timed.
        fs::create_directories(folders.Work());
        fs::rename(fixture.Root / "kept", folders.Downloads());
        // Nothing was in place to exchange in this round. A full run thus measures three rounds,
        // two of which also remove a kept version; a quick run measures one.
        if (round == 0)
            continue;
        stage.push_back(std::chrono::duration<double>(t1 - t0).count());
        exchange.push_back(std::chrono::duration<double>(switched - t1).count());
        cleanup.push_back(std::chrono::duration<double>(t2 - switched).count());
    }
    std::printf(
        "switch of %d files: staging (links + list) %.1f ms, flush and exchange %.2f ms, keeping the old "
        "version and removing the one kept before %.1f ms (medians of %d rounds)\n",
        count, BenchSupport::Median(stage) * 1e3, BenchSupport::Median(exchange) * 1e3,
        BenchSupport::Median(cleanup) * 1e3, rounds - 1);
}
} // namespace

int main()
{
    try
    {
        // Declared before the fixture so that logging stays captured until the fixture is gone.
        Platform::ScopedLogCapture quiet;
        Fixture fixture;
        for (const FileSet& set : fixture.Sets)
            MeasureThroughput(fixture, set);
        MeasureSwitch(fixture, 1000);
        MeasureSwitch(fixture, 100000);
        // Writes the results out before the fixture's folders are torn down.
        std::fflush(stdout);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "bench_UpdateBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
