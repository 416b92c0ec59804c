// Binary deltas of updates against the zstd command, on one asset changed in a 64 MiB bundle of
// 64 assets of 1 MiB (random bytes, so the changed asset costs its full size in any patch):
//   - the bytes a client on the old version downloads (the delta the packer makes, the signed
//     delta index, the list and its signature) against the size of `zstd --patch-from` of the
//     same two files, and against the bundle's size;
//   - applying the delta as the update does (base and target mapped, the target hashed as it
//     is made) against `zstd -d --patch-from` decoding the same delta to a file, alternating
//     rounds, medians.
#include "../Tools/Pack/DeltaWriter.h"
#include "BenchSupport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/DeltaPatch.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr std::size_t kAsset = 1 << 20;
constexpr int kAssets = 64;

Platform::Bytes Random(std::size_t size, std::mt19937_64& random)
{
    Platform::Bytes bytes(size);
    for (std::size_t i = 0; i < size; i += 8)
    {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

void Write(const fs::path& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}
} // namespace

int main()
{
    try
    {
        if (std::system("zstd --version >/dev/null 2>&1") != 0)
        {
            std::printf("no zstd command: nothing to compare with\n");
            return 1;
        }
        FileUtils::Initialize();
        const fs::path dir =
            fs::temp_directory_path() / ("appbridge-delta-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::mt19937_64 random(64);
        Platform::Bytes base = Random(kAsset * kAssets, random);
        Platform::Bytes target = base;
        const Platform::Bytes changed = Random(kAsset, random);
        std::copy(changed.begin(), changed.end(), target.begin() + 37 * kAsset);
        const fs::path basePath = dir / "base", targetPath = dir / "target", deltaPath = dir / "delta";
        Write(basePath, base);
        Write(targetPath, target);

        // What the client downloads: the delta, the index and the list with their signatures.
        const Platform::Bytes delta =
            Platform::ZstdPatch::Make(base, target, Pack::DeltaLevel(target.size()));
        Write(deltaPath, delta);
        const auto keys = Platform::CodeSigning::GenerateKeyPair();
        LoadUtils::FileListInfo list;
        list.PackageVersion = std::string("1.0");
        list.ResourceVersion = 2;
        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(target.size());
        info.Md5 = LoadUtils::DigestBytes(Platform::Md5::Of(target));
        list.AssetDict.emplace(1u, std::move(info));
        const Platform::Bytes listFile = FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                                                       LoadUtils::SaveFileListPayload(list));
        DeltaIndex index;
        index.Files.push_back({Platform::Md5::Of(base), Platform::Md5::Of(target), target.size(),
                               delta.size(), Platform::Md5::Of(delta)});
        const Platform::Bytes indexFile = index.Encode();
        const std::uint64_t downloaded =
            delta.size() + indexFile.size() + UpdateSignature::Sign(indexFile, keys.PrivateKeyPem).size() +
            listFile.size() + UpdateSignature::Sign(listFile, keys.PrivateKeyPem).size();
        Run("zstd -q -q -f --patch-from=" + basePath.string() + " " + targetPath.string() + " -o " +
            (dir / "cli.zst").string());
        const std::uint64_t cli = fs::file_size(dir / "cli.zst");
        std::printf("one 1 MiB asset changed in a 64 MiB bundle: client downloads %llu bytes (delta %zu), "
                    "zstd --patch-from %llu bytes\n",
                    static_cast<unsigned long long>(downloaded), delta.size(),
                    static_cast<unsigned long long>(cli));
        BenchSupport::ReportGoal("delta bytes downloaded vs zstd --patch-from",
                                 double(downloaded) / double(cli), BenchSupport::Compare::AtMost, 1.1);
        BenchSupport::ReportGoal("delta bytes downloaded, share of the bundle",
                                 100.0 * double(downloaded) / double(target.size()),
                                 BenchSupport::Compare::AtMost, 2.0, "%");

        // Applying: the update's apply against the command's, on the same delta.
        const std::string peer = "zstd -q -q -d -f --long=31 --patch-from=" + basePath.string() + " " +
                                 deltaPath.string() + " -o " + (dir / "cli-out").string();
        const auto expected = Platform::Md5::Of(target);
        bool right = true;
        const BenchSupport::PairedTimes times = BenchSupport::MeasureAlternating(
            7,
            [&]
            {
                right = right && DeltaPatch::ApplyFile(basePath.string(), deltaPath.string(),
                                                       (dir / "out").string(), target.size()) == expected;
            },
            [&] { Run(peer); });
        if (!right || FileUtils::GetFileMd5Bytes((dir / "cli-out").string()) !=
                          Platform::Bytes(expected.begin(), expected.end()))
            throw std::runtime_error("an apply made the wrong file");
        const double mib = double(target.size()) / (1 << 20);
        std::printf("apply: %.0f MiB/s (median %.3f s), zstd -d --patch-from %.0f MiB/s (median %.3f s)\n",
                    mib / times.ProjectSeconds, times.ProjectSeconds, mib / times.PeerSeconds,
                    times.PeerSeconds);
        BenchSupport::ReportGoal("delta apply throughput vs zstd -d --patch-from", 1.0 / times.Ratio,
                                 BenchSupport::Compare::AtLeast, 0.8);
        fs::remove_all(dir);
        return 0;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "bench_DeltaBench: %s\n", error.what());
        return 1;
    }
}
