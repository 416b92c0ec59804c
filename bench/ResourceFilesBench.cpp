// The resource-file primitives against their physical limit or the bare library call they
// stand on, in the same run, each goal printed as a GOAL line from medians of repetitions.
// The encoded-file decode is measured on its own (after the Google Benchmark cases) at 1, 4,
// 16, 32, 64 and 256 MiB and at compression ratios of about 3:1 and 10:1, cold and warm,
// against a bare libdeflate inflate of the same body, the two measured in turn; its peak
// memory is measured too. APPBRIDGE_BENCH_QUICK=1 measures fewer sizes with fewer rounds.
#include "BenchSupport.h"
#include "appbridge/Platform/Codec/Inflate.h"
#include "appbridge/Utils/CRCUtils.h"
#include "appbridge/Utils/CompressionUtils.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <malloc.h>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

namespace
{
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Text-like words, each followed by a random byte with a chance of one in `noiseOneIn`.
Platform::Bytes Words(std::size_t size, unsigned seed, unsigned noiseOneIn)
{
    static const char* const kWords[] = {"asset",
                                         "bundle",
                                         "ronx",
                                         "file",
                                         "list",
                                         "hot",
                                         "code",
                                         "scene",
                                         "\n",
                                         " ",
                                         "System.Collections.Generic",
                                         "m_AppTemplate",
                                         "0123456789"};
    // The fixed seed gives the same bytes on every run, so two benchmarks that pass the same size
    // and seed work on identical input.
    std::mt19937 random(seed);
    Platform::Bytes data;
    data.reserve(size);
    while (data.size() < size)
    {
        // 13 is the number of entries in kWords; the two must change together, or words are left
        // out or the index runs past the table.
        const std::string_view word = kWords[random() % 13];
        data.insert(data.end(), word.begin(), word.end());
        // With noiseOneIn at 1 the remainder is always 0, so a random byte follows each word. The
        // value must not be 0, since that would divide by zero.
        if (random() % noiseOneIn == 0)
        {
            data.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    // The last word or noise byte can run past the requested size, so the surplus is cut off.
    data.resize(size);
    return data;
}

// Text-like content with some noise, like the stores' lists and modules.
Platform::Bytes Sample(std::size_t size, unsigned seed = 1)
{
    return Words(size, seed, 5);
}

// Compresses in one call and returns a raw deflate stream. The negative window bits (-15) select a
// 32 KiB window with no zlib header or checksum trailer around the data.
Platform::Bytes ZlibRaw(Platform::ByteView data, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size for these settings, so the single Z_FINISH call below
    // has room to complete. It has to come after deflateInit2, which sets up the state it reads.
    Platform::Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
    // zlib counts available bytes in an unsigned int, so this one-call form needs inputs below 4
    // GiB. The benchmark passes 1 MiB.
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// ---- XOR scrambler against memcpy ------------------------------------------------------------

void BM_XorD(benchmark::State& state)
{
    const EncryptionUtils::XOR scrambler(12345);
    Platform::Bytes buffer = Sample(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        // D works in place, so no copy is timed, and each iteration starts from the bytes the
        // previous one left behind.
        scrambler.D(buffer);
        benchmark::DoNotOptimize(buffer.data());
        // Makes the compiler treat the written buffer as observed, so it cannot drop or merge the
        // writes of successive iterations.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The argument becomes part of the benchmark's name, as in BM_XorD/1048576 and BM_XorD/67108864.
// The table in main uses those names, so a changed size has to be changed there too.
BENCHMARK(BM_XorD)->Arg(kMiB)->Arg(64 * kMiB);

// Sets the bar for the scrambler: moving the same number of bytes through memory with no work done
// on them.
void BM_Memcpy(benchmark::State& state)
{
    const Platform::Bytes source = Sample(static_cast<std::size_t>(state.range(0)));
    Platform::Bytes target(source.size());
    for (auto _ : state)
    {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(kMiB)->Arg(64 * kMiB);

// ---- CRC-32 ------------------------------------------------------------------------------------

void BM_GetCRC32(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(CRCUtils::GetCRC32(data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_GetCRC32);

void BM_LibdeflateCrc32(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(libdeflate_crc32(0, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_LibdeflateCrc32);

// The classic table-driven CRC-32, one lookup per byte. Each step needs the register from the step
// before, so the bytes cannot be handled in parallel; this is the slow baseline for GetCRC32.
void BM_TableCrc32(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB);
    for (auto _ : state)
    {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::uint8_t b : data)
        {
            // The low byte of the register, mixed with the input byte, picks the table entry. For
            // a first byte of 0x61 the index is 0xFF ^ 0x61 = 0x9E, and that entry is XORed with
            // 0x00FFFFFF.
            reg = CRCUtils::sCrcTable[(reg ^ b) & 0xFFu] ^ (reg >> 8);
        }
        benchmark::DoNotOptimize(reg ^ 0xFFFFFFFFu);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_TableCrc32);

// ---- Compression against zlib level 6 ----------------------------------------------------------

void BM_ZipCompressData(benchmark::State& state)
{
    // Size and seed match those in BM_ZlibLevel6, so the ratio and out_bytes counters of the two
    // can be compared directly, not only their times.
    const Platform::Bytes data = Sample(kMiB, 3);
    std::size_t size = 0;
    for (auto _ : state)
    {
        const Platform::Bytes out = CompressionUtils::ZipCompressData(data);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    // Input size over output size, so a higher number means better compression. The size comes
    // from the last iteration of the loop.
    state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(size);
    state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ZipCompressData);

void BM_ZlibLevel6(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB, 3);
    std::size_t size = 0;
    for (auto _ : state)
    {
        const Platform::Bytes out = ZlibRaw(data, 6);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(size);
    state.counters["out_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_ZlibLevel6);

// ---- AES-128-CBC against a bare EVP loop ---------------------------------------------------------

const Platform::Bytes kAesKey(16, 0x2B);
// AES-128 takes a 16-byte key and CBC a 16-byte IV. The project's functions and the EVP loops
// share these two, so both sides do the same cipher work.
const Platform::Bytes kAesIv(16, 0x7E);

void BM_AESEncryptData(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB, 5);
    for (auto _ : state)
    {
        const Platform::Bytes out = EncryptionUtils::AESEncryptData(data, kAesKey, kAesIv);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AESEncryptData);

void BM_EvpAes128CbcEncrypt(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB, 5);
    for (auto _ : state)
    {
        // The context is created and freed inside the loop, so the baseline carries the set-up
        // cost of a complete call and not just the bulk encryption.
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kAesKey.data(), kAesIv.data());
        // Padding adds 1 to 16 bytes. The 1 MiB input is already a multiple of 16, so a whole
        // extra block is written: 1048576 bytes become 1048592.
        Platform::Bytes out(data.size() + 16);
        int n = 0, last = 0;
        EVP_EncryptUpdate(context, out.data(), &n, data.data(), static_cast<int>(data.size()));
        // Writes the padded last block straight after the n bytes already produced; the true
        // length is n + last.
        EVP_EncryptFinal_ex(context, out.data() + n, &last);
        out.resize(static_cast<std::size_t>(n + last));
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_EvpAes128CbcEncrypt);

void BM_AESDecryptData(benchmark::State& state)
{
    // Encrypted once before the loop, so only decryption is timed. The EVP decrypt benchmark
    // builds its input the same way.
    const Platform::Bytes cipher = EncryptionUtils::AESEncryptData(Sample(kMiB, 5), kAesKey, kAesIv);
    for (auto _ : state)
    {
        const Platform::Bytes out = EncryptionUtils::AESDecryptData(cipher, kAesKey, kAesIv);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_AESDecryptData);

void BM_EvpAes128CbcDecrypt(benchmark::State& state)
{
    const Platform::Bytes cipher = EncryptionUtils::AESEncryptData(Sample(kMiB, 5), kAesKey, kAesIv);
    for (auto _ : state)
    {
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kAesKey.data(), kAesIv.data());
        Platform::Bytes out(cipher.size() + 16);
        int n = 0, last = 0;
        EVP_DecryptUpdate(context, out.data(), &n, cipher.data(), static_cast<int>(cipher.size()));
        // Checks and strips the padding, so last is less than a full block here, and the resize
        // below cuts the buffer back to the plain text.
        EVP_DecryptFinal_ex(context, out.data() + n, &last);
        out.resize(static_cast<std::size_t>(n + last));
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_EvpAes128CbcDecrypt);

// ---- Encoded-file decoding against a bare libdeflate inflate ---------------------------------

// Text-like content whose zlib level-6 stream is about `ratio`:1 (3 or 10).
Platform::Bytes RatioSample(std::size_t size, int ratio)
{
    // Only two kinds of content exist: 3 or less gives the noisy words, and any larger ratio gives
    // the repetitive lines.
    if (ratio <= 3)
    {
        return Words(size, 10, 1); // a random byte after every word
    }
    // Lines from a small vocabulary with a few random bytes between them: long matches.
    static const char* const kLines[] = {
        "asset bundle ronx file list hot code scene\n", "System.Collections.Generic.List m_AppTemplate\n",
        "0123456789 resources/ui/main_panel.prefab\n", "filelist.json HotDllList AOTMetaAssemblyNames\n"};
    std::mt19937 random(10);
    Platform::Bytes data;
    data.reserve(size);
    while (data.size() < size)
    {
        // 4 is the number of entries in kLines. Each line repeats after a short distance, so
        // deflate can replace most of it with one back-reference.
        const std::string_view line = kLines[random() % 4];
        data.insert(data.end(), line.begin(), line.end());
        // The initialiser runs once, so each line is followed by 0 to 5 random bytes, 2.5 on
        // average. More noise here lowers the compression ratio.
        for (unsigned noise = random() % 6; noise > 0; --noise)
        {
            data.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    data.resize(size);
    return data;
}

// One payload in the two forms the decoders need. Both bodies have the same length, and file is
// longer than deflated by its 10-byte header. The sample is built before timing starts and is only
// read afterwards.
struct EncodedFile
{
    std::size_t payloadSize = 0;
    Platform::Bytes deflated; // the body before scrambling, for the peers
    Platform::Bytes file;     // header + scrambled body
};

EncodedFile MakeEncodedFile(std::size_t size, int ratio)
{
    const Platform::Bytes payload = RatioSample(size, ratio);
    EncodedFile sample;
    sample.payloadSize = payload.size();
    sample.deflated = CompressionUtils::ZipCompressData(payload);
    // Header and scrambled body as EncodeFileContents writes them, without compressing twice.
    sample.file = {0x72, 0x6F, 0x6E, 0x78, 0, 0, 0, 0, 101, 0};
    // D changes its argument in place, so it works on a copy; deflated must stay unscrambled for
    // the peer decoders.
    Platform::Bytes body = sample.deflated;
    // Uses the shared FileUtils::m_E, which is why RunDecodeGoals calls FileUtils::Initialize()
    // before it builds the first sample.
    FileUtils::m_E->D(body);
    sample.file.insert(sample.file.end(), body.begin(), body.end());
    return sample;
}

// The project side of the comparison: a complete decode from header to payload. A missing result
// or a wrong length ends the program, so a failed decode cannot be reported as a fast one.
std::size_t DecodeFile(const EncodedFile& sample)
{
    std::int32_t version = MathUtils::MakeInt32(101, 101);
    const Platform::OptionalBytes payload = FileUtils::ReadDecodeFileBytes(sample.file, version);
    if (!payload || payload->size() != sample.payloadSize)
    {
        std::fprintf(stderr, "ReadDecodeFileBytes failed\n");
        std::exit(1);
    }
    return payload->size();
}

// The peer: the unscrambled body, the payload size known in advance, one libdeflate call.
std::size_t LibdeflateInflate(const EncodedFile& sample)
{
    // Each thread creates its own decompressor on first use and then keeps it. Warm rounds reuse
    // it, while a cold round runs on a new thread and so pays for the allocation inside the timed
    // call.
    static thread_local const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)>
        decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    // The output buffer is allocated inside the timed call because ReadDecodeFileBytes also has to
    // produce its own output.
    Platform::Bytes out(sample.payloadSize);
    std::size_t produced = 0;
    libdeflate_deflate_decompress(decompressor.get(), sample.deflated.data(), sample.deflated.size(),
                                  out.data(), out.size(), &produced);
    benchmark::DoNotOptimize(out.data());
    return produced;
}

// Options measured for the choice of decoder (informational lines).
std::size_t IsalInflate(const EncodedFile& sample)
{
    // The ISA-L state holds large internal buffers, so it goes on the heap and not on the stack.
    // It is built anew in each call, and that cost counts towards the time.
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    Platform::Bytes out(sample.payloadSize);
    state->next_in = const_cast<std::uint8_t*>(sample.deflated.data());
    // The counts are 32-bit. The largest payload measured is 256 MiB, or 268435456 bytes, which
    // fits.
    state->avail_in = static_cast<std::uint32_t>(sample.deflated.size());
    state->next_out = out.data();
    state->avail_out = static_cast<std::uint32_t>(out.size());
    isal_inflate(state.get());
    benchmark::DoNotOptimize(out.data());
    return state->total_out;
}

// The project's own decoder alone on the unscrambled body, the size known as for the peer.
std::size_t OwnInflate(const EncodedFile& sample)
{
    Platform::Bytes out;
    Platform::Inflate::DecodeRaw(sample.deflated, out, sample.payloadSize);
    benchmark::DoNotOptimize(out.data());
    return out.size();
}

std::size_t ZlibInflate(const EncodedFile& sample)
{
    z_stream stream{};
    // -15 again selects raw deflate, matching a body that has no zlib header or trailer.
    inflateInit2(&stream, -15);
    Platform::Bytes out(sample.payloadSize);
    stream.next_in = const_cast<Bytef*>(sample.deflated.data());
    stream.avail_in = static_cast<uInt>(sample.deflated.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // The buffer has room for the whole payload, so one call with Z_FINISH decodes everything.
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    benchmark::DoNotOptimize(out.data());
    return stream.total_out;
}

// Evicts the caches: every round of a cold measurement starts after this, on a new thread.
void EvictCaches()
{
    static Platform::Bytes buffer(std::size_t{64} << 20);
    // One write per 64 bytes touches each cache line of that size: 1048576 writes over 64 MiB.
    // Writing, and not just reading, also makes the lines dirty. The buffer is static, so it is
    // allocated only once.
    for (std::size_t i = 0; i < buffer.size(); i += 64)
    {
        buffer[i] = static_cast<std::uint8_t>(buffer[i] + 1);
    }
    benchmark::ClobberMemory();
}

// Returns the seconds one call of work takes. Warm calls run on the calling thread and keep its
// thread-local state; cold calls start with evicted caches on a new thread.
double TimeOnce(bool cold, const std::function<std::size_t()>& work)
{
    using Clock = std::chrono::steady_clock;
    if (!cold)
    {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(work());
        return std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Runs before the clock starts, so the cost of evicting is not part of the result.
    EvictCaches();
    double seconds = 0;
    std::thread(
        [&]
        {
            // The clock is read inside the new thread, which leaves thread creation and join out
            // of the time. The join also makes it valid to read seconds afterwards.
            const auto start = Clock::now();
            benchmark::DoNotOptimize(work());
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        })
        .join();
    return seconds;
}

// Median over rounds of peer time / project time (the speed ratio), the two run in turn.
double SpeedRatio(int rounds, bool cold, const std::function<std::size_t()>& project,
                  const std::function<std::size_t()>& peer)
{
    std::vector<double> ratios;
    if (!cold)
    {
        project(); // warm: the same call has just run on this thread
        peer();
    }
    // Each round times both sides back to back and keeps only their ratio, so a slow change in
    // machine speed affects both alike. Callers pass odd round counts, so the median has a middle
    // value.
    for (int round = 0; round < rounds; ++round)
    {
        const double a = TimeOnce(cold, project);
        const double b = TimeOnce(cold, peer);
        // Above 1 means the project is faster. If the project takes 10 ms and the peer 9 ms, the
        // ratio is 0.9, which meets the 0.85 goal.
        ratios.push_back(b / a);
    }
    return BenchSupport::Median(ratios);
}

// Resident memory of the process now and at its peak since the last ResetPeak(), in bytes.
std::size_t StatusField(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        // True only when the line begins with field, so the name must be passed with its colon, as
        // in "VmRSS:".
        if (line.rfind(field, 0) == 0)
        {
            // strtoull skips the blanks after the name and stops at the unit. The kernel reports
            // kB, so a line with 2048 gives 2048 * 1024 = 2097152 bytes.
            return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10) * 1024;
        }
    }
    // Reached when the file could not be opened or has no such line.
    return 0;
}

void ResetPeak()
{
    // On Linux, writing 5 here sets the peak (VmHWM) back to the current resident size. The
    // temporary stream closes at the end of the statement, so the write has happened before the
    // function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a call adds to the resident memory at its peak beyond the bytes it returns.
double PeakBeyondOutputMiB(const EncodedFile& sample, const std::function<std::size_t()>& work)
{
    malloc_trim(0); // freed heap memory still resident would hide what the call allocates
    ResetPeak();
    // Read after the trim and the reset, so that the baseline and the peak start from the same
    // level.
    const std::size_t before = StatusField("VmRSS:");
    work();
    const std::size_t peak = StatusField("VmHWM:");
    // Worked in double because the result can be negative, where unsigned subtraction would wrap.
    // With 100 MiB before, a peak of 165 MiB and a 64 MiB payload, 1 MiB remains.
    const double beyond =
        static_cast<double>(peak) - static_cast<double>(before) - static_cast<double>(sample.payloadSize);
    return beyond / static_cast<double>(kMiB);
}

// For each ratio and size it builds one sample, reports cold and warm speed, then peak memory, and
// finally prints the other decoders for information. The sample lives inside the loop body, so
// only one is held at a time.
void RunDecodeGoals(bool quick)
{
    FileUtils::Initialize();
    const std::vector<std::size_t> sizes =
        quick ? std::vector<std::size_t>{1, 16, 32, 64} : std::vector<std::size_t>{1, 4, 16, 32, 64, 256};
    for (const int ratio : {3, 10})
    {
        for (const std::size_t mebibytes : sizes)
        {
            const EncodedFile sample = MakeEncodedFile(mebibytes * kMiB, ratio);
            // Short calls vary more from round to round, so small sizes get more rounds; large
            // ones get fewer to limit the run time.
            const int rounds = quick ? 3
                                     : (mebibytes <= 1    ? 31
                                        : mebibytes <= 4  ? 15
                                        : mebibytes <= 64 ? 7
                                                          : 5);
            // Shows the ratio actually reached, cut to four characters: 3.056789 becomes 3.05 and
            // 10.123456 becomes 10.1. The name below uses the nominal ratio, so it stays the same
            // if the compressor's output changes.
            const std::string label = std::to_string(mebibytes) + " MiB at " +
                                      std::to_string(static_cast<double>(sample.payloadSize) /
                                                     static_cast<double>(sample.deflated.size()))
                                          .substr(0, 4) +
                                      ":1";
            const std::string name = std::to_string(mebibytes) + "MiB_" + std::to_string(ratio) + "to1";
            auto project = [&] { return DecodeFile(sample); };
            auto peer = [&] { return LibdeflateInflate(sample); };
            for (const bool cold : {true, false})
            {
                const double ratioMedian = SpeedRatio(rounds, cold, project, peer);
                BenchSupport::ReportGoal("ReadDecodeFileBytes speed vs bare libdeflate inflate, " + name +
                                             (cold ? "_cold" : "_warm"),
                                         ratioMedian, BenchSupport::Compare::AtLeast, 0.85, "x",
                                         "(" + label + ", median of " + std::to_string(rounds) +
                                             " alternating rounds, peer time / project time)");
            }
            // The body is read through the scrambler's key, never copied: what the call holds
            // beyond its output is a small constant.
            const double peak = PeakBeyondOutputMiB(sample, project);
            const double body = static_cast<double>(sample.deflated.size()) / static_cast<double>(kMiB);
            // The limit is the same 1 MiB for all sizes. A decode that made a full copy of the
            // body would exceed it once the body is larger than that; the note prints the body
            // size for comparison.
            BenchSupport::ReportGoal("ReadDecodeFileBytes peak memory beyond output, " + name, peak,
                                     BenchSupport::Compare::AtMost, 1.0, " MiB",
                                     "(" + label + "; body " + std::to_string(body).substr(0, 6) + " MiB)");
            // The decoders weighed for this path, warm, against the same peer.
            const double isal = SpeedRatio(
                rounds, false, [&] { return IsalInflate(sample); }, peer);
            const double zlib = SpeedRatio(
                rounds, false, [&] { return ZlibInflate(sample); }, peer);
            // Decodes the unscrambled body directly, so the gap between this and the full
            // ReadDecodeFileBytes ratio shows what the header, the scrambler and the rest of the
            // call cost.
            const double own = SpeedRatio(
                rounds, false, [&] { return OwnInflate(sample); }, peer);
            std::printf("ratio decoder options, %s: ISA-L inflate %.3fx, zlib inflate %.3fx, the project's "
                        "inflate alone %.3fx of libdeflate speed\n",
                        label.c_str(), isal, zlib, own);
            // Pushes the line out at once, so results appear during a long run even when the
            // output goes to a pipe or a file.
            std::fflush(stdout);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    const char* quick = std::getenv("APPBRIDGE_BENCH_QUICK");
    // Rows with a number set a limit on the time ratio; 1.0 / 0.9 is about 1.11, which means at
    // least 90% of the EVP speed. The two rows without one only compare.
    BenchSupport::RunWithRatios(
        argc, argv,
        {
            {"BM_XorD/1048576", "BM_Memcpy/1048576", "XOR scrambler time vs memcpy, 1 MiB", 2.0},
            {"BM_XorD/67108864", "BM_Memcpy/67108864", "XOR scrambler time vs memcpy, 64 MiB", 2.0},
            {"BM_GetCRC32", "BM_LibdeflateCrc32", "GetCRC32 time vs libdeflate crc32", 1.25},
            {"BM_GetCRC32", "BM_TableCrc32", "vs one table lookup per byte"},
            {"BM_ZipCompressData", "BM_ZlibLevel6", "vs zlib level 6"},
            {"BM_AESEncryptData", "BM_EvpAes128CbcEncrypt", "AESEncryptData time vs bare EVP", 1.0 / 0.9},
            {"BM_AESDecryptData", "BM_EvpAes128CbcDecrypt", "AESDecryptData time vs bare EVP", 1.0 / 0.9},
        });
    // Runs after the registered benchmarks. The null check must come first, because a std::string
    // cannot be built from a null pointer; values other than 1 select the full run.
    RunDecodeGoals(quick != nullptr && std::string(quick) == "1");
    return 0;
}
