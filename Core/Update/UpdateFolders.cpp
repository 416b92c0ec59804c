#include "Update/UpdateFolders.h"

#include "Platform/Errors.h"
#include "Utils/FileUtils.h"
#include "Utils/LogUtils.h"
#include "Utils/StringHash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

constexpr std::string_view kFileListPath = "filelist.json";

[[noreturn]] void RaiseIo(const std::string& what, int error)
{
    throw Platform::IoError(what + ": " + std::strerror(error));
}

int Rename2(const std::string& from, const std::string& to, unsigned flags)
{
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

void SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        RaiseIo("cannot open " + path, errno);
    // One syncfs flushes every staged file of the file system (not one fsync per file).
    const bool ok = ::syncfs(fd) == 0 && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok)
        RaiseIo("cannot flush " + path, error);
}

// Whether `files` holds the list `inForce` (same version and entries).
bool HoldsList(const std::string& files, const LoadUtils::FileListInfo& inForce)
{
    const std::string path = files + "/" + StringHash::HashedFileName(kFileListPath);
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored))
        return false;
    const auto list = LoadUtils::LoadFileListFromBytes(FileUtils::FileReadAllBytes(path));
    return list && list->ResourceVersion == inForce.ResourceVersion && list->AssetDict == inForce.AssetDict;
}

void Link(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) != 0)
        RaiseIo("cannot link " + from + " to " + to, errno);
}
} // namespace

UpdateFolders::UpdateFolders(std::string_view root) : m_Root(root)
{
    if (m_Root.empty())
        throw Platform::ArgumentError("The update folders need the writable data directory.");
    if (m_Root.back() != '/')
        m_Root += '/';
}

void UpdateFolders::Stage(const LoadUtils::FileListInfo& inForce, const LoadUtils::FileListInfo& next,
                          const std::map<std::uint32_t, std::string>& downloaded,
                          Platform::ByteView fileList) const
{
    std::error_code error;
    fs::remove_all(Staging(), error);
    if (error)
        RaiseIo("cannot remove " + Staging(), error.value());
    fs::create_directories(Staging(), error);
    if (error)
        RaiseIo("cannot create " + Staging(), error.value());
    const bool linkFromFiles = HoldsList(Files(), inForce);
    for (const auto& [key, info] : next.AssetDict)
    {
        const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
        const std::string target = Staging() + "/" + name;
        if (auto found = downloaded.find(key); found != downloaded.end())
        {
            Link(found->second, target);
            continue;
        }
        const LoadUtils::AssetInfo* old = inForce.AssetDict.find(key);
        if (!linkFromFiles || !old || old->FileSize != info.FileSize || old->Md5 != info.Md5)
            continue;
        const std::string source = Files() + "/" + name;
        if (fs::is_regular_file(source, error))
            Link(source, target);
    }
    FileUtils::WriteFileAllBytes(Staging() + "/" + StringHash::HashedFileName(kFileListPath), fileList);
}

void UpdateFolders::Switch(const std::function<void(std::string_view)>& step) const
{
    auto reached = [&](std::string_view name)
    {
        if (step)
            step(name);
    };
    SyncFolder(Staging());
    reached("staged-flushed");
    const std::string files = Files();
    if (Rename2(Staging(), files, RENAME_EXCHANGE) != 0)
    {
        if (errno != ENOENT)
            RaiseIo("cannot exchange " + Staging() + " with " + files, errno);
        // No update in force yet: the staged version takes the name.
        if (Rename2(Staging(), files, RENAME_NOREPLACE) != 0)
            RaiseIo("cannot rename " + Staging() + " to " + files, errno);
    }
    SyncFolder(m_Root);
    LogUtils::Info("UpdateFolders.Switch -> the new version is in force");
    reached("switched");
    RemoveWork();
    reached("cleaned");
}

bool UpdateFolders::CleanupInterruptedSwitch() const
{
    std::error_code error;
    if (!fs::exists(Staging(), error))
        return false;
    LogUtils::Info("UpdateFolders.CleanupInterruptedSwitch -> removing " + Staging());
    fs::remove_all(Staging(), error);
    if (error)
        RaiseIo("cannot remove " + Staging(), error.value());
    return true;
}

void UpdateFolders::RemoveWork() const
{
    std::error_code error;
    fs::remove_all(Work(), error);
    if (error)
        RaiseIo("cannot remove " + Work(), error.value());
}
