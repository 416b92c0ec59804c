// Writes and reads records shaped like file-list entries (a 32-bit key, a 7-bit size, a 16-byte
// digest array, an array of 0 to 3 paths) through DataStreamWriter/DataStreamReader over a
// memory stream, and the same records through cereal's binary archive over a string stream,
// in the same run. The goals (read at most 0.9x and write at most 0.8x of cereal's time) are
// measured at two sample sizes, each from the medians of alternating rounds of both sides;
// the Google Benchmark cases show the 100,000-record figures of each side on their own.
#include "BenchSupport.h"
#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/DataStream/IData.h"
#include "appbridge/Platform/IO/MemoryStream.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>

using DataStream::Core::DataStreamReader;
using DataStream::Core::DataStreamWriter;
using DataStream::Core::IDataStream;

namespace
{
constexpr int kRecords = 100000; // the largest sample; the data of a smaller one is its first part

struct Entry final : DataStream::Core::IData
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
    static const Data data = []
    {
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
                std::string path = std::string(folders[random() % 4]) + "item_" +
                                   std::to_string(random() % 100000) + (p % 2 ? ".prefab" : ".png");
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

/// Writes the first `count` records, as a packer saving a file list would.
void WriteOurs(std::size_t count)
{
    Data& data = const_cast<Data&>(TheData());
    Platform::MemoryStream stream;
    DataStreamWriter writer(stream);
    for (std::size_t i = 0; i < count; ++i)
        data.entries[i].Serialize(writer);
    benchmark::DoNotOptimize(stream.View().data());
}

void WriteTheirs(std::size_t count)
{
    Data& data = const_cast<Data&>(TheData());
    std::ostringstream out;
    {
        cereal::BinaryOutputArchive archive(out);
        for (std::size_t i = 0; i < count; ++i)
            archive(data.cerealEntries[i]);
    }
    benchmark::DoNotOptimize(out.tellp());
}

/// Reads `count` records into new objects (and drops them), as a loader decoding a file list would.
void ReadOurs(Platform::MemoryStream& stream, std::size_t count)
{
    stream.SetPosition(0);
    DataStreamReader reader(stream);
    std::vector<Entry> entries(count);
    for (Entry& e : entries)
        e.Serialize(reader);
    benchmark::DoNotOptimize(entries.data());
}

void ReadTheirs(std::istringstream& in, std::size_t count)
{
    in.clear();
    in.seekg(0);
    cereal::BinaryInputArchive archive(in);
    std::vector<CerealEntry> entries(count);
    for (CerealEntry& c : entries)
        archive(c);
    benchmark::DoNotOptimize(entries.data());
}

void DataStreamWrite(benchmark::State& state)
{
    for (auto _ : state)
        WriteOurs(kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void CerealWrite(benchmark::State& state)
{
    for (auto _ : state)
        WriteTheirs(kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void DataStreamRead(benchmark::State& state)
{
    Platform::MemoryStream stream(Platform::ByteView(TheData().ours), false);
    for (auto _ : state)
        ReadOurs(stream, kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void CerealRead(benchmark::State& state)
{
    std::istringstream in(TheData().theirs);
    for (auto _ : state)
        ReadTheirs(in, kRecords);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(DataStreamWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(CerealWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(DataStreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(CerealRead)->Unit(benchmark::kMillisecond);

/// The bytes of the first `count` records in each format.
struct Sample
{
    Sample(Platform::Bytes oursBytes, const std::string& theirsBytes)
        : ours(std::move(oursBytes), false), theirs(theirsBytes)
    {
    }
    Platform::MemoryStream ours;
    std::istringstream theirs;
};

std::unique_ptr<Sample> MakeSample(std::size_t count)
{
    Data& data = const_cast<Data&>(TheData());
    Platform::MemoryStream ours;
    {
        DataStreamWriter writer(ours);
        for (std::size_t i = 0; i < count; ++i)
            data.entries[i].Serialize(writer);
    }
    std::ostringstream theirs;
    {
        cereal::BinaryOutputArchive archive(theirs);
        for (std::size_t i = 0; i < count; ++i)
            archive(data.cerealEntries[i]);
    }
    return std::make_unique<Sample>(ours.TakeBytes(), theirs.str());
}

/// Read and write goals for the first `count` records: every round runs each side `repeat`
/// times (so that a round of a small sample still lasts milliseconds), ours first, then
/// cereal's; the ratio is the median of the per-round ratios.
void ReportGoals(std::size_t count, int rounds, int repeat)
{
    const std::unique_ptr<Sample> sample = MakeSample(count);
    const std::string size = std::to_string(count) + " records";
    const BenchSupport::PairedTimes read = BenchSupport::MeasureAlternating(
        rounds,
        [&]
        {
            for (int i = 0; i < repeat; ++i)
                ReadOurs(sample->ours, count);
        },
        [&]
        {
            for (int i = 0; i < repeat; ++i)
                ReadTheirs(sample->theirs, count);
        });
    const BenchSupport::PairedTimes write = BenchSupport::MeasureAlternating(
        rounds,
        [&]
        {
            for (int i = 0; i < repeat; ++i)
                WriteOurs(count);
        },
        [&]
        {
            for (int i = 0; i < repeat; ++i)
                WriteTheirs(count);
        });
    const auto detail = [&](const BenchSupport::PairedTimes& times)
    {
        char text[160];
        std::snprintf(text, sizeof text, "(median of %d alternating rounds: %.3f ms ours, %.3f ms cereal)",
                      rounds, times.ProjectSeconds * 1e3 / repeat, times.PeerSeconds * 1e3 / repeat);
        return std::string(text);
    };
    BenchSupport::ReportGoal("DataStream read vs cereal binary, " + size, read.Ratio,
                             BenchSupport::Compare::AtMost, 0.9, "x", detail(read));
    BenchSupport::ReportGoal("DataStream write vs cereal binary, " + size, write.Ratio,
                             BenchSupport::Compare::AtMost, 0.8, "x", detail(write));
}
} // namespace

int main(int argc, char** argv)
{
    TheData(); // build the inputs outside the timings
    std::printf("bytes of %d records: DataStream %zu, cereal %zu\n", kRecords, TheData().ours.size(),
                TheData().theirs.size());
    // Informational: each side's median over the repetitions of its own case.
    BenchSupport::RunWithRatios(argc, argv,
                                {{"DataStreamRead", "CerealRead", "read, separate runs"},
                                 {"DataStreamWrite", "CerealWrite", "write, separate runs"}});
    const bool quick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr;
    const int rounds = quick ? 11 : 41;
    ReportGoals(kRecords, rounds, 1);
    ReportGoals(2000, rounds, 50);
    return 0;
}
