// Small fixtures shared by the test programs.
#pragma once

#include "appbridge/Platform/Types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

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

/// The whole contents of a file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
Platform::Bytes ReadBytes(const std::filesystem::path& path);

/// Writes a whole file, creating its directory first.
void WriteText(const std::filesystem::path& path, std::string_view text);
void WriteBytes(const std::filesystem::path& path, Platform::ByteView bytes);

/// The names of the entries of a directory, sorted.
std::vector<std::string> SortedFileNames(const std::filesystem::path& directory);
/// Points the packaged-asset library (libAndroidBridge.so of the build) at `root`, as the host
/// does before start; an empty root clears it. Fails the test when the library refuses it.
void SetPackagedAssetRoot(const std::string& root);
/// Lets this process map at most `bytes` more than it has mapped now (RLIMIT_AS), so that a
/// child of a death test shows whether a claimed size got its memory. False when refused.
bool LimitAddressSpaceGrowth(std::uint64_t bytes);
} // namespace TestSupport
