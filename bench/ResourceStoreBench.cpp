// The resource store's hot paths against a peer in the same run:
//  - LoadFileListFromBytes of a 100,000-entry list against inflating its body alone
//    (goal: at most 2x), and the memory the loaded list holds (goal: at most 160 bytes per
//    entry with a digest and no dependencies; counted with malloc_usable_size, so the
//    allocator's rounding is included); for comparison, the same list with its entries out
//    of key order, and lookups in both;
//  - the string hash of 40-character ASCII paths against a plain byte loop;
//  - ToLowerEx of ASCII paths against a plain ASCII lower-casing loop (goal: under 2x).
#include "Utils/CompressionUtils.h"
#include "Utils/EncryptionUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/LoadUtils.h"
#include "Utils/StringHash.h"
#include "Utils/StringUtils.h"

#include "Platform/Codec/Deflate.h"
#include "Platform/Log/EngineLog.h"
#include "Platform/Settings/ScramblerSeeds.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

// ---- Counting allocator: bytes held, as the allocator sizes the blocks -------------------------

namespace
{
// Counting is switched on only around the memory measurement, so that it adds nothing to the
// timed runs.
std::atomic<bool> g_Counting{false};
std::atomic<long long> g_LiveBytes{0};
}

void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    if (g_Counting.load(std::memory_order_relaxed))
        g_LiveBytes.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}
void operator delete(void* block) noexcept
{
    if (block != nullptr && g_Counting.load(std::memory_order_relaxed))
        g_LiveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete[](void* block) noexcept
{
    operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace
{
class DiscardingSink final : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel, std::string_view) override {}
};

constexpr int kEntries = 100000;

struct ListFixture
{
    Platform::Bytes File;         // the whole encoded file list, entries in ascending key order
    Platform::Bytes PlainBody;    // its body unscrambled: the raw deflate stream alone
    Platform::Bytes UnsortedFile; // the same list with its entries in no particular order
    std::vector<std::uint32_t> Keys; // every key, in no particular order
    std::size_t PayloadSize = 0;

    ListFixture()
    {
        Platform::EngineLog::SetSink(std::make_shared<DiscardingSink>());
        FileUtils::Initialize();
        LoadUtils::FileListInfo list;
        list.PackageVersion = "1.0.0";
        list.ResourceVersion = 42;
        std::mt19937 random(7);
        for (int i = 0; i < kEntries; ++i)
        {
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(random() % 5000000);
            info.Md5 = Platform::Bytes(16);
            for (auto& b : *info.Md5)
                b = static_cast<std::uint8_t>(random());
            const std::string path = "assets/bundles/level" + std::to_string(i / 100) + "/item" + std::to_string(i) + ".bundle";
            Keys.push_back(StringHash::ComputeUnsigned(path));
            list.AssetDict.emplace(Keys.back(), std::move(info));
        }
        const Platform::Bytes payload = LoadUtils::SaveFileListPayload(list);
        PayloadSize = payload.size();
        File = FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload);
        PlainBody = Platform::Deflate::Compress(payload, Platform::DeflateWrapper::Raw);
        const Platform::Bytes unsorted =
            LoadUtils::SaveFileListPayload(list, LoadUtils::FileListInfo::EntryOrder::Insertion);
        UnsortedFile = FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, unsorted);
    }
};

const ListFixture& List()
{
    static const ListFixture fixture;
    return fixture;
}

