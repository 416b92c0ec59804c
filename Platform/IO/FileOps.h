// The one seam through which the file operations that change a disk go: writing, flushing,
// renaming, linking, creating directories and removing. Each call does what the POSIX call of
// the same name does (the result and errno as it sets them), so callers keep their own error
// handling; tests arm FileOps::Faults to make a chosen call fail as a full or failing disk
// would (ENOSPC, EIO) and sweep every call of a run, one run per call, the way storage
// engines test their recovery.
// Thread-safe: any thread may call the operations; the fault settings are atomics (a test arms
// them while no other test runs).
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <system_error>

namespace Platform
{
class APPBRIDGE_PLATFORM_API FileOps
{
public:
    FileOps() = delete;

    /// The kinds of operation, for faults aimed at some of them (a bit each).
    enum Kind : std::uint32_t
    {
        kWrite = 1u << 0,
        kFlush = 1u << 1, ///< fsync, syncfs
        kRename = 1u << 2,
        kLink = 1u << 3,
        kMakeDirectory = 1u << 4,
        kRemove = 1u << 5, ///< unlink, rmdir
        kAll = 0x3Fu,
    };

    static ssize_t Write(int fd, const void* data, std::size_t size);
    static int Fsync(int fd);
    /// Flushes the whole file system `fd` lies on.
    static int SyncFs(int fd);
    static int Rename(const std::string& from, const std::string& to);
    /// renameat2 with `flags` (RENAME_EXCHANGE, RENAME_NOREPLACE), relative to the current
    /// directory.
    static int Rename2(const std::string& from, const std::string& to, unsigned flags);
    static int Link(const std::string& from, const std::string& to);
    static int MakeDirectory(const std::string& path, mode_t mode = 0777);
    static int Unlink(const std::string& path);
    static int RemoveDirectory(const std::string& path);

    /// Removes `path` and, for a directory, everything below it (symbolic links are removed,
    /// never followed). A missing path is no error. Sets `error` from the first failure.
    static void RemoveAll(const std::string& path, std::error_code& error);
    /// Creates `path` and every missing ancestor. An existing directory is no error; a file in
    /// the way is (ENOTDIR / EEXIST). Sets `error` from the first failure.
    static void CreateDirectories(const std::string& path, std::error_code& error);

    /// Faults for tests. Calls are counted from 1 since the last Arm or Reset, whichever kind
    /// they are; the armed call (and, when persistent, every later one of the chosen kinds)
    /// fails with the chosen errno without touching the disk.
    class APPBRIDGE_PLATFORM_API Faults
    {
    public:
        Faults() = delete;
        /// Makes call number `call` (from 1) among the calls of `kinds` fail with `error`.
        /// `persistent`: so do all later calls of those kinds (a disk that stays full).
        static void Arm(std::uint64_t call, int error, bool persistent = false, std::uint32_t kinds = kAll);
        /// No faults; the count starts again at 0.
        static void Reset();
        /// Calls of the armed kinds (all kinds after Reset) since the last Arm or Reset.
        static std::uint64_t Calls();
        /// Calls that were made to fail since the last Arm or Reset.
        static std::uint64_t Injected();
    };

private:
    // Counts a call of `kind`; true (with errno set) when it is to fail.
    static bool Fail(Kind kind);
};
} // namespace Platform
