/*
 * Passes disk-changing calls to the system after asking Fail, which counts the call and may answer
 * it with -1 and a chosen errno instead. The recursive removal and the directory creation are
 * built on these same wrappers, so a fault can strike in the middle of either. Lookups such as
 * lstat, stat and opendir are not counted. The settings and counters are shared by the whole
 * process: Arm or Reset starts a new count, then Calls and Injected tell what happened since.
 */
#include "appbridge/Platform/IO/FileOps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Platform
{
namespace
{
// What is armed. kNever: no fault; calls are still counted, so a fault-free run tells a sweep
// how many calls it has to go through.
constexpr std::uint64_t kNever = 0;
std::atomic<std::uint64_t> g_FailAt{kNever};
std::atomic<int> g_Error{0};
std::atomic<bool> g_Persistent{false};
std::atomic<std::uint32_t> g_Kinds{FileOps::kAll};
std::atomic<std::uint64_t> g_Calls{0};
std::atomic<std::uint64_t> g_Injected{0};

// Uses lstat, not stat, so a link to a directory counts as a non-directory and RemoveAll unlinks
// it without entering its target.
bool IsDirectoryNoFollow(const std::string& path, int& error)
{
    struct stat st = {};
    if (::lstat(path.c_str(), &st) != 0)
    {
        error = errno;
        return false;
    }
    error = 0;
    return S_ISDIR(st.st_mode);
}
} // namespace

bool FileOps::Fail(Kind kind)
{
    // A kind outside the mask passes without being counted, so the armed number refers to calls of
    // the chosen kinds alone.
    if ((g_Kinds.load(std::memory_order_relaxed) & kind) == 0)
        return false;
    const std::uint64_t call = g_Calls.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t at = g_FailAt.load(std::memory_order_relaxed);
    // Armed at 3, calls 1 and 2 go through and 3 fails; call 4 goes through again unless the fault
    // is persistent.
    if (at == kNever || call < at || (call > at && !g_Persistent.load(std::memory_order_relaxed)))
        return false;
    g_Injected.fetch_add(1, std::memory_order_relaxed);
    errno = g_Error.load(std::memory_order_relaxed);
    return true;
}

ssize_t FileOps::Write(int fd, const void* data, std::size_t size)
{
    return Fail(kWrite) ? -1 : ::write(fd, data, size);
}

int FileOps::Fsync(int fd)
{
    return Fail(kFlush) ? -1 : ::fsync(fd);
}

int FileOps::SyncFs(int fd)
{
    return Fail(kFlush) ? -1 : ::syncfs(fd);
}

int FileOps::Rename(const std::string& from, const std::string& to)
{
    return Fail(kRename) ? -1 : std::rename(from.c_str(), to.c_str());
}

int FileOps::Rename2(const std::string& from, const std::string& to, unsigned flags)
{
    if (Fail(kRename))
        return -1;
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags));
}

int FileOps::Link(const std::string& from, const std::string& to)
{
    return Fail(kLink) ? -1 : ::link(from.c_str(), to.c_str());
}

int FileOps::MakeDirectory(const std::string& path, mode_t mode)
{
    return Fail(kMakeDirectory) ? -1 : ::mkdir(path.c_str(), mode);
}

int FileOps::Unlink(const std::string& path)
{
    return Fail(kRemove) ? -1 : ::unlink(path.c_str());
}

int FileOps::RemoveDirectory(const std::string& path)
{
    return Fail(kRemove) ? -1 : ::rmdir(path.c_str());
}

void FileOps::RemoveAll(const std::string& path, std::error_code& error)
{
    error.clear();
    int statError = 0;
    const bool directory = IsDirectoryNoFollow(path, statError);
    if (statError == ENOENT)
        return;
    if (statError != 0)
    {
        error.assign(statError, std::generic_category());
        return;
    }
    if (!directory)
    {
        // ENOENT here means the entry vanished after the lstat, which is the outcome wanted.
        if (Unlink(path) != 0 && errno != ENOENT)
            error.assign(errno, std::generic_category());
        return;
    }
    std::vector<std::string> names;
    {
        // The names are gathered and the directory closed before anything in it is removed, so
        // deletions do not disturb the listing and deep trees hold no chain of open descriptors.
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
        if (!dir)
        {
            error.assign(errno, std::generic_category());
            return;
        }
        while (const dirent* entry = ::readdir(dir.get()))
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
    }
    for (const std::string& name : names)
    {
        RemoveAll(path + "/" + name, error);
        // Stopping at once also keeps the error: the next call would clear it on entry.
        if (error)
            return;
    }
    if (RemoveDirectory(path) != 0 && errno != ENOENT)
        error.assign(errno, std::generic_category());
}

void FileOps::CreateDirectories(const std::string& path, std::error_code& error)
{
    error.clear();
    if (path.empty())
    {
        error.assign(ENOENT, std::generic_category());
        return;
    }
    // Every prefix ending before a separator, then the whole path, from the root down.
    std::size_t end = path.find('/', 1);
    for (;;)
    {
        // For /a/b this gives /a, then /a/b; at npos substr takes the whole path.
        const std::string prefix = path.substr(0, end);
        struct stat st = {};
        if (!prefix.empty() && ::stat(prefix.c_str(), &st) != 0)
        {
            // Another process may create the directory between the stat and this call, so EEXIST
            // is accepted.
            if (MakeDirectory(prefix) != 0 && errno != EEXIST)
            {
                error.assign(errno, std::generic_category());
                return;
            }
        }
        else if (!prefix.empty() && !S_ISDIR(st.st_mode))
        {
            error.assign(ENOTDIR, std::generic_category());
            return;
        }
        if (end == std::string::npos)
            return;
        end = path.find('/', end + 1);
    }
}

void FileOps::Faults::Arm(std::uint64_t call, int error, bool persistent, std::uint32_t kinds)
{
    g_FailAt.store(kNever, std::memory_order_relaxed);
    g_Error.store(error, std::memory_order_relaxed);
    g_Persistent.store(persistent, std::memory_order_relaxed);
    g_Kinds.store(kinds, std::memory_order_relaxed);
    g_Calls.store(0, std::memory_order_relaxed);
    g_Injected.store(0, std::memory_order_relaxed);
    // Stored last, once the error, mask and zeroed counts it relies on are set; a call of 0 equals
    // kNever and only counts.
    g_FailAt.store(call, std::memory_order_seq_cst);
}

void FileOps::Faults::Reset()
{
    // The error number can stay as it is, since it is read only when a fault fires.
    g_FailAt.store(kNever, std::memory_order_seq_cst);
    g_Kinds.store(kAll, std::memory_order_relaxed);
    g_Persistent.store(false, std::memory_order_relaxed);
    g_Calls.store(0, std::memory_order_relaxed);
    g_Injected.store(0, std::memory_order_relaxed);
}

std::uint64_t FileOps::Faults::Calls()
{
    return g_Calls.load(std::memory_order_relaxed);
}

std::uint64_t FileOps::Faults::Injected()
{
    return g_Injected.load(std::memory_order_relaxed);
}
} // namespace Platform
