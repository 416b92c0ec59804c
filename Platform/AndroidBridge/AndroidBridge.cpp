// The desktop stand-in for the app's native library "AndroidBridge": the three packaged-asset
// entry points over a directory or over an app package archive read with libzip.

#include "appbridge/Platform/AndroidBridge/AndroidBridge.h"

#include "appbridge/Platform/Archive/ZipEntryChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <zip.h>

namespace
{
// The package's asset manager refuses names that climb out of the assets, so the stand-in
// does too: a relative path whose components are never "..".
bool IsAssetName(const char* path)
{
    if (path == nullptr || path[0] == '\0' || path[0] == '/')
        return false;
    std::string_view rest(path);
    while (!rest.empty())
    {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        if (part == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

class AssetRoot
{
public:
    virtual ~AssetRoot() = default;
    // The file's length, or -1 when it is not a packaged regular file.
    virtual std::int64_t Length(const char* path) const = 0;
    // Copies up to `length` leading bytes into `out`; the number of bytes written, or -1.
    virtual std::int64_t Read(const char* path, std::uint8_t* out, std::uint64_t length) const = 0;
};

// Serves the regular files beneath one directory. Each path is walked one component at a
// time without following symbolic links, so a link cannot lead out of the root (or anywhere
// else), and the file is opened without blocking, so a FIFO or a device is refused by its type
// instead of waiting for a writer.
class DirectoryRoot final : public AssetRoot
{
public:
    // The open root, or null when `directory` cannot be opened as one.
    static std::unique_ptr<DirectoryRoot> Open(const std::string& directory)
    {
        const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::unique_ptr<DirectoryRoot>(new DirectoryRoot(fd));
    }

    ~DirectoryRoot() override { ::close(m_Root); }

    std::int64_t Length(const char* path) const override
    {
        const FileHandle file(OpenRegularFile(path));
        return file.fd < 0 ? -1 : file.size;
    }

    std::int64_t Read(const char* path, std::uint8_t* out, std::uint64_t length) const override
    {
        const FileHandle file(OpenRegularFile(path));
        if (file.fd < 0)
            return -1;
        std::uint64_t done = 0;
        while (done < length)
        {
            const auto chunk = static_cast<size_t>(std::min<std::uint64_t>(length - done, 1u << 30));
            const ssize_t got = ::pread(file.fd, out + done, chunk, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::uint64_t>(got);
        }
        return static_cast<std::int64_t>(done);
    }

private:
    struct FileHandle
    {
        explicit FileHandle(std::pair<int, std::int64_t> opened) : fd(opened.first), size(opened.second) {}
        ~FileHandle()
        {
            if (fd >= 0)
                ::close(fd);
        }
        FileHandle(const FileHandle&) = delete;
        FileHandle& operator=(const FileHandle&) = delete;
        int fd;
        std::int64_t size;
    };

    explicit DirectoryRoot(int root) : m_Root(root) {}

    // The descriptor and size of the regular file `path` beneath the root, or {-1, -1}.
    // Asset names never hold "..", so each component stays beneath the one before it.
    std::pair<int, std::int64_t> OpenRegularFile(std::string_view path) const
    {
        int directory = m_Root;
        std::string component;
        for (;;)
        {
            const auto slash = path.find('/');
            component.assign(path.substr(0, slash));
            const bool last = slash == std::string_view::npos;
            int next = directory;
            if (last)
                next = component.empty()
                           ? -1
                           : ::openat(directory, component.c_str(),
                                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            else if (!component.empty() && component != ".")
                next = ::openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (directory != m_Root && directory != next)
                ::close(directory);
            if (last)
                return Regular(next);
            if (next < 0)
                return {-1, -1};
            directory = next;
            path.remove_prefix(slash + 1);
        }
    }

    static std::pair<int, std::int64_t> Regular(int fd)
    {
        struct stat info
        {
        };
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            return {fd, static_cast<std::int64_t>(info.st_size)};
        if (fd >= 0)
            ::close(fd);
        return {-1, -1};
    }

    int m_Root; // O_PATH descriptor of the root directory
};

// libzip archives are not safe for concurrent use, and libzip converts entry times with the C
// library's time-zone functions, whose own locking is invisible to the thread checkers. So
// every libzip call of the process runs under one lock; the entry table is built once and
// then read without it.
std::mutex g_ZipMutex; // guards every libzip call and handle

class ArchiveRoot final : public AssetRoot
{
public:
    struct Entry
    {
        zip_uint64_t Index;
        zip_uint64_t Size;
    };

    static std::unique_ptr<ArchiveRoot> Open(const std::string& archive, std::string folder)
    {
        while (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        while (!folder.empty() && folder.front() == '/')
            folder.erase(0, 1);
        const std::string prefix = folder.empty() ? std::string() : folder + "/";

        struct stat archiveInfo
        {
        };
        if (::stat(archive.c_str(), &archiveInfo) != 0)
            return nullptr;
        std::lock_guard lock(g_ZipMutex);
        int error = 0;
        zip_t* handle = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        if (handle == nullptr)
            return nullptr;
        std::unique_ptr<ArchiveRoot> root(new ArchiveRoot(handle));
        // A name is the first entry's that bears it. When that entry is refused, a later entry
        // of the same name is not served in its place: a reader of the archive that stops at
        // the first match would see other bytes than the ones served.
        std::unordered_set<std::string> refused;
        const zip_int64_t count = zip_get_num_entries(handle, 0);
        for (zip_int64_t i = 0; i < count; ++i)
        {
            zip_stat_t stat;
            zip_stat_init(&stat);
            if (zip_stat_index(handle, static_cast<zip_uint64_t>(i), 0, &stat) != 0 ||
                (stat.valid & ZIP_STAT_NAME) == 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
                continue;
            std::string_view name(stat.name);
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name.back() == '/')
                continue;
            std::string servedName(name.substr(prefix.size()));
            if (root->m_Entries.contains(servedName) || refused.contains(servedName))
                continue;
            // An entry whose claims the archive cannot hold is not served: its size would
            // size the caller's buffer. The C interface has no error channel, so say why here.
            const std::string refusal =
                Platform::ZipEntryChecks::Refusal(stat, static_cast<std::uint64_t>(archiveInfo.st_size));
            if (!refusal.empty())
            {
                std::fprintf(stderr, "AndroidBridge: the entry '%s' of '%s' is left out: %s\n", stat.name,
                             archive.c_str(), refusal.c_str());
                refused.insert(std::move(servedName));
                continue;
            }
            root->m_Entries.emplace(std::move(servedName), Entry{static_cast<zip_uint64_t>(i), stat.size});
        }
        return root;
    }

    ~ArchiveRoot() override
    {
        std::lock_guard lock(g_ZipMutex);
        zip_discard(m_Handle);
    }

    std::int64_t Length(const char* path) const override
    {
        const auto found = m_Entries.find(path);
        return found == m_Entries.end() ? -1 : static_cast<std::int64_t>(found->second.Size);
    }

    std::int64_t Read(const char* path, std::uint8_t* out, std::uint64_t length) const override
    {
        const auto found = m_Entries.find(path);
        if (found == m_Entries.end())
            return -1;
        std::lock_guard lock(g_ZipMutex);
        zip_file_t* file = zip_fopen_index(m_Handle, found->second.Index, 0);
        if (file == nullptr)
            return -1;
        // The whole entry is read, a prefix read included, so that its CRC is checked: a
        // corrupt entry fails every read.
        const std::uint64_t wanted = std::min<std::uint64_t>(length, found->second.Size);
        std::string failure;
        const bool read =
            Platform::ZipEntryChecks::ReadChecked(file, out, wanted, found->second.Size, failure);
        zip_fclose(file);
        return read ? static_cast<std::int64_t>(wanted) : -1;
    }

private:
    explicit ArchiveRoot(zip_t* handle) : m_Handle(handle) {}

    zip_t* m_Handle;
    std::unordered_map<std::string, Entry> m_Entries;
};

std::mutex g_RootMutex; // guards g_Root (the pointer, not the root it points to)
std::shared_ptr<const AssetRoot> g_Root;

std::shared_ptr<const AssetRoot> CurrentRoot()
{
    std::lock_guard lock(g_RootMutex);
    return g_Root;
}

std::shared_ptr<const AssetRoot> OpenRoot(std::string root)
{
    constexpr std::string_view kJarScheme = "jar:file://";
    if (root.compare(0, kJarScheme.size(), kJarScheme) == 0)
        root.erase(0, kJarScheme.size());
    const auto bang = root.find("!/");
    if (bang != std::string::npos)
        return ArchiveRoot::Open(root.substr(0, bang), root.substr(bang + 2));

    struct stat info
    {
    };
    if (::stat(root.c_str(), &info) != 0)
        return nullptr;
    if (S_ISDIR(info.st_mode))
        return DirectoryRoot::Open(root);
    if (S_ISREG(info.st_mode))
        return ArchiveRoot::Open(root, "assets");
    return nullptr;
}
} // namespace

extern "C"
{

    int32_t AndroidBridge_SetAssetRoot(const char* root)
    {
        std::shared_ptr<const AssetRoot> opened;
        if (root != nullptr && root[0] != '\0')
        {
            opened = OpenRoot(root);
            if (!opened)
                return 0;
        }
        std::shared_ptr<const AssetRoot> previous;
        {
            std::lock_guard lock(g_RootMutex);
            previous = std::move(g_Root);
            g_Root = std::move(opened);
        }
        return 1; // `previous` is released outside the lock, once its last reader is done
    }

    int32_t AndroidAsset_FileIsExist(const char* path)
    {
        if (!IsAssetName(path))
            return 0;
        const auto root = CurrentRoot();
        return root && root->Length(path) >= 0 ? 1 : 0;
    }

    uint64_t AndroidAsset_GetFileLength(const char* path)
    {
        if (!IsAssetName(path))
            return 0;
        const auto root = CurrentRoot();
        const std::int64_t length = root ? root->Length(path) : -1;
        return length < 0 ? 0 : static_cast<uint64_t>(length);
    }

    int32_t AndroidAsset_Read(const char* path, uint8_t* outData, uint64_t length)
    {
        if (!IsAssetName(path) || (outData == nullptr && length != 0))
            return 0;
        const auto root = CurrentRoot();
        if (!root)
            return 0;
        const std::int64_t written = root->Read(path, outData, length);
        return written >= 0 && static_cast<uint64_t>(written) == length ? 1 : 0;
    }
}
