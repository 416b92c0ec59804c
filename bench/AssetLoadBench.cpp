// Asset loads through the bundle and asset loaders, each against the bare work measured in the
// same run, alternating round by round:
//  - 1,000 Async asset loads, each asset in a bundle of its own, all sharing 3 dependency
//    bundles, frames back to back on the virtual clock, against 5 plain threads that read (open
//    and read, as the loaders' workers do), unscramble and open the same 1,003 bundle files and
//    decode the 1,000 assets; beside it,
//    the engine's asynchronous create and asset requests alone, for the share of the engine;
//  - the same 1,000 loads in Sync mode against that work on one thread;
//  - the heap per loaded bundle beyond its data, engine side (bundle and asset objects) and
//    loader side (the bundle and asset loaders and the registry), once the automatic release
//    and collection have run;
//  - the heap growth over 10 rounds of loading the same 100 assets into a pool and releasing
//    them: every asset loader leaves a reference and a pushed asset on its bundle loader.
// APPBRIDGE_BENCH_QUICK=1 runs fewer rounds and 200 assets.
#include "BenchSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AssetBundleFileLoader.h"
#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Live heap bytes as malloc hands them out (this program's operator new and delete).
#include "HeapCounter.h"

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using BenchSupport::Compare;
using Mode = LoadUtils::LoaderMode;

const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr &&
                    std::string(std::getenv("APPBRIDGE_BENCH_QUICK")) == "1";
constexpr int kDependencies = 3;
constexpr int kAssetSide = 48;       // each asset: a 48x48 texture (9 KiB of pixels)
constexpr int kDependencySide = 128; // each shared dependency: a 128x128 texture

class NullSink : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

double SecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

Platform::Bytes TextureBundle(const std::string& name, int side, int seed,
                              const std::vector<std::string>& deps)
{
    // Pixels with some structure, as real textures have, so that the codec has work to do.
    Platform::Bytes rgba(static_cast<std::size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 5 + seed);
            px[1] = static_cast<std::uint8_t>(y * 3 + seed * 7);
            px[2] = static_cast<std::uint8_t>((x ^ y) + seed * 13);
            px[3] = 255;
        }
    Platform::BundleWriter writer;
    for (const auto& dep : deps)
        writer.AddDependency(dep);
    writer.AddAsset(name, Platform::BundleFormat::AssetType::Texture,
                    Platform::AssetEncoding::EncodeTexture(side, side, rgba));
    return writer.Build();
}

using BenchSupport::SetPackagedAssetRoot;

/// A resource store of the desktop identity with 3 shared dependency bundles and `assets`
/// asset bundles that each depend on all three, a file list that says so, and a bridge.
struct Store
{
    fs::path Root = fs::temp_directory_path() / ("appbridge-asset-bench-" + std::to_string(::getpid()));
    std::shared_ptr<AppBridge> Bridge;
    std::vector<std::string> AssetPaths;
    std::vector<std::string> AssetNames;
    std::vector<std::string> AllFiles;     // the stored files of every bundle, dependencies first
    std::vector<std::string> AllResources; // their resource paths, in the same order
    std::size_t StoredBytes = 0;

    explicit Store(int assets)
    {
        fs::create_directories(Root / "files");
        Platform::ApplicationInfo info;
        info.Platform = Platform::RuntimePlatform::LinuxPlayer;
        info.StreamingAssetsPath = Root.string();
        info.PersistentDataPath = (Root / "data").string();
        info.TemporaryCachePath = (Root / "cache").string();
        Platform::Application::SetInfo(info);
        if (!SetPackagedAssetRoot(Root.string()))
            std::printf("the packaged-asset reader could not be pointed at the store\n");
        Platform::Engine::Reset();
        Platform::Engine::RunStartupHooks();
        Bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Platform::Engine::RunFrame();

        std::vector<std::string> deps;
        for (int d = 0; d < kDependencies; ++d)
        {
            deps.push_back("shared/atlas_" + std::to_string(d) + ".png");
            Put(deps.back(), TextureBundle("atlas_" + std::to_string(d), kDependencySide, d, {}));
        }
        LoadUtils::FileListInfo list;
        list.PackageVersion = "1";
        list.ResourceVersion = 1;
        list.AOTMetaAssemblyNames.emplace();
        list.HotDllList.emplace();
        for (int i = 0; i < assets; ++i)
        {
            AssetNames.push_back("icon_" + std::to_string(i));
            AssetPaths.push_back("ui/icons/" + AssetNames.back() + ".png");
            Put(AssetPaths.back(), TextureBundle(AssetNames.back(), kAssetSide, i, deps));
            LoadUtils::AssetInfo entry;
            entry.Dependencies.emplace(deps.begin(), deps.end());
            list.AssetDict.emplace(StringHash::ComputeUnsigned(AssetPaths.back()), std::move(entry));
        }
        std::ofstream(PathOf("filelist.json"), std::ios::binary) << [&]
        {
            const auto encoded = FileUtils::EncodeFileContents(101, LoadUtils::SaveFileListPayload(list));
            return std::string(encoded.begin(), encoded.end());
        }();
        LoadUtils::LoadAssetFileList();
    }
    ~Store()
    {
        LoaderPrivate::DisposeAll();
        Platform::Engine::Reset();
        fs::remove_all(Root);
    }

