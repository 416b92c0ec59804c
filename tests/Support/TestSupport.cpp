#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <random>

namespace TestSupport
{
TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    m_Path = std::filesystem::temp_directory_path() /
             ("appbridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
              std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(m_Path);
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
}
} // namespace TestSupport
