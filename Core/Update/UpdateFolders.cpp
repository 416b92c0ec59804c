#include "appbridge/Update/UpdateFolders.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Update/TrustStore.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <memory>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_set>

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
    return Platform::FileOps::Rename2(from, to, flags);
}

void SyncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        RaiseIo("cannot open " + path, errno);
    // One syncfs flushes every staged file of the file system (not one fsync per file).
    const bool ok = Platform::FileOps::SyncFs(fd) == 0 && Platform::FileOps::Fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok)
        RaiseIo("cannot flush " + path, error);
}

// The file list in `folder`, or null when it has none that decodes.
std::unique_ptr<LoadUtils::FileListInfo> ListIn(const std::string& folder)
{
    const std::string path = folder + "/" + StringHash::HashedFileName(kFileListPath);
    std::error_code ignored;
    if (!fs::is_regular_file(path, ignored))
        return nullptr;
    return LoadUtils::LoadFileListFromBytes(FileUtils::FileReadAllBytes(path));
}

// Whether `files` holds the list `inForce` (same version and entries).
bool HoldsList(const std::string& files, const LoadUtils::FileListInfo& inForce)
{
    const auto list = ListIn(files);
    return list && list->ResourceVersion == inForce.ResourceVersion && list->AssetDict == inForce.AssetDict;
}

void RemoveAll(const std::string& path)
{
    std::error_code error;
    Platform::FileOps::RemoveAll(path, error);
    if (error)
        RaiseIo("cannot remove " + path, error.value());
}

void Link(const std::string& from, const std::string& to)
{
    if (Platform::FileOps::Link(from, to) != 0)
        RaiseIo("cannot link " + from + " to " + to, errno);
}

// The stored files of a version folder by key ("<key>.tt"), from one listing: those the
// listing says are regular files, and those whose type it leaves open (symbolic links, or a
// file system that reports no types), which are tested one by one when needed.
struct StoredFiles
{
    std::unordered_set<std::uint32_t> Regular;
    std::unordered_set<std::uint32_t> Unsure;
};

std::optional<std::uint32_t> StoredKey(std::string_view name)
{
    if (!name.ends_with(LoadUtils::AssetBundleExt))
        return std::nullopt;
    name.remove_suffix(LoadUtils::AssetBundleExt.size());
    std::uint32_t key = 0;
    const auto [end, status] = std::from_chars(name.data(), name.data() + name.size(), key);
    // Only the name Stage would ask for ("7.tt", never "07.tt" or "+7.tt").
    if (status != std::errc() || end != name.data() + name.size() || name != std::to_string(key))
        return std::nullopt;
    return key;
}

StoredFiles ListStoredFiles(const std::string& folder)
{
    StoredFiles stored;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
    {
        if (errno == ENOENT)
            return stored;
        RaiseIo("cannot list " + folder, errno);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    for (;;)
    {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry)
        {
            if (errno != 0)
                RaiseIo("cannot list " + folder, errno);
            break;
        }
        const std::optional<std::uint32_t> key = StoredKey(entry->d_name);
        if (!key)
            continue;
        if (entry->d_type == DT_REG)
            stored.Regular.insert(*key);
        else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            stored.Unsure.insert(*key);
    }
    return stored;
}
} // namespace

UpdateFolders::UpdateFolders(std::string_view root) : m_Root(root)
{
    if (m_Root.empty())
        throw Platform::ArgumentError("The update folders need the writable data directory.");
    if (m_Root.back() != '/')
        m_Root += '/';
}

