#include "TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/resource.h>

namespace TestSupport
{
TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The process id separates programs running in parallel, and the counter separates directories
    // made within the same clock tick.
    m_Path = std::filesystem::temp_directory_path() /
             ("appbridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
              std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(m_Path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::filesystem::remove_all(m_Path, ignored);
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Platform::Bytes ReadBytes(const std::filesystem::path& path)
{
    const std::string text = ReadText(path);
    return Platform::Bytes(text.begin(), text.end());
}

void WriteText(const std::filesystem::path& path, std::string_view text)
{
    WriteBytes(path, Platform::AsBytes(text));
}

void WriteBytes(const std::filesystem::path& path, Platform::ByteView bytes)
{
    // A bare file name has an empty parent path, which is not a directory that can be created.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing here reveals a failed open or a full disk; the stream's destructor would hide it.
    if (!out.flush())
        throw std::runtime_error("cannot write the test file " + path.string());
}

std::vector<std::string> SortedFileNames(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void SetPackagedAssetRoot(const std::string& root)
{
    void* library = dlopen(APPBRIDGE_BINARY_DIR "/lib/libAndroidBridge.so", RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto setRoot =
        reinterpret_cast<std::int32_t (*)(const char*)>(dlsym(library, "AndroidBridge_SetAssetRoot"));
    ASSERT_NE(setRoot, nullptr);
    ASSERT_NE(setRoot(root.empty() ? nullptr : root.c_str()), 0) << root;
}

bool LimitAddressSpaceGrowth(std::uint64_t bytes)
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit room{limit, limit};
    return ::setrlimit(RLIMIT_AS, &room) == 0;
}
} // namespace TestSupport