    std::string PathOf(const std::string& resource) const
    {
        return (Root / "files" / StringHash::HashedFileName(StringUtils::ToLowerEx(resource))).string();
    }
    void Put(const std::string& resource, const Platform::Bytes& bundle)
    {
        const auto scrambled = AssetBundleLoader::m_E->C(bundle);
        std::ofstream(PathOf(resource), std::ios::binary)
            .write(reinterpret_cast<const char*>(scrambled.data()),
                   static_cast<std::streamsize>(scrambled.size()));
        AllFiles.push_back(PathOf(resource));
        AllResources.push_back(resource);
        StoredBytes += scrambled.size();
    }
};

// ---- The bare work: read, unscramble, open, decode ----------------------------------------
struct BareResult
{
    std::vector<std::shared_ptr<Platform::AssetBundle>> Bundles;
    std::vector<std::shared_ptr<Platform::Object>> Assets;
};

/// A whole file by open, fstat and read, as the loaders' workers read it (no C stream).
Platform::Bytes ReadWhole(const std::string& path)
{
    Platform::Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    if (fd < 0)
        return bytes;
    if (::fstat(fd, &info) == 0)
    {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        for (ssize_t read;
             done < bytes.size() && (read = ::read(fd, bytes.data() + done, bytes.size() - done)) > 0;)
            done += static_cast<std::size_t>(read);
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

/// Opens every bundle of the store (on `threads` threads) and decodes each asset bundle's asset.
BareResult BareWork(const Store& store, int threads)
{
    BareResult result;
    const std::size_t count = store.AllFiles.size();
    result.Bundles.resize(count);
    result.Assets.resize(count);
    std::atomic<std::size_t> next{0};
    auto work = [&]
    {
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
        {
            const Platform::Bytes scrambled = ReadWhole(store.AllFiles[i]);
            result.Bundles[i] = Platform::AssetBundle::LoadFromMemory(AssetBundleLoader::m_E->C(scrambled));
            if (i >= kDependencies)
                result.Assets[i] = result.Bundles[i]->LoadAsset(store.AssetNames[i - kDependencies]);
        }
    };
    if (threads == 1)
    {
        work();
    }
    else
    {
        // Started once, as the loaders' workers are (see BenchSupport::PlainThreads).
        static BenchSupport::PlainThreads pool(threads);
        pool.Run(threads, [&](int) { work(); });
    }
    return result;
}

/// The engine's asynchronous operations alone, as the loaders use them, from data already read
/// and unscrambled: a create request per bundle and an asset request per asset, each started on
/// the main thread and polled once per frame, frames back to back. Where the Async loads spend
/// the time the workers need, whatever the loaders add.
struct FloorTimes
{
    double Total = 0;    // seconds, from the first request to the last asset
    double Starting = 0; // seconds the main thread spent starting the create requests
};
FloorTimes EngineAsyncFloor(const Store& store, std::vector<Platform::Bytes> unscrambled)
{
    FloorTimes times;
    const auto t0 = Clock::now();
    std::vector<std::shared_ptr<Platform::AssetBundleCreateRequest>> creates;
    for (auto& data : unscrambled)
        creates.push_back(Platform::AssetBundle::LoadFromMemoryAsync(std::move(data)));
    times.Starting = SecondsOf(Clock::now() - t0);
    const auto allDone = [](const auto& requests)
    {
        for (const auto& request : requests)
            if (!request->IsDone())
                return false;
        return true;
    };
    while (!allDone(creates))
        Platform::Engine::RunFrame();
    std::vector<std::shared_ptr<Platform::AssetBundleRequest>> assets;
    for (std::size_t i = kDependencies; i < creates.size(); ++i)
        assets.push_back(creates[i]->Bundle()->LoadAssetAsync(store.AssetNames[i - kDependencies]));
    while (!allDone(assets))
        Platform::Engine::RunFrame();
    times.Total = SecondsOf(Clock::now() - t0);
    return times;
}

// ---- 1,000 asset loads against the bare work ----------------------------------------------
void AssetLoads(Store& store, Mode mode)
{
    const int assets = static_cast<int>(store.AssetPaths.size());
    const int rounds = kQuick ? 3 : 9;
    std::vector<double> projectTimes, peerTimes, ratios, frames, floorTimes, startTimes, byteLoads,
        plainReads;
    int failures = 0;
    std::vector<Platform::Bytes> unscrambled;
    if (mode == Mode::Async)
        for (const auto& file : store.AllFiles)
            unscrambled.push_back(AssetBundleLoader::m_E->C(ReadWhole(file)));
    for (int round = 0; round < rounds; ++round)
    {
        int completed = 0;
        const std::int64_t firstFrame = Platform::Time::FrameCount();
        const auto t0 = Clock::now();
        for (const auto& path : store.AssetPaths)
            AssetBundleFileLoader::Load(path, mode,
                                        [&](const std::shared_ptr<ILoader>& loader)
                                        {
                                            ++completed;
                                            failures += loader->IsSuccess() ? 0 : 1;
                                        });
        while (completed < assets)
            Platform::Engine::RunFrame();
        const auto t1 = Clock::now();
        frames.push_back(static_cast<double>(Platform::Time::FrameCount() - firstFrame));
        LoaderPrivate::DisposeAll();

        const auto t2 = Clock::now();
        BareResult bare = BareWork(store, mode == Mode::Async ? 5 : 1);
        const auto t3 = Clock::now();
        for (std::size_t i = kDependencies; i < bare.Assets.size(); ++i)
            failures += bare.Assets[i] ? 0 : 1;
        if (mode == Mode::Sync)
        {
            // The share of the byte loads: the same files through BytesLoader, and read plainly.
            const auto b0 = Clock::now();
            for (const auto& resource : store.AllResources)
                failures += BytesLoader::Load(resource, Mode::Sync)->IsSuccess() ? 0 : 1;
            const auto b1 = Clock::now();
            LoaderPrivate::DisposeAll();
            const auto b2 = Clock::now();
            std::size_t read = 0;
            for (const auto& file : store.AllFiles)
                read += ReadWhole(file).size();
            const auto b3 = Clock::now();
            failures += read == 0 ? 1 : 0;
            byteLoads.push_back(SecondsOf(b1 - b0));
            plainReads.push_back(SecondsOf(b3 - b2));
        }
        if (mode == Mode::Async)
        {
            const FloorTimes floor = EngineAsyncFloor(store, unscrambled);
            floorTimes.push_back(floor.Total);
            startTimes.push_back(floor.Starting);
        }
        projectTimes.push_back(SecondsOf(t1 - t0));
        peerTimes.push_back(SecondsOf(t3 - t2));
        ratios.push_back(projectTimes.back() / peerTimes.back());
    }
    const char* name = mode == Mode::Async ? "Async" : "Sync";
    std::printf(
        "%d %s asset loads (own bundle each, %d shared dependencies): loaders %.2f ms in %.0f frames, "
        "bare work on %d thread(s) %.2f ms; %d failed loads\n",
        assets, name, kDependencies, BenchSupport::Median(projectTimes) * 1e3, BenchSupport::Median(frames),
        mode == Mode::Async ? 5 : 1, BenchSupport::Median(peerTimes) * 1e3, failures);
    if (mode == Mode::Async)
        std::printf(
            "ratio the engine's async create and asset requests alone, from data at hand, polled per "
            "frame: %.2f ms, %.2fx of the bare work (starting the %zu create requests alone: %.2f ms, "
            "%.1f us each)\n",
            BenchSupport::Median(floorTimes) * 1e3,
            BenchSupport::Median(floorTimes) / BenchSupport::Median(peerTimes), unscrambled.size(),
            BenchSupport::Median(startTimes) * 1e3,
            BenchSupport::Median(startTimes) / static_cast<double>(unscrambled.size()) * 1e6);
    if (mode == Mode::Sync)
        std::printf(
            "ratio the byte loads alone: %zu Sync BytesLoader loads %.2f ms, plain reads of the same files "
            "%.2f ms (%.1f us more per file)\n",
            store.AllFiles.size(), BenchSupport::Median(byteLoads) * 1e3,
            BenchSupport::Median(plainReads) * 1e3,
            (BenchSupport::Median(byteLoads) - BenchSupport::Median(plainReads)) /
                static_cast<double>(store.AllFiles.size()) * 1e6);
    BenchSupport::ReportGoal(std::string(name) + " asset loads vs read+unscramble+parse on " +
                                 (mode == Mode::Async ? "5 threads" : "1 thread"),
                             failures == 0 ? BenchSupport::Median(ratios) : NAN, Compare::AtMost,
                             mode == Mode::Async ? 1.5 : 1.2);
}

// ---- Memory -------------------------------------------------------------------------------
/// Runs the automatic release and then collection passes until nothing more is collected.
void SettleRegistry()
{
    Platform::Engine::StepSeconds(3.2);
    for (int pass = 0; pass < 3; ++pass)
        Platform::Engine::StepSeconds(LoaderPrivate::GCIntervalTime() + 0.1, 0.25);
}

void MemoryPerBundle(Store& store)
{
    const auto assets = static_cast<long long>(store.AssetPaths.size());
    const std::size_t pixels = static_cast<std::size_t>(kAssetSide) * kAssetSide * 4;
    const std::size_t dependencyPixels = static_cast<std::size_t>(kDependencySide) * kDependencySide * 4;

    // Engine side: the bundles opened and the assets decoded by the bare work, against the
    // bundles' data (the file sizes) and the assets' pixels.
    long long before = LiveHeapBytes();
    long long engineBytes = 0;
    {
        BareResult bare = BareWork(store, 1);
        engineBytes = LiveHeapBytes() - before;
    }
    const double engineBeyondData =
        static_cast<double>(engineBytes - static_cast<long long>(store.StoredBytes) -
                            assets * static_cast<long long>(pixels)) /
        static_cast<double>(assets + kDependencies);

    // Loader side: every asset loaded once and the registry settled (byte loaders and asset
    // loaders collected); what stays is each bundle loader with its bundle and pushed asset.
    LoaderPrivate::DisposeAll();
    SettleRegistry();
    before = LiveHeapBytes();
    for (const auto& path : store.AssetPaths)
        AssetBundleFileLoader::Load(path, Mode::Sync);
    const long long justLoaded = LiveHeapBytes() - before;
    SettleRegistry();
    const long long settled = LiveHeapBytes() - before;
    const double loaderBeyondEngine =
        static_cast<double>(settled - engineBytes) / static_cast<double>(assets + kDependencies);
    std::printf(
        "heap per loaded bundle: engine %.0f B beyond its data (%zu stored bytes, %zu + %zu pixel bytes in "
        "all); loaders %.0f B more once settled (%.0f B per bundle right after loading, bytes loaders "
        "still holding the scrambled copies)\n",
        engineBeyondData, store.StoredBytes, static_cast<std::size_t>(assets) * pixels,
        kDependencies * dependencyPixels, loaderBeyondEngine,
        static_cast<double>(justLoaded) / static_cast<double>(assets + kDependencies));
    // No figure is set for these: they are reported.
    std::printf("report engine-side heap per loaded bundle beyond its data: %.0f B\n", engineBeyondData);
    std::printf("report loader-side heap per loaded bundle: %.0f B\n", loaderBeyondEngine);
    LoaderPrivate::DisposeAll();
}

void GrowthOverRounds(Store& store)
{
    const int assets = std::min<int>(100, static_cast<int>(store.AssetPaths.size()));
    LoaderPrivate::DisposeAll();
    SettleRegistry();
    std::vector<long long> afterRound;
    std::int32_t bundleCount = 0;
    for (int round = 0; round < 10; ++round)
    {
        auto pool = std::make_shared<LoadUtils::ResourcePool>();
        int completed = 0;
        for (int i = 0; i < assets; ++i)
            LoadUtils::LoadAssetAsync(
                store.AssetPaths[i], [&](const auto&) { ++completed; }, pool);
        while (completed < assets)
            Platform::Engine::RunFrame();
        pool.reset(); // gives every reference back
        SettleRegistry();
        afterRound.push_back(LiveHeapBytes());
        bundleCount = AssetBundleLoader::Load(store.AssetPaths[0], Mode::Sync)->RefCount();
    }
    const double perRound = static_cast<double>(afterRound.back() - afterRound.front()) / 9.0;
    std::printf(
        "10 rounds of loading and releasing the same %d assets: the heap grew by %lld B from round 1 to "
        "round 10: %.0f B per round, %.1f B per asset per round; a bundle loader's count after 10 rounds: "
        "%d (one never-given-back reference per asset loader)\n",
        assets, afterRound.back() - afterRound.front(), perRound, perRound / assets, bundleCount);
    std::printf("report heap growth per round of loading and releasing %d assets: %.0f B\n", assets,
                perRound);
    LoaderPrivate::DisposeAll();
}
} // namespace

// An argument names the one part to run (async, sync, memory, growth), for profiling.
int main(int argc, char** argv)
{
    // A part's name runs that part alone (for profiling); the common benchmark flags that
    // scripts/bench.sh passes are not parts, and the rounds here are this program's own.
    std::string only;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] != '-')
            only = argv[i];
    const auto runs = [&](const char* part) { return only.empty() || only == part; };
    auto previous = Platform::EngineLog::SetSink(std::make_shared<NullSink>());
    {
        Store store(kQuick ? 200 : 1'000);
        if (runs("async"))
            AssetLoads(store, Mode::Async);
        if (runs("sync"))
            AssetLoads(store, Mode::Sync);
        if (runs("memory"))
            MemoryPerBundle(store);
        if (runs("growth"))
            GrowthOverRounds(store);
    }
    Platform::EngineLog::SetSink(previous);
    return 0;
}
