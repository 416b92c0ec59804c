// Small fixtures shared by the test programs.
#pragma once

#include <filesystem>
#include <string>
#include <unistd.h>

namespace TestSupport
{
/// A fresh directory under the system's temporary directory, removed with everything in it
/// when the object goes out of scope.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_Path; }
    std::string String() const { return m_Path.string(); }

private:
    std::filesystem::path m_Path;
};
} // namespace TestSupport
