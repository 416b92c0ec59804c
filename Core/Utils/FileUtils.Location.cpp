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
#include <fcntl.h>
#include <sys/stat.h>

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
// Sets `fullPath` to the persistent candidate of the stored name `url`; false when the roots
// are not set yet (the path would then be relative to the working directory, no copy of the
// store).
bool PersistentCandidate(std::string_view url, std::string& fullPath)
{
    const Platform::OptionalString root = AppBridge::ResourcePersistentPath();
    const std::string_view rootText = root ? std::string_view(*root) : std::string_view();
    fullPath.clear();
    fullPath.reserve(rootText.size() + kFilesFolder.size() + url.size());
    fullPath.append(rootText).append(kFilesFolder).append(url);
    return !rootText.empty();
}

// One stat of the path as it stands (links followed); an unreadable location counts as no
// file there. Every byte load asks this on the main thread, so no path object is built.
bool IsStoredFile(const std::string& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The same test by opening the file: true with `opened` set when it is a file that could be
// opened. Non-blocking, so that a pipe under a stored name cannot hold the caller; that has no
// effect on the reads of a regular file.
bool OpenStoredFile(const std::string& path, Platform::FileDescriptor& opened)
{
    Platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file)
    {
        // Not there; anything else (no read permission, no descriptor left) is for the plain
        // test to answer and for the read to report.
        return errno != ENOENT && errno != ENOTDIR && IsStoredFile(path);
    }
    struct stat info
    {
    };
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    opened = std::move(file);
    return true;
}

// The lookup order of both forms; `inPersistentCopy(fullPath)` tests the persistent candidate.
template <typename PersistentTest>
FileUtils::ResourcePathType Locate(std::string_view url, std::string& fullPath,
                                   PersistentTest inPersistentCopy)
{
    using Type = FileUtils::ResourcePathType;
    if (url.data() == nullptr)
        throw Platform::NullReferenceError("Object reference not set to an instance of an object. (url)");
    const std::string name = StringHash::HashedFileName(url);
    const bool inPersistent = PersistentCandidate(name, fullPath) && inPersistentCopy(fullPath);
    if (AppBridge::IsUsePersistentPath())
        return inPersistent ? Type::Persistent : Type::Invalid;
    if (inPersistent)
        return Type::Persistent;
    return FileUtils::TryGetInAppResourceUrl(name, fullPath) ? Type::InApp : Type::Invalid;
}
} // namespace

bool FileUtils::TryGetPersitentResourceUrl(std::string_view url, std::string& fullPath)
{
    return PersistentCandidate(url, fullPath) && IsStoredFile(fullPath);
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
    return Locate(url, fullPath, [&](const std::string& path) { return OpenStoredFile(path, opened); });
}
