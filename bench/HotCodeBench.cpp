// Loading a hot code module from its signed bytes through the runtime (signature check,
// module record, resident interface check, sealed memory file, dlopen, entry point) against
// dlopen of the same file from disk, for a small module and one of about 1 MiB; and the share
// of the signature check in the runtime's time.
//
// A module stays loaded for the life of the process and a name loads once, so every round
// loads a fresh copy: the module's name is rewritten in its record (same length) and the copy
// signed again; the peer's copies are files written beforehand (in the page cache when timed).
#include "BenchSupport.h"
#include "Platform/HotUpdate/CodeImage.h"
#include "Platform/HotUpdate/CodeSigning.h"
#include "Platform/HotUpdate/HotCodeRuntime.h"
#include "Platform/Settings/TrustedCodeKeys.h"
#include "Utils/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

using namespace Platform;

namespace
{
Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The module's bytes with the record's length-prefixed name replaced by `name` (same length).
Bytes Renamed(const Bytes& elf, const std::string& from, const std::string& to)
{
    Bytes pattern{static_cast<std::uint8_t>(from.size())};
    pattern.insert(pattern.end(), from.begin(), from.end());
    auto at = std::search(elf.begin(), elf.end(), pattern.begin(), pattern.end());
    if (at == elf.end() || from.size() != to.size())
        throw std::runtime_error("the module record of " + from + " was not found");
    Bytes copy = elf;
    std::copy(to.begin(), to.end(), copy.begin() + (at - elf.begin()) + 1);
    return copy;
}

std::string CopyName(const std::string& moduleName, char side, int round)
{
    const std::string digits = std::to_string(1000 + round % 1000).substr(1);
    return moduleName.substr(0, moduleName.size() - 4) + side + digits;
}

void Measure(const char* label, const std::string& file, const std::string& moduleName, int rounds,
             const CodeSigning::KeyPair& key, const std::filesystem::path& folder)
{
    const Bytes elf = ReadFile(file);
    std::vector<Bytes> images;
    std::vector<std::string> peerFiles;
    for (int round = 0; round < rounds; ++round)
    {
        const std::string runtimeName = CopyName(moduleName, 'r', round);
        images.push_back(CodeSigning::Sign(CodeImageFormat::ImageKind::HotModule, runtimeName,
                                           Renamed(elf, moduleName, runtimeName), key.PrivateKeyPem));
        const std::string peerName = CopyName(moduleName, 'p', round);
        peerFiles.push_back((folder / ("lib" + peerName + ".so")).string());
        const Bytes peerBytes = Renamed(elf, moduleName, peerName);
        std::ofstream(peerFiles.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(peerBytes.data()),
                   static_cast<std::streamsize>(peerBytes.size()));
    }

    int round = 0;
    int peerRound = 0;
    const BenchSupport::PairedTimes times = BenchSupport::MeasureAlternating(
        rounds, [&] { HotCodeRuntime::LoadAssembly(images[round++]); },
        [&]
        {
            if (!dlopen(peerFiles[peerRound++].c_str(), RTLD_NOW | RTLD_LOCAL))
                throw std::runtime_error(dlerror());
        });
    // The signature check alone, on the same images (it has no side effect).
    int verifyRound = 0;
    const BenchSupport::PairedTimes verification = BenchSupport::MeasureAlternating(
        rounds, [&] { OpenCodeImage(images[verifyRound++ % images.size()]); }, [] {});

    std::printf("%s (%zu bytes, %d rounds): load from bytes %.1f us, dlopen from disk %.1f us, "
                "signature check %.1f us (%.0f%% of the load)\n",
                label, elf.size(), rounds, times.ProjectSeconds * 1e6, times.PeerSeconds * 1e6,
                verification.ProjectSeconds * 1e6, 100 * verification.ProjectSeconds / times.ProjectSeconds);
    std::printf("ratio %-60s time %.3fx of %s  (%s)\n",
                (std::string("LoadAssemblyFromBytes/") + label).c_str(), times.Ratio, "dlopen from disk",
                "median of per-round ratios, verification included");
    std::fflush(stdout);
}
} // namespace

int main()
{
    // The modules are built against both resident libraries, which the app has loaded before
    // it loads hot code; so must this program.
    if (StringUtils::ToLowerEx("A") != "a")
        return 1;
    const bool quick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr;
    const int rounds = quick ? 7 : 31;
    const CodeSigning::KeyPair key = CodeSigning::GenerateKeyPair();
    TrustedCodeKeys::SetKeys({key.PublicKey});

    std::string folderTemplate =
        (std::filesystem::temp_directory_path() / "appbridge-hotcode-bench-XXXXXX").string();
    if (!mkdtemp(folderTemplate.data()))
        return 1;
    const std::filesystem::path folder = folderTemplate;
    Measure("small", HOT_BENCH_SMALL_MODULE, "HotTestScore", rounds, key, folder);
    Measure("1MiB", HOT_BENCH_LARGE_MODULE, "HotTestLarge", rounds, key, folder);
    std::filesystem::remove_all(folder);
    return 0;
}
