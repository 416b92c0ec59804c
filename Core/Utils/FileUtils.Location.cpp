// Resource locations: where a stored file lies, in the downloaded update (persistent copy) or
// in the package (in-app copy), under its hashed name.

#include "appbridge/Utils/FileUtils.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileDescriptor.h"
#include "appbridge/Utils/AndroidUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr std::string_view kFilesFolder = "files/";
}

std::string FileUtils::GetFileProtocol()
{
    const auto platform = Platform::Application::Platform();
    return platform == Platform::RuntimePlatform::WindowsEditor ||
                   platform == Platform::RuntimePlatform::WindowsPlayer
               ? "file:///"
               : "file://";
}

namespace
{
// The resource roots as the lookups need them, copied once per thread and again whenever the
// bridge sets them: every byte load tests a location on the main thread, and a copy of the
// root (and two trips through the roots' lock) per test was a fifth of the test's own time.
struct RootsCopy
{
    std::string Persistent; // empty when the roots are not set yet
    bool UsePersistent = false;
};

const RootsCopy& Roots()
{
    thread_local RootsCopy copy;
    thread_local std::uint64_t copiedAt = 0;
    thread_local bool copied = false;
    // Read before the roots themselves: a change made meanwhile is taken at the next test.
    const std::uint64_t version = AppBridge::ResourceRootsVersion();
    if (!copied || copiedAt != version)
    {
        Platform::OptionalString root = AppBridge::ResourcePersistentPath();
        copy.Persistent = root ? std::move(*root) : std::string();
        copy.UsePersistent = AppBridge::IsUsePersistentPath();
        copiedAt = version;
        copied = true;
    }
    return copy;
}

// Sets `fullPath` to the persistent candidate of the stored name `url` and returns the root;
// an empty one when the roots are not set yet (the path would then be relative to the working
// directory, no copy of the store).
std::string_view PersistentCandidate(const RootsCopy& roots, std::string_view url, std::string& fullPath)
{
    const std::string& root = roots.Persistent;
    fullPath.clear();
    fullPath.reserve(root.size() + kFilesFolder.size() + url.size());
    fullPath.append(root).append(kFilesFolder).append(url);
    return root;
}

// The persistent root held open, so that the test of a stored file walks only "files/<name>"
// from it instead of the whole path from "/" (about a third of the test's time on a
// device's deep data path). The handle is of the root, the parent of "files/": the update
// switch replaces "files/" by a rename, and a lookup relative to the root sees the version in
// force as a lookup of the full path would. It is opened again whenever the roots change, and
// when the root it names has been removed. The root directory itself is never replaced while
// the app runs (the writable data directory and the packaged assets stay where they are).
// The file list's worker tests files too, hence the lock; it is held for one system call.
class PersistentRoot
{
public:
    static PersistentRoot& Shared()
    {
        // Never destroyed: a test may run while the process ends.
        static PersistentRoot* const shared = new PersistentRoot;
        return *shared;
    }

    // Whether "files/<name>" below `root` is a stored file (a regular file, links followed); an
    // unreadable location counts as no file there. `fullPath` is root + "files/" + name.
    bool IsStoredFile(std::string_view root, const std::string& fullPath)
    {
        std::lock_guard lock(m_Lock);
        const auto found = AtHeldRoot<bool>(root, fullPath,
                                            [](int directory, const char* relative)
                                            {
                                                struct stat info
                                                {
                                                };
                                                return ::fstatat(directory, relative, &info, 0) == 0 &&
                                                       S_ISREG(info.st_mode);
                                            });
        return found ? *found : StatFullPath(fullPath);
    }

    // The same test by opening the file read-only and non-blocking: the descriptor, or an
    // invalid one with errno set.
    Platform::FileDescriptor Open(std::string_view root, const std::string& fullPath)
    {
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
        std::lock_guard lock(m_Lock);
        auto opened = AtHeldRoot<Platform::FileDescriptor>(
            root, fullPath,
            [](int directory, const char* relative)
            { return Platform::FileDescriptor(::openat(directory, relative, kFlags)); });
        if (opened)
            return std::move(*opened);
        Platform::FileDescriptor file(::open(fullPath.c_str(), kFlags));
        if (file)
            m_Reopen = true; // the root is there now
        return file;
    }

private:
    // Runs `test(directory, "files/<name>")` on the held handle of `root`. A name missing there
    // (errno ENOENT or ENOTDIR after the test) may mean that the root was removed and made anew:
    // the handle is then opened again and the test run once more. No answer when the root
    // cannot be held; the caller then tests the full path. Called under m_Lock.
    template <typename Result, typename Test>
    std::optional<Result> AtHeldRoot(std::string_view root, const std::string& fullPath, Test test)
    {
        const char* relative = fullPath.c_str() + root.size();
        for (int attempt = 0; attempt < 2 && Holdable(root); ++attempt)
        {
            const int directory = DirectoryFor(root);
            if (directory < 0)
                break;
            errno = 0;
            Result result = test(directory, relative);
            const int error = errno;
            if ((error != ENOENT && error != ENOTDIR) || !WasRemoved(directory))
            {
                errno = error;
                return result;
            }
            Forget();
        }
        return std::nullopt;
    }

