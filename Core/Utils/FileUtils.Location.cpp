// Resource locations: where a stored file lies, in the downloaded update (persistent copy) or
// in the package (in-app copy), under its hashed name.

#include "Utils/FileUtils.h"

#include "AppBridge/AppBridge.h"
#include "Platform/App/Application.h"
#include "Platform/Errors.h"
#include "Utils/AndroidUtils.h"
#include "Utils/StringHash.h"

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

bool FileUtils::TryGetPersitentResourceUrl(std::string_view url, std::string& fullPath)
{
    const Platform::OptionalString root = AppBridge::ResourcePersistentPath();
    const std::string_view rootText = root ? std::string_view(*root) : std::string_view();
    fullPath.clear();
    fullPath.reserve(rootText.size() + kFilesFolder.size() + url.size());
    fullPath.append(rootText).append(kFilesFolder).append(url);
    // Before the roots are set the path would be relative to the working directory, which is
    // no copy of the store.
    if (rootText.empty())
        return false;
    // One stat of the path as it stands (links followed); an unreadable location counts as no
    // file there. Every byte load asks this on the main thread, so no path object is built.
    struct stat info
    {
    };
    return ::stat(fullPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FileUtils::TryGetInAppResourceUrl(std::string_view url, std::string& fullPath)
{
    fullPath = kFilesFolder;
    fullPath += url;
    return AndroidUtils::AndroidAsset_FileIsExist(fullPath);
}

FileUtils::ResourcePathType FileUtils::GetResourcePathType(std::string_view url, std::string& fullPath)
{
    if (url.data() == nullptr)
        throw Platform::NullReferenceError("Object reference not set to an instance of an object. (url)");
    const std::string name = StringHash::HashedFileName(url);
    const bool inPersistent = TryGetPersitentResourceUrl(name, fullPath);
    if (AppBridge::IsUsePersistentPath())
        return inPersistent ? ResourcePathType::Persistent : ResourcePathType::Invalid;
    if (inPersistent)
        return ResourcePathType::Persistent;
    return TryGetInAppResourceUrl(name, fullPath) ? ResourcePathType::InApp : ResourcePathType::Invalid;
}