UpdateFolders::StageCounts UpdateFolders::Stage(const LoadUtils::FileListInfo& inForce,
                                                const LoadUtils::FileListInfo& next,
                                                const std::map<std::uint32_t, std::string>& downloaded,
                                                Platform::ByteView fileList,
                                                Platform::ByteView signature) const
{
    StageCounts counts;
    RemoveAll(Staging());
    std::error_code error;
    Platform::FileOps::CreateDirectories(Staging(), error);
    if (error)
        RaiseIo("cannot create " + Staging(), error.value());
    const bool linkFromFiles = HoldsList(Files(), inForce);
    // One listing of "files" tells which unchanged entries it holds, instead of one test per
    // entry: at 100k entries that is a few getdents calls in place of 100k stats.
    const StoredFiles stored = linkFromFiles ? ListStoredFiles(Files()) : StoredFiles{};
    counts.Listed = stored.Regular.size() + stored.Unsure.size();
    for (const auto& [key, info] : next.AssetDict)
    {
        const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
        const std::string target = Staging() + "/" + name;
        if (auto found = downloaded.find(key); found != downloaded.end())
        {
            Link(found->second, target);
            ++counts.Linked;
            continue;
        }
        const LoadUtils::AssetInfo* old = inForce.AssetDict.find(key);
        if (!linkFromFiles || !old || old->FileSize != info.FileSize || old->Md5 != info.Md5)
            continue;
        const std::string source = Files() + "/" + name;
        bool regular = stored.Regular.contains(key);
        if (!regular && stored.Unsure.contains(key))
        {
            // The listing did not say what it is (a symbolic link, or a file system that
            // gives no types): the entry is tested as it always was.
            ++counts.EntryTests;
            regular = fs::is_regular_file(source, error);
        }
        if (regular)
        {
            Link(source, target);
            ++counts.Linked;
        }
    }
    const std::string listPath = Staging() + "/" + StringHash::HashedFileName(kFileListPath);
    FileUtils::WriteFileAllBytes(listPath, fileList);
    if (!signature.empty())
        FileUtils::WriteFileAllBytes(listPath + std::string(UpdateSignature::kSignatureSuffix), signature);
    return counts;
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
    // The version kept from before the one in force goes (only the one being replaced is
    // worth going back to): set aside with one rename, so that the exchange does not wait for
    // its removal, and removed with the work folder.
    const std::string setAside = Work() + "/previous-removed";
    RemoveAll(setAside);
    if (Rename2(Previous(), setAside, RENAME_NOREPLACE) != 0 && errno != ENOENT)
        RaiseIo("cannot rename " + Previous() + " to " + setAside, errno);
    const std::string files = Files();
    if (Rename2(Staging(), files, RENAME_EXCHANGE) != 0)
    {
        if (errno != ENOENT)
            RaiseIo("cannot exchange " + Staging() + " with " + files, errno);
        // No update in force yet: the staged version takes the name.
        if (Rename2(Staging(), files, RENAME_NOREPLACE) != 0)
            RaiseIo("cannot rename " + Staging() + " to " + files, errno);
    }
    LogUtils::Info("UpdateFolders.Switch -> the new version is in force");
    // From here the new version is in force: what fails now is no failure of the switch (it
    // is logged; a later switch or start tidies up what is left).
    const auto afterSwitch = [](const char* what, const std::function<void()>& action)
    {
        try
        {
            action();
        }
        catch (const std::exception& error)
        {
            LogUtils::Warning(std::string("UpdateFolders.Switch -> the new version is in force, but ") +
                              what + " failed: " + Platform::FullText(error));
        }
    };
    afterSwitch("flushing the data directory", [&] { SyncFolder(m_Root); });
    reached("switched");
    // The replaced version is kept only when it is a whole one (its list decodes).
    afterSwitch("keeping the version it replaced",
                [&]
                {
                    if (ListIn(Staging()) && Rename2(Staging(), Previous(), RENAME_NOREPLACE) != 0)
                        RaiseIo("cannot rename " + Staging() + " to " + Previous(), errno);
                });
    afterSwitch("removing the work folder", [&] { RemoveWork(); });
    reached("cleaned");
}

std::optional<std::int32_t> UpdateFolders::ListVersion(const std::string& folder)
{
    const auto list = ListIn(folder);
    if (!list)
        return std::nullopt;
    return list->ResourceVersion;
}