    // Only an absolute root that ends with a separator names the directory that "files/" is
    // in (the candidate is a plain concatenation); any other is tested by its full path.
    static bool Holdable(std::string_view root) noexcept
    {
        return root.size() > 1 && root.front() == '/' && root.back() == '/';
    }

    // The handle of `root`, opened when it is not the one held; -1 when the root could not be
    // opened (it may not exist yet: the full path is tested then, and a file found that way
    // has the handle opened again at the next test).
    int DirectoryFor(std::string_view root)
    {
        if (m_Root == root && !m_Reopen)
            return m_Directory;
        Forget();
        m_Root.assign(root);
        m_Directory = ::open(m_Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return m_Directory;
    }

    // A directory that has been removed has no entries any more, so every name tested in it
    // is missing: a miss asks whether the handle still names a live directory.
    static bool WasRemoved(int directory)
    {
        struct stat info
        {
        };
        return ::fstat(directory, &info) != 0 || info.st_nlink == 0;
    }

    void Forget()
    {
        if (m_Directory >= 0)
            ::close(m_Directory);
        m_Directory = -1;
        m_Root.clear();
        m_Reopen = false;
    }

    bool StatFullPath(const std::string& fullPath)
    {
        struct stat info
        {
        };
        if (::stat(fullPath.c_str(), &info) != 0)
            return false;
        m_Reopen = true; // the root is there now
        return S_ISREG(info.st_mode);
    }

    std::mutex m_Lock;
    std::string m_Root;    // guarded by m_Lock; the root m_Directory was opened for
    int m_Directory = -1;  // guarded by m_Lock
    bool m_Reopen = false; // guarded by m_Lock; the root could not be opened and now can
};

// One test of the stored file at `fullPath` = root + "files/" + name (links followed); an
// unreadable location counts as no file there. Every byte load asks this on the main thread,
// so no path object is built.
bool IsStoredFile(std::string_view root, const std::string& fullPath)
{
    return PersistentRoot::Shared().IsStoredFile(root, fullPath);
}

// The same test by opening the file: true with `opened` set when it is a file that could be
// opened. Non-blocking, so that a pipe under a stored name cannot hold the caller; that has no
// effect on the reads of a regular file.
bool OpenStoredFile(std::string_view root, const std::string& fullPath, Platform::FileDescriptor& opened)
{
    Platform::FileDescriptor file = PersistentRoot::Shared().Open(root, fullPath);
    if (!file)
    {
        // Not there; anything else (no read permission, no descriptor left) is for the plain
        // test to answer and for the read to report.
        return errno != ENOENT && errno != ENOTDIR && IsStoredFile(root, fullPath);
    }
    struct stat info
    {
    };
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    opened = std::move(file);
    return true;
}

// The lookup order of both forms; `inPersistentCopy(root, fullPath)` tests the persistent
// candidate.
template <typename PersistentTest>
FileUtils::ResourcePathType Locate(std::string_view url, std::string& fullPath,
                                   PersistentTest inPersistentCopy)
{
    using Type = FileUtils::ResourcePathType;
    if (url.data() == nullptr)
        throw Platform::NullReferenceError("Object reference not set to an instance of an object. (url)");
    const std::string name = StringHash::HashedFileName(url);
    const RootsCopy& roots = Roots();
    const std::string_view root = PersistentCandidate(roots, name, fullPath);
    const bool inPersistent = !root.empty() && inPersistentCopy(root, fullPath);
    if (roots.UsePersistent)
        return inPersistent ? Type::Persistent : Type::Invalid;
    if (inPersistent)
        return Type::Persistent;
    return FileUtils::TryGetInAppResourceUrl(name, fullPath) ? Type::InApp : Type::Invalid;
}
} // namespace

bool FileUtils::TryGetPersitentResourceUrl(std::string_view url, std::string& fullPath)
{
    const std::string_view root = PersistentCandidate(Roots(), url, fullPath);
    return !root.empty() && IsStoredFile(root, fullPath);
}

bool FileUtils::TryGetInAppResourceUrl(std::string_view url, std::string& fullPath)
{
    fullPath = kFilesFolder;
    fullPath += url;
    return AndroidUtils::AndroidAsset_FileIsExist(fullPath);
}

FileUtils::ResourcePathType FileUtils::GetResourcePathType(std::string_view url, std::string& fullPath)
{
    return Locate(url, fullPath, IsStoredFile);
}

FileUtils::ResourcePathType FileUtils::GetResourcePathType(std::string_view url, std::string& fullPath,
                                                           Platform::FileDescriptor& opened)
{
    opened.Reset();
    return Locate(url, fullPath,
                  [&](std::string_view root, const std::string& path)
                  { return OpenStoredFile(root, path, opened); });
}