void LoadFileList(benchmark::State& state, const Platform::Bytes& file)
{
    // The app loads its list once into a fresh heap and keeps it for the life of the process,
    // so every list loaded here is kept until the run ends: neither freeing one nor the
    // allocator's clean-up after a mass free is part of loading.
    std::vector<std::unique_ptr<LoadUtils::FileListInfo>> kept;
    kept.reserve(64);
    for (auto _ : state)
    {
        kept.push_back(LoadUtils::LoadFileListFromBytes(file));
        benchmark::DoNotOptimize(kept.back());
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    kept.clear(); // after the timed loop
}

void BM_LoadFileListFromBytes(benchmark::State& state)
{
    LoadFileList(state, List().File);
}
BENCHMARK(BM_LoadFileListFromBytes)->Unit(benchmark::kMillisecond)->Iterations(30);

// A list whose keys are not in ascending order needs its index built while it loads.
void BM_LoadUnsortedFileList(benchmark::State& state)
{
    LoadFileList(state, List().UnsortedFile);
}
BENCHMARK(BM_LoadUnsortedFileList)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_InflateBodyAlone(benchmark::State& state)
{
    const auto& fixture = List();
    for (auto _ : state)
    {
        // The same inflate that the file-list decoding uses.
        auto payload = CompressionUtils::ZipDecompressData(fixture.PlainBody);
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_InflateBodyAlone)->Unit(benchmark::kMillisecond);

// Lookups of present keys in random order, in a list loaded as the packer writes it (binary
// search over the sorted keys) and in one loaded out of order (the slot index).
void FindKeys(benchmark::State& state, const Platform::Bytes& file)
{
    const auto& fixture = List();
    const auto list = LoadUtils::LoadFileListFromBytes(file);
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(list->AssetDict.find(fixture.Keys[i]));
        i = i + 1 == fixture.Keys.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindInSortedList(benchmark::State& state)
{
    FindKeys(state, List().File);
}
BENCHMARK(BM_FindInSortedList);

void BM_FindInIndexedList(benchmark::State& state)
{
    FindKeys(state, List().UnsortedFile);
}
BENCHMARK(BM_FindInIndexedList);

std::vector<std::string> Paths()
{
    std::vector<std::string> paths;
    std::mt19937 random(3);
    const char* folders[] = {"assets/ui/prefabs/", "assets/bundles/env/", "assets/audio/music/", "assets/config/tab/"};
    for (int i = 0; i < 1024; ++i)
    {
        std::string path = folders[i % 4];
        while (path.size() < 34)
            path.push_back(static_cast<char>("ABCdefGHIjklMNOpqr_"[random() % 19]));
        path += ".bundle"; // 41 characters
        paths.push_back(path.substr(0, 40));
    }
    return paths;
}

void BM_StringHash(benchmark::State& state)
{
    const auto paths = Paths();
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(StringHash::Compute(paths[i++ & 1023]));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringHash);

// The peer: one register over the bytes, no UTF-16 view, no pairing.
void BM_PlainByteLoop(benchmark::State& state)
{
    const auto paths = Paths();
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::string& path = paths[i++ & 1023];
        std::uint32_t h = 5381;
        for (const char c : path)
            h = (h * 33) ^ static_cast<unsigned char>(c);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainByteLoop);

void BM_ToLowerEx(benchmark::State& state)
{
    const auto paths = Paths();
    std::size_t i = 0;
    for (auto _ : state)
    {
        auto lower = StringUtils::ToLowerEx(paths[i++ & 1023]);
        benchmark::DoNotOptimize(lower);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToLowerEx);

void BM_PlainAsciiLower(benchmark::State& state)
{
    const auto paths = Paths();
    std::size_t i = 0;
    for (auto _ : state)
    {
        const std::string& path = paths[i++ & 1023];
        std::string lower(path.size(), '\0');
        for (std::size_t k = 0; k < path.size(); ++k)
        {
            const char c = path[k];
            lower[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        }
        benchmark::DoNotOptimize(lower);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAsciiLower);

// Keeps each benchmark's time per iteration to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name] = run.GetAdjustedRealTime() *
                                              (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times; // nanoseconds per iteration
};

void PrintRatio(const RatioReporter& reporter, const char* what, const char* project, const char* peer, double goal)
{
    const auto a = reporter.times.find(project), b = reporter.times.find(peer);
    if (a == reporter.times.end() || b == reporter.times.end())
        return;
    std::printf("%-44s %10.1f ns vs %10.1f ns  ratio %.2f", what, a->second, b->second, a->second / b->second);
    if (goal > 0)
        std::printf("  (goal <= %.1f: %s)", goal, a->second / b->second <= goal ? "met" : "NOT met");
    std::printf("\n");
}

void PrintListMemory()
{
    const auto& fixture = List();
    g_Counting = true;
    const long long before = g_LiveBytes.load();
    auto list = LoadUtils::LoadFileListFromBytes(fixture.File);
    const long long after = g_LiveBytes.load();
    g_Counting = false;
    const double perEntry = static_cast<double>(after - before) / kEntries;
    std::printf("file list of %d entries (digest, no dependencies): payload %zu bytes, file %zu bytes\n", kEntries,
                fixture.PayloadSize, fixture.File.size());
    std::printf("%-44s %10.1f bytes per entry  (goal <= 160: %s)\n", "memory held by the loaded list", perEntry,
                perEntry <= 160 ? "met" : "NOT met");
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    PrintRatio(reporter, "LoadFileListFromBytes / inflate body alone", "BM_LoadFileListFromBytes", "BM_InflateBodyAlone", 2.0);
    PrintRatio(reporter, "the same, entries out of key order", "BM_LoadUnsortedFileList", "BM_InflateBodyAlone", 0);
    PrintRatio(reporter, "find: sorted keys / slot index", "BM_FindInSortedList", "BM_FindInIndexedList", 0);
    PrintRatio(reporter, "StringHash / plain byte loop (per path)", "BM_StringHash", "BM_PlainByteLoop", 0);
    PrintRatio(reporter, "ToLowerEx / plain ASCII lower loop", "BM_ToLowerEx", "BM_PlainAsciiLower", 2.0);
    PrintListMemory();
    benchmark::Shutdown();
    return 0;
}
