// Writes and reads 100,000 records shaped like file-list entries (a 32-bit key, a 7-bit size,
// a 16-byte digest array, an array of 0 to 3 paths) through DataStreamWriter/DataStreamReader
// over a memory stream, and the same records through cereal's binary archive over a string
// stream, in the same run. Prints the read and write time ratios (ours / cereal).
#include "DataStream/DataStreamReader.h"
#include "DataStream/DataStreamWriter.h"
#include "DataStream/IData.h"

#include "Platform/IO/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>

using DataStream::Core::DataStreamReader;
using DataStream::Core::DataStreamWriter;
using DataStream::Core::IDataStream;

namespace
{
constexpr int kRecords = 100000;

struct Entry : DataStream::Core::IData
{
    std::uint32_t key = 0;
    std::int32_t size = 0;
    Platform::OptionalVector<std::uint8_t> digest;
    Platform::OptionalVector<Platform::OptionalString> paths;

    void Serialize(IDataStream& ds) override
    {
        ds.SerializeUInt32(key);
        ds.Serialize7BitEncodedInt(size);
        ds.SerializeElementArray(digest);
        ds.SerializeUtf8StringArray(paths);
    }
    Platform::JsonValue ToJson(Platform::JsonValue node) override { return node; }
    void FromJson(const Platform::JsonValue&) override {}
};

struct CerealEntry
{
    std::uint32_t key = 0;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> digest;
    std::vector<std::string> paths;

    template <class Archive> void serialize(Archive& archive) { archive(key, size, digest, paths); }
};

struct Data
{
    std::vector<Entry> entries;
    std::vector<CerealEntry> cerealEntries;
    Platform::Bytes ours;
    std::string theirs;
};

const Data& TheData()
{
    static const Data data = [] {
        Data d;
        std::mt19937 random(20261223);
        const char* folders[] = {"assets/ui/", "assets/characters/heroes/", "assets/audio/", "scenes/"};
        for (int i = 0; i < kRecords; ++i)
        {
            Entry e;
            CerealEntry c;
            e.key = c.key = random();
            e.size = static_cast<std::int32_t>(random() % 5000000);
            c.size = static_cast<std::uint32_t>(e.size);
            e.digest.emplace(16);
            for (auto& b : *e.digest)
                b = static_cast<std::uint8_t>(random());
            c.digest = *e.digest;
            const int pathCount = static_cast<int>(random() % 4);
            if (pathCount > 0)
                e.paths.emplace();
            for (int p = 0; p < pathCount; ++p)
            {
                std::string path = std::string(folders[random() % 4]) + "item_" + std::to_string(random() % 100000) +
                                   (p % 2 ? ".prefab" : ".png");
                e.paths->push_back(path);
                c.paths.push_back(path);
            }
            d.entries.push_back(std::move(e));
            d.cerealEntries.push_back(std::move(c));
        }
        Platform::MemoryStream stream;
        DataStreamWriter writer(stream);
        for (Entry& e : d.entries)
            e.Serialize(writer);
        d.ours = stream.TakeBytes();
        std::ostringstream out;
        {
            cereal::BinaryOutputArchive archive(out);
            for (CerealEntry& c : d.cerealEntries)
                archive(c);
        }
        d.theirs = out.str();
        return d;
    }();
    return data;
}

void DataStreamWrite(benchmark::State& state)
{
    Data& data = const_cast<Data&>(TheData());
    for (auto _ : state)
    {
        Platform::MemoryStream stream;
        DataStreamWriter writer(stream);
        for (Entry& e : data.entries)
            e.Serialize(writer);
        benchmark::DoNotOptimize(stream.View().data());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void CerealWrite(benchmark::State& state)
{
    Data& data = const_cast<Data&>(TheData());
    for (auto _ : state)
    {
        std::ostringstream out;
        {
            cereal::BinaryOutputArchive archive(out);
            for (CerealEntry& c : data.cerealEntries)
                archive(c);
        }
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

/// Reads all records into new objects (and drops them), as a loader decoding a file list would.
void ReadOurs(Platform::MemoryStream& stream)
{
    stream.SetPosition(0);
    DataStreamReader reader(stream);
    std::vector<Entry> entries(kRecords);
    for (Entry& e : entries)
        e.Serialize(reader);
    benchmark::DoNotOptimize(entries.data());
}

void ReadTheirs(std::istringstream& in)
{
    in.clear();
    in.seekg(0);
    cereal::BinaryInputArchive archive(in);
    std::vector<CerealEntry> entries(kRecords);
    for (CerealEntry& c : entries)
        archive(c);
    benchmark::DoNotOptimize(entries.data());
}

void DataStreamRead(benchmark::State& state)
{
    Platform::MemoryStream stream(Platform::ByteView(TheData().ours), false);
    for (auto _ : state)
        ReadOurs(stream);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void CerealRead(benchmark::State& state)
{
    std::istringstream in(TheData().theirs);
    for (auto _ : state)
        ReadTheirs(in);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

/// The read ratio from alternating rounds (ours, then cereal, then ours...), so that a change
/// of machine load during the run weighs on both sides alike: the median of per-round ratios.
double PairedReadRatio(int rounds)
{
    Platform::MemoryStream stream(Platform::ByteView(TheData().ours), false);
    std::istringstream in(TheData().theirs);
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round)
    {
        const auto t0 = std::chrono::steady_clock::now();
        ReadOurs(stream);
        const auto t1 = std::chrono::steady_clock::now();
        ReadTheirs(in);
        const auto t2 = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                         std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

BENCHMARK(DataStreamWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(CerealWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(DataStreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(CerealRead)->Unit(benchmark::kMillisecond);

/// Remembers the time of each run so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the median stands for the benchmark; a single run stands for itself.
        for (const Run& run : runs)
        {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TheData(); // build the inputs outside the timings
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* theirs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(theirs);
        return a == reporter.times.end() || b == reporter.times.end() || b->second == 0 ? -1.0 : a->second / b->second;
    };
    std::printf("bytes: DataStream %zu, cereal %zu\n", TheData().ours.size(), TheData().theirs.size());
    std::printf("read ratio (DataStreamReader / cereal BinaryInputArchive): %.3f (goal <= 1.0)\n",
                ratio("DataStreamRead", "CerealRead"));
    std::printf("read ratio, median of 41 alternating rounds: %.3f (goal <= 1.0)\n", PairedReadRatio(41));
    std::printf("write ratio (DataStreamWriter / cereal BinaryOutputArchive): %.3f\n",
                ratio("DataStreamWrite", "CerealWrite"));
    benchmark::Shutdown();
    return 0;
}
