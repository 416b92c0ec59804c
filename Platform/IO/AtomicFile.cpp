#include "appbridge/Platform/IO/AtomicFile.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileOps.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform
{
namespace
{
// Linux follows at most 40 links while resolving a path; so does the destination check.
constexpr int kMostLinksFollowed = 40;
// Attempts at one slot whose name was renamed or removed between our open and our lock.
constexpr int kAttemptsPerSlot = 8;

[[noreturn]] void ThrowSystemError(std::string_view what, std::string_view path, int error)
{
    std::string text =
        "AtomicFile: " + std::string(what) + " '" + std::string(path) + "': " + std::strerror(error);
    if (error == ENOENT || error == ENOTDIR)
        throw FileNotFoundError(text);
    throw IoError(text);
}

// The permissions an ordinary file creation would give (0666 less the umask). The umask is
// read, not set, because setting it to read it races with other threads creating files.
mode_t OrdinaryFileMode()
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Umask:", 0) == 0)
        {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

void RequireFileName(std::string_view path, std::string_view given)
{
    if (path.empty())
        throw ArgumentError("AtomicFile: the path is empty");
    if (path.back() == '/')
        throw ArgumentError("AtomicFile: '" + std::string(given) + "' names a directory, not a file");
}

// Follows symbolic links at the last component, so that the link's target is replaced.
std::string ResolveLinks(std::string_view given)
{
    std::string current(given);
    for (int hops = 0; hops <= kMostLinksFollowed; ++hops)
    {
        struct stat st = {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0)
            ThrowSystemError("cannot read the link", current, errno);
        target.resize(static_cast<std::size_t>(length));
        if (target.empty())
            ThrowSystemError("cannot follow the link", current, ENOENT);
        if (target.front() == '/')
        {
            current = std::move(target);
        }
        else
        {
            const std::size_t slash = current.rfind('/');
            current = slash == std::string::npos ? target : current.substr(0, slash + 1) + target;
        }
        RequireFileName(current, given);
    }
    ThrowSystemError("cannot follow the links of", given, ELOOP);
}

std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TemporaryName(const std::string& destination, int slot)
{
    // FNV-1a: stable across runs and processes, which is what finding a stale temporary needs.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : FileNameOf(destination))
    {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    char name[48];
    std::snprintf(name, sizeof name, ".ab%016llx.%d.tmp", static_cast<unsigned long long>(hash), slot);
    const std::string directory = DirectoryOf(destination);
    return (directory == "/" ? "/" : directory + "/") + name;
}

bool SameFile(int fd, const std::string& path)
{
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Opens the temporary of `slot` and takes its lock: a new file, or a stale one whose writer
// is gone. -1 when a live writer holds the slot.
int TakeSlot(const std::string& name)
{
    for (int attempt = 0; attempt < kAttemptsPerSlot; ++attempt)
    {
        // O_NONBLOCK: a FIFO planted under the name must not block the open.
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
        {
            if (errno == EINTR)
                continue;
            ThrowSystemError("cannot create the temporary file", name, errno);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            ::close(fd);
            return -1;
        }
        // The lock is ours; the name must still be this file (its writer may have renamed or
        // removed it between our open and our lock) and a plain file.
        struct stat st = {};
        if (!SameFile(fd, name) || ::fstat(fd, &st) != 0)
        {
            ::close(fd);
            continue;
        }
        if (!S_ISREG(st.st_mode) || ::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0)
        {
            const int error = S_ISREG(st.st_mode) ? errno : EEXIST;
            ::close(fd);
            ThrowSystemError("cannot use the temporary file", name, error);
        }
        return fd;
    }
    return -1;
}
} // namespace

void AtomicFile::Replace(std::string_view path, ByteView bytes)
{
    AtomicFile file(path);
    file.Write(bytes);
    file.Commit();
}

std::string AtomicFile::TemporaryPathFor(std::string_view path, int slot)
{
    RequireFileName(path, path);
    return TemporaryName(ResolveLinks(path), slot);
}

AtomicFile::AtomicFile(std::string_view path)
{
    RequireFileName(path, path);
    m_Destination = ResolveLinks(path);

    struct stat st = {};
    if (::stat(m_Destination.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            ThrowSystemError("cannot replace", m_Destination, EISDIR);
        m_Mode = st.st_mode & 07777;
    }
    else
    {
        m_Mode = OrdinaryFileMode();
    }
    const std::string directory = DirectoryOf(m_Destination);
    if (::stat(directory.c_str(), &st) != 0)
        ThrowSystemError("could not find a part of the path", m_Destination, errno);
    if (!S_ISDIR(st.st_mode))
        ThrowSystemError("could not find a part of the path", m_Destination, ENOTDIR);

    for (int slot = 0; slot < kTemporarySlots; ++slot)
    {
        std::string name = TemporaryName(m_Destination, slot);
        m_Fd = TakeSlot(name);
        if (m_Fd >= 0)
        {
            m_TemporaryPath = std::move(name);
            return;
        }
    }
    ThrowSystemError("too many writers at once of", m_Destination, EBUSY);
}

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::Write(ByteView bytes)
{
    if (m_Fd < 0)
        throw InvalidOperationError("AtomicFile: '" + m_Destination + "' is no longer being written");
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0)
    {
        const ssize_t written = FileOps::Write(m_Fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            Fail("cannot write", errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void AtomicFile::Commit()
{
    if (m_Fd < 0)
        throw InvalidOperationError("AtomicFile: '" + m_Destination + "' is no longer being written");
    if (::fchmod(m_Fd, static_cast<mode_t>(m_Mode)) != 0)
        Fail("cannot set the mode of", errno);
    if (FileOps::Fsync(m_Fd) != 0)
        Fail("cannot flush", errno);
    if (FileOps::Rename(m_TemporaryPath, m_Destination) != 0)
        Fail("cannot replace", errno);
    m_TemporaryPath.clear();
    // The rename is durable only once the directory entry is on disk too.
    const int directory = ::open(DirectoryOf(m_Destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int syncError = directory < 0 ? errno : (FileOps::Fsync(directory) == 0 ? 0 : errno);
    if (directory >= 0)
        ::close(directory);
    // Closing releases the lock; only now may another writer take the slot's name.
    ::close(std::exchange(m_Fd, -1));
    // Directories that cannot be flushed (some network file systems) still took the rename.
    if (syncError != 0 && syncError != EINVAL && syncError != EROFS)
        ThrowSystemError("cannot flush the directory of", m_Destination, syncError);
}

void AtomicFile::Discard() noexcept
{
    if (m_Fd < 0)
        return;
    // Removed while the lock is still held, so no other writer has taken the name meanwhile.
    if (!m_TemporaryPath.empty())
        FileOps::Unlink(m_TemporaryPath);
    m_TemporaryPath.clear();
    ::close(std::exchange(m_Fd, -1));
}

void AtomicFile::Fail(const char* what, int error)
{
    const std::string temporary = m_TemporaryPath;
    Discard();
    ThrowSystemError(what, m_Destination.empty() ? temporary : m_Destination, error);
}
} // namespace Platform