std::optional<std::string> UpdateFolders::Unusable(const std::string& folder)
{
    const std::string path = folder + "/" + StringHash::HashedFileName(kFileListPath);
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return "it has no file list";
    const Platform::Bytes list = FileUtils::FileReadAllBytes(path);
    const std::string signaturePath = path + std::string(UpdateSignature::kSignatureSuffix);
    if (fs::exists(signaturePath, error))
    {
        // The bytes the update verified (and decoded) when it was fetched: no decode needed.
        std::string why;
        if (!UpdateSignature::Verify(list, FileUtils::FileReadAllBytes(signaturePath), why))
            return "its file list fails its check: " + why;
        return std::nullopt;
    }
    // A list kept from before signatures were: nothing tells who signed it. Under a root of
    // trust that is no list to run on, or a key the keys document dropped would still be in
    // force through every copy it signed then.
    if (TrustStore::IsConfigured())
        return "its file list has no signature beside it, and under a root of trust a list whose signer "
               "cannot be checked is not trusted";
    if (!LoadUtils::LoadFileListFromBytes(list))
        return "its file list does not decode";
    return std::nullopt;
}

std::optional<std::string> UpdateFolders::CheckFilesInForce() const
{
    std::error_code error;
    if (!fs::is_directory(Files(), error))
        return std::nullopt;
    std::optional<std::string> why;
    try
    {
        why = Unusable(Files());
    }
    catch (const std::exception& failure)
    {
        why = std::string("it cannot be read: ") + Platform::FullText(failure);
    }
    if (!why)
        return std::nullopt;
    LogUtils::Error("UpdateFolders.CheckFilesInForce -> the update copy " + Files() + " is unusable (" +
                    *why + "); setting it aside, the package's version is in force");
    const std::string setAside = Work() + "/unusable";
    Platform::FileOps::CreateDirectories(Work(), error);
    if (error)
        RaiseIo("cannot create " + Work(), error.value());
    RemoveAll(setAside);
    if (Rename2(Files(), setAside, RENAME_NOREPLACE) != 0)
        RaiseIo("cannot set " + Files() + " aside", errno);
    // Out of force already: a flush or removal that fails is finished by the next switch.
    try
    {
        SyncFolder(m_Root);
        RemoveAll(setAside);
    }
    catch (const std::exception& failure)
    {
        LogUtils::Warning("UpdateFolders.CheckFilesInForce -> " + Platform::FullText(failure));
    }
    return why;
}

std::optional<std::int32_t> UpdateFolders::RestorePrevious(std::int32_t failingVersion) const
{
    const std::optional<std::int32_t> previous = ListVersion(Previous());
    if (!previous || *previous >= failingVersion)
        return std::nullopt;
    if (const std::optional<std::string> why = Unusable(Previous()))
    {
        LogUtils::Warning("UpdateFolders.RestorePrevious -> the previous update is unusable (" + *why + ")");
        return std::nullopt;
    }
    if (Rename2(Previous(), Files(), RENAME_EXCHANGE) != 0)
        RaiseIo("cannot exchange " + Previous() + " with " + Files(), errno);
    LogUtils::Info("UpdateFolders.RestorePrevious -> update version " + std::to_string(*previous) +
                   " is in force again");
    // From here the previous version is in force; what fails now only leaves the failing one
    // behind. Its removal, when cut off, is finished by the next switch, and meanwhile the
    // version check above keeps it from ever being restored.
    try
    {
        SyncFolder(m_Root);
        RemovePrevious();
    }
    catch (const std::exception& error)
    {
        LogUtils::Warning("UpdateFolders.RestorePrevious -> " + Platform::FullText(error));
    }
    return previous;
}

void UpdateFolders::RemovePrevious() const
{
    RemoveAll(Previous());
}

bool UpdateFolders::CleanupInterruptedSwitch() const
{
    RemoveAll(Work() + "/previous-removed");
    // What LoadUtils::CleanupUpdateFolder took out of force but could not remove.
    RemoveAll(m_Root + "files.removed");
    std::error_code error;
    if (!fs::exists(Staging(), error))
        return false;
    LogUtils::Info("UpdateFolders.CleanupInterruptedSwitch -> removing " + Staging());
    RemoveAll(Staging());
    return true;
}

void UpdateFolders::RemoveWork() const
{
    RemoveAll(Work());
}
