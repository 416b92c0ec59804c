#include "DefaultTemporaryCache.h"

#include "appbridge/Platform/Errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// A directory (followed if `followLink`) owned by this user that no one else may enter.
bool PrivateDirectory(const std::string& path, bool followLink)
{
    struct stat info
    {
    };
    if ((followLink ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0 &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

// The folder at `path`, made private if it is not there; false when it is there and is not a
// private directory of this user (someone else's, a link, open to others).
bool MakeOrTakePrivate(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return PrivateDirectory(path, false); // a umask cannot widen 0700
    return errno == EEXIST && PrivateDirectory(path, false);
}
} // namespace

std::string DefaultTemporaryCache(std::string& warning)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && runtime[0] == '/' && PrivateDirectory(runtime, true))
    {
        const std::string path = std::string(runtime) + "/appbridge-host";
        if (MakeOrTakePrivate(path))
            return path;
    }
    const std::string base =
        (std::filesystem::temp_directory_path() / "appbridge-host-").string() + std::to_string(::geteuid());
    if (MakeOrTakePrivate(base))
        return base;
    std::vector<char> name(base.begin(), base.end());
    for (const char c : std::string_view("-XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        throw Platform::IoError("no temporary cache folder can be made in " +
                                std::filesystem::temp_directory_path().string() + ": " +
                                std::strerror(errno) + " (pass --temp DIR)");
    warning = base + " is not a private folder of this user; the temporary cache is " + name.data() +
              " for this run (pass --temp DIR to choose one)";
    return name.data();
}
