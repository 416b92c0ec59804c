// Loading a hot code module from its signed bytes through the runtime (signature check,
// module record, resident interface check, sealed memory file, dlopen, entry point) against
// dlopen of the same file from disk, for a small module and one of about 1 MiB; the share of
// the signature check in the runtime's time; and the runtime against the work that any load
// from verified bytes must do (the signature check, one copy of the bytes into a memory file,
// and the dlopen).
//
// Ratio lines only, no goal against dlopen: a dlopen from disk maps its (cached) file lazily
// and costs about the same whatever the module's size, while a load from bytes hashes and
// copies every byte before anything runs, so that ratio grows with the module's size (about
// 10x for 400 KB, 30x for 2.4 MB) and a limit on it would only say which sizes pass.
//
// A module stays loaded for the life of the process and a name loads once, so every round
// loads a fresh copy: the module's name is rewritten in its record (same length) and the copy
// signed again; the peer's copies are files written beforehand (in the page cache when timed).
#include "BenchSupport.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Utils/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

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

// One copy of `bytes` into a new memory file, the step that separates a load from bytes from
// a dlopen of a file that is already there.
void CopyToMemoryFile(const Bytes& bytes)
{
    const int fd = memfd_create("hotcode-bench-copy", MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    for (std::size_t written = 0; written < bytes.size();)
    {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
        {
            close(fd);
            throw std::runtime_error("writing the memory file failed");
        }
        written += static_cast<std::size_t>(n);
    }
    close(fd);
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
    // The signature check alone, on the same images (it has no side effect), alternating with
    // a copy of the module's bytes into a memory file, as the runtime makes one.
    int verifyRound = 0;
    const BenchSupport::PairedTimes verifyAndCopy = BenchSupport::MeasureAlternating(
        rounds, [&] { OpenCodeImage(images[verifyRound++ % images.size()]); },
        [&] { CopyToMemoryFile(elf); });
    const double verification = verifyAndCopy.ProjectSeconds;
    const double floor = verification + verifyAndCopy.PeerSeconds + times.PeerSeconds;

    std::printf("%s (%zu bytes, %d rounds): load from bytes %.1f us, dlopen from disk %.1f us, "
                "signature check %.1f us (%.0f%% of the load), copy into a memory file %.1f us\n",
                label, elf.size(), rounds, times.ProjectSeconds * 1e6, times.PeerSeconds * 1e6,
                verification * 1e6, 100 * verification / times.ProjectSeconds,
                verifyAndCopy.PeerSeconds * 1e6);
    const std::string name = std::string("LoadAssemblyFromBytes/") + label;
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "median of per-round ratios; verification included: %.0f%% of the load",
                  100 * verification / times.ProjectSeconds);
    std::printf("ratio %-60s time %.3fx of %s  (%s)\n", name.c_str(), times.Ratio, "dlopen from disk",
                detail);
    std::printf("ratio %-60s time %.3fx of %s  (%s)\n", name.c_str(), times.ProjectSeconds / floor,
                "check + copy + dlopen", "medians; the work any load from verified bytes does");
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
