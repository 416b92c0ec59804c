// The resource-file primitives against their physical limit or the bare library call they
// stand on, in the same run. After the runs a table prints each ratio (peer time / our time,
// so 1.0 is parity and higher is faster than the peer) with its goal.
#include "Utils/CRCUtils.h"
#include "Utils/CompressionUtils.h"
#include "Utils/EncryptionUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/MathUtils.h"


#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Text-like content with some noise: compresses about 3:1, like the stores' lists and modules.
Platform::Bytes Sample(std::size_t size, unsigned seed = 1)
{
    static const char* const kWords[] = {"asset", "bundle", "ronx", "file", "list", "hot", "code", "scene", "\n",
                                         " ", "System.Collections.Generic", "m_AppTemplate", "0123456789"};
    std::mt19937 random(seed);
    Platform::Bytes data;
    data.reserve(size);
    while (data.size() < size)
    {
        const std::string_view word = kWords[random() % 13];
        data.insert(data.end(), word.begin(), word.end());
        if (random() % 5 == 0)
        {
            data.push_back(static_cast<std::uint8_t>(random()));
        }
    }
    data.resize(size);
    return data;
}

Platform::Bytes ZlibRaw(Platform::ByteView data, int level)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Platform::Bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef*>(data.data());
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
        scrambler.D(buffer);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_XorD)->Arg(kMiB)->Arg(64 * kMiB);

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

void BM_TableCrc32(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB);
    for (auto _ : state)
    {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::uint8_t b : data)
        {
            reg = CRCUtils::sCrcTable[(reg ^ b) & 0xFFu] ^ (reg >> 8);
        }
        benchmark::DoNotOptimize(reg ^ 0xFFFFFFFFu);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMiB));
}
BENCHMARK(BM_TableCrc32);

// ---- Encoded-file decoding against a bare inflate ------------------------------------------------

struct EncodedSample
{
    Platform::Bytes payload;
    Platform::Bytes file;     // header + scrambled body
    Platform::Bytes deflated; // the body before scrambling

    EncodedSample()
    {
        FileUtils::Initialize();
        payload = Sample(kMiB, 7);
        deflated = CompressionUtils::ZipCompressData(payload);
        file = FileUtils::EncodeFileContents(101, payload);
    }
};

const EncodedSample& Encoded()
{
    static const EncodedSample sample;
    return sample;
}

void BM_ReadDecodeFileBytes(benchmark::State& state)
{
    const EncodedSample& sample = Encoded();
    for (auto _ : state)
    {
        std::int32_t version = MathUtils::MakeInt32(101, 101);
        Platform::OptionalBytes payload = FileUtils::ReadDecodeFileBytes(sample.file, version);
        benchmark::DoNotOptimize(payload->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.payload.size()));
}
BENCHMARK(BM_ReadDecodeFileBytes);

// The fastest possible decode: the unscrambled body, the payload size known in advance.
void BM_LibdeflateRawInflate(benchmark::State& state)
{
    const EncodedSample& sample = Encoded();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state)
    {
        Platform::Bytes out(sample.payload.size());
        std::size_t produced = 0;
        libdeflate_deflate_decompress(decompressor, sample.deflated.data(), sample.deflated.size(), out.data(),
                                      out.size(), &produced);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.payload.size()));
}
BENCHMARK(BM_LibdeflateRawInflate);

// zlib's streaming inflate of the same body: what the container would cost without libdeflate.
void BM_ZlibRawInflate(benchmark::State& state)
{
    const EncodedSample& sample = Encoded();
    for (auto _ : state)
    {
        z_stream stream{};
        inflateInit2(&stream, -15);
        Platform::Bytes out(sample.payload.size());
        stream.next_in = const_cast<Bytef*>(sample.deflated.data());
        stream.avail_in = static_cast<uInt>(sample.deflated.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.payload.size()));
}
BENCHMARK(BM_ZlibRawInflate);

// ---- Compression against zlib level 6 ----------------------------------------------------------

void BM_ZipCompressData(benchmark::State& state)
{
    const Platform::Bytes data = Sample(kMiB, 3);
    std::size_t size = 0;
    for (auto _ : state)
    {
        const Platform::Bytes out = CompressionUtils::ZipCompressData(data);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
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
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, kAesKey.data(), kAesIv.data());
        Platform::Bytes out(data.size() + 16);
        int n = 0, last = 0;
        EVP_EncryptUpdate(context, out.data(), &n, data.data(), static_cast<int>(data.size()));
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
        EVP_DecryptFinal_ex(context, out.data() + n, &last);
        out.resize(static_cast<std::size_t>(n + last));
        EVP_CIPHER_CTX_free(context);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_EvpAes128CbcDecrypt);

// ---- Ratio table -----------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
            {
                m_Times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void PrintRatios() const
    {
        struct Pair
        {
            const char* ours;
            const char* peer;
            const char* goal;
            double minimum; // 0: reported only
        };
        static const Pair kPairs[] = {
            {"BM_XorD/1048576", "BM_Memcpy/1048576", ">= 0.5x memcpy", 0.5},
            {"BM_XorD/67108864", "BM_Memcpy/67108864", ">= 0.5x memcpy", 0.5},
            {"BM_GetCRC32", "BM_LibdeflateCrc32", ">= 0.8x libdeflate crc32", 0.8},
            {"BM_GetCRC32", "BM_TableCrc32", "report (vs one lookup per byte)", 0},
            {"BM_ReadDecodeFileBytes", "BM_LibdeflateRawInflate", ">= 0.85x bare raw inflate", 0.85},
            {"BM_ReadDecodeFileBytes", "BM_ZlibRawInflate", "report (vs zlib inflate alone)", 0},
            {"BM_ZipCompressData", "BM_ZlibLevel6", "report (vs zlib level 6)", 0},
            {"BM_AESEncryptData", "BM_EvpAes128CbcEncrypt", ">= 0.9x bare EVP", 0.9},
            {"BM_AESDecryptData", "BM_EvpAes128CbcDecrypt", ">= 0.9x bare EVP", 0.9},
        };
        std::printf("\n%-26s %-26s %8s  %s\n", "ours", "peer", "ratio", "goal");
        for (const Pair& pair : kPairs)
        {
            const auto ours = m_Times.find(pair.ours);
            const auto peer = m_Times.find(pair.peer);
            if (ours == m_Times.end() || peer == m_Times.end() || ours->second <= 0)
            {
                continue;
            }
            const double ratio = peer->second / ours->second;
            const char* verdict = pair.minimum == 0 ? "" : (ratio >= pair.minimum ? "  met" : "  MISSED");
            std::printf("%-26s %-26s %7.2fx  %s%s\n", pair.ours, pair.peer, ratio, pair.goal, verdict);
        }
    }

private:
    std::map<std::string, double> m_Times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
