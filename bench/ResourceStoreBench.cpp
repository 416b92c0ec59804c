// The resource store's hot paths against a peer measured in the same run, in alternating rounds
// (medians; GOAL lines through BenchSupport):
//  - LoadFileListFromBytes of lists as the packer writes them (ascending keys), at 10,000,
//    100,000 and 1,000,000 entries, against a bare libdeflate inflate of the body (goal: at
//    most 1.5x), each side's result released between rounds; for information, the same against
//    the project's own inflate, and with every loaded list kept (fresh memory);
//  - a lookup in such a list against one in the same list loaded out of key order, which has
//    the hashed slot index (goal: at most 2x), at 10,000, 100,000 and 1,000,000 entries;
//  - the memory a load costs, per entry (goal: at most 64 bytes): measured in a fresh thread
//    as the allocator's bytes in use before and after the load on that thread, so that what
//    the load leaves behind on its thread (retained inflate scratch) counts with the list;
//  - ToLowerEx of ASCII paths against a plain ASCII lower-casing loop (goal: at most 2x), and
//    the string hash of 40-character ASCII paths against a plain byte loop (for information).
// The Google Benchmark cases time the same operations one by one; given --benchmark_filter, the
// program runs only those (for profiling) and reports no goals.
#include "BenchSupport.h"
#include "appbridge/Platform/Codec/Deflate.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/CompressionUtils.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libdeflate.h>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    Platform::Bytes File;            // the whole encoded file list, entries in ascending key order
    Platform::Bytes PlainBody;       // its body unscrambled: the raw deflate stream alone
    Platform::Bytes UnsortedFile;    // the same list with its entries in no particular order
    std::vector<std::uint32_t> Keys; // every key, in no particular order
    std::size_t PayloadSize = 0;

    explicit ListFixture(int entries = kEntries)
    {
        Platform::EngineLog::SetSink(std::make_shared<DiscardingSink>());
        FileUtils::Initialize();
        LoadUtils::FileListInfo list;
        list.PackageVersion = "1.0.0";
        list.ResourceVersion = 42;
        std::mt19937 random(7);
        for (int i = 0; i < entries; ++i)
        {
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(random() % 5000000);
            info.Md5 = Platform::Bytes(16);
            for (auto& b : *info.Md5)
                b = static_cast<std::uint8_t>(random());
            const std::string path =
                "assets/bundles/level" + std::to_string(i / 100) + "/item" + std::to_string(i) + ".bundle";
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

// The container alone (header, descrambling, inflate), without reading the entries.
void BM_DecodeContainerAlone(benchmark::State& state)
{
    const auto& fixture = List();
    for (auto _ : state)
    {
        std::int32_t version =
            MathUtils::MakeInt32(LoadUtils::AssetListMinVersion, LoadUtils::AssetListMaxVersion);
        auto payload = FileUtils::ReadDecodeFileBytes(fixture.File, version, nullptr);
        benchmark::DoNotOptimize(payload);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DecodeContainerAlone)->Unit(benchmark::kMillisecond);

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
    const char* folders[] = {"assets/ui/prefabs/", "assets/bundles/env/", "assets/audio/music/",
                             "assets/config/tab/"};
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

// ---- Goals, from alternating rounds --------------------------------------------------------------

bool Quick()
{
    const char* quick = std::getenv("APPBRIDGE_BENCH_QUICK");
    return quick != nullptr && quick[0] == '1';
}

// Bytes the allocator has handed out and not yet taken back, in every arena.
double BytesInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// MeasureAlternating with a step after each round that is not timed.
BenchSupport::PairedTimes MeasureAlternatingReleasing(int rounds, const std::function<void()>& project,
                                                      const std::function<void()>& peer,
                                                      const std::function<void()>& release)
{
    std::vector<double> projectTimes, peerTimes, ratios;
    for (int round = 0; round < rounds; ++round)
    {
        const auto one = BenchSupport::MeasureAlternating(1, project, peer);
        release();
        projectTimes.push_back(one.ProjectSeconds);
        peerTimes.push_back(one.PeerSeconds);
        ratios.push_back(one.Ratio);
    }
    return {BenchSupport::Median(projectTimes), BenchSupport::Median(peerTimes),
            BenchSupport::Median(ratios)};
}

void ReportLoadGoal(int rounds, const ListFixture& fixture, int entries)
{
    // Each side's result is released after each round, outside the timing: both then work in
    // memory the process has used before, and the figure is the cost of decoding the list
    // against that of inflating its body with libdeflate, the fastest inflate at hand, into an
    // array of the payload's size known in advance.
    std::unique_ptr<LoadUtils::FileListInfo> list;
    Platform::OptionalBytes output;
    const auto load = [&](const Platform::Bytes& file)
    { return [&] { list = LoadUtils::LoadFileListFromBytes(file); }; };
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> decompressor(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    bool inflated = true;
    const auto inflate = [&]
    {
        output.emplace(fixture.PayloadSize);
        std::size_t produced = 0;
        inflated &= libdeflate_deflate_decompress(decompressor.get(), fixture.PlainBody.data(),
                                                  fixture.PlainBody.size(), output->data(), output->size(),
                                                  &produced) == LIBDEFLATE_SUCCESS &&
                    produced == fixture.PayloadSize;
    };
    // The inflate that the file-list decoding uses, for information.
    const auto ownInflate = [&] { output = CompressionUtils::ZipDecompressData(fixture.PlainBody); };
    const auto release = [&]
    {
        list.reset();
        output.reset();
    };
    const auto times = MeasureAlternatingReleasing(rounds, load(fixture.File), inflate, release);
    char detail[160];
    std::snprintf(detail, sizeof detail, "(load %.3f ms / libdeflate inflate of the body %.3f ms)",
                  times.ProjectSeconds * 1e3, times.PeerSeconds * 1e3);
    const std::string size = std::to_string(entries) + " entries";
    BenchSupport::ReportGoal("file list load / bare libdeflate inflate of its body, " + size,
                             inflated ? times.Ratio : NAN, BenchSupport::Compare::AtMost, 1.5, "x", detail);
    const auto own = MeasureAlternatingReleasing(rounds, load(fixture.File), ownInflate, release);
    std::printf("ratio file list load / the project's own inflate of its body, %s: %.3fx (for information)\n",
                size.c_str(), own.Ratio);
    const auto unsorted = MeasureAlternatingReleasing(rounds, load(fixture.UnsortedFile), inflate, release);
    std::printf(
        "ratio file list load, entries out of key order / libdeflate inflate of its body, %s: %.3fx (for "
        "information)\n",
        size.c_str(), unsorted.Ratio);

    // The app loads its list once, into memory the process never touched, and keeps it. Kept
    // lists show that: each load writes its list (40 bytes an entry and its ranges) into fresh
    // pages, while the inflate's output reuses memory.
    std::vector<std::unique_ptr<LoadUtils::FileListInfo>> kept;
    kept.reserve(static_cast<std::size_t>(rounds));
    const auto fresh = BenchSupport::MeasureAlternating(
        rounds, [&] { kept.push_back(LoadUtils::LoadFileListFromBytes(fixture.File)); }, inflate);
    kept.clear();
    std::printf("ratio file list load into fresh memory, each list kept / libdeflate inflate of its body, "
                "%s: %.3fx (for "
                "information)\n",
                size.c_str(), fresh.Ratio);
}

void ReportLookupGoal(int rounds, const ListFixture& fixture, int entries)
{
    const auto sorted = LoadUtils::LoadFileListFromBytes(fixture.File);
    const auto indexed = LoadUtils::LoadFileListFromBytes(fixture.UnsortedFile);
    // About a million lookups a side and round, of the keys in the order they were made, which
    // is no order of either table.
    const int passes = std::max(1, 1000000 / entries);
    const auto lookups = [&](const LoadUtils::FileListInfo& list)
    {
        std::uintptr_t sum = 0;
        for (int pass = 0; pass < passes; ++pass)
            for (const std::uint32_t key : fixture.Keys)
                sum += reinterpret_cast<std::uintptr_t>(list.AssetDict.find(key));
        benchmark::DoNotOptimize(sum);
    };
    const auto times = BenchSupport::MeasureAlternating(
        rounds, [&] { lookups(*sorted); }, [&] { lookups(*indexed); });
    const double count = static_cast<double>(passes) * static_cast<double>(fixture.Keys.size());
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "(%.1f ns in the ascending-key form / %.1f ns through the slot index)",
                  times.ProjectSeconds * 1e9 / count, times.PeerSeconds * 1e9 / count);
    BenchSupport::ReportGoal("file list lookup, ascending-key form / slot index, " + std::to_string(entries) +
                                 " entries",
                             times.Ratio, BenchSupport::Compare::AtMost, 2.0, "x", detail);
}

void ReportMemoryGoal(const ListFixture& fixture, int entries)
{
    std::unique_ptr<LoadUtils::FileListInfo> list;
    double onThread = 0, before = 0;
    // A thread of its own, as the start sequence loads the list on a worker: whatever the load
    // keeps on that thread after it returns is counted, measured before the thread ends.
    std::thread loader(
        [&]
        {
            before = BytesInUse();
            list = LoadUtils::LoadFileListFromBytes(fixture.File);
            onThread = BytesInUse() - before;
        });
    loader.join();
    const double listAlone = BytesInUse() - before;
    char detail[200];
    std::snprintf(
        detail, sizeof detail,
        "(in use after the load on its thread; the list alone, after the thread ended: %.1f B/entry)",
        listAlone / entries);
    BenchSupport::ReportGoal("file list memory per entry, " + std::to_string(entries) + " entries",
                             onThread / entries, BenchSupport::Compare::AtMost, 64, " B", detail);
}

void ReportTextGoals(int rounds)
{
    const auto paths = Paths();
    constexpr int kPasses = 200;
    const auto lower = [&]
    {
        for (int pass = 0; pass < kPasses; ++pass)
            for (const std::string& path : paths)
                benchmark::DoNotOptimize(StringUtils::ToLowerEx(path));
    };
    const auto plainLower = [&]
    {
        for (int pass = 0; pass < kPasses; ++pass)
            for (const std::string& path : paths)
            {
                std::string out(path.size(), '\0');
                for (std::size_t k = 0; k < path.size(); ++k)
                {
                    const char c = path[k];
                    out[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
                }
                benchmark::DoNotOptimize(out);
            }
    };
    BenchSupport::ReportGoal("ToLowerEx / plain ASCII lower-casing loop",
                             BenchSupport::MeasureAlternating(rounds, lower, plainLower).Ratio,
                             BenchSupport::Compare::AtMost, 2.0);

    const auto hash = [&]
    {
        for (int pass = 0; pass < kPasses; ++pass)
            for (const std::string& path : paths)
                benchmark::DoNotOptimize(StringHash::Compute(path));
    };
    const auto byteLoop = [&]
    {
        for (int pass = 0; pass < kPasses; ++pass)
            for (const std::string& path : paths)
            {
                std::uint32_t h = 5381;
                for (const char c : path)
                    h = (h * 33) ^ static_cast<unsigned char>(c);
                benchmark::DoNotOptimize(h);
            }
    };
    std::printf("ratio StringHash / plain byte loop: %.3fx (for information)\n",
                BenchSupport::MeasureAlternating(rounds, hash, byteLoop).Ratio);
}
} // namespace

int main(int argc, char** argv)
{
    // With a filter only the chosen cases run, for profiling one of them; the goals need all.
    bool filtered = false;
    for (int i = 1; i < argc; ++i)
        filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (filtered)
        return 0;

    const int rounds = Quick() ? 5 : 15;
    std::printf("\n%d alternating rounds per goal, medians\n", rounds);
    // Lists of three sizes (two in a quick run), fewer rounds of loads for the largest.
    for (const int entries :
         Quick() ? std::vector<int>{10000, kEntries} : std::vector<int>{10000, kEntries, 1000000})
    {
        const std::unique_ptr<ListFixture> own =
            entries == kEntries ? nullptr : std::make_unique<ListFixture>(entries);
        const ListFixture& fixture = own ? *own : List();
        ReportMemoryGoal(fixture, entries);
        ReportLoadGoal(entries == 1000000 ? std::max(3, rounds / 3) : rounds, fixture, entries);
        ReportLookupGoal(rounds, fixture, entries);
    }
    ReportTextGoals(rounds);
    return 0;
}
