// A tiny tmpfs mounted for one test, to make writes run out of space (or meet a read-only
// file system) for real. Mounting needs root (or a user namespace); tests skip when the
// machine does not allow it.
#pragma once

#include "Support/TestSupport.h"

#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace TestSupport
{
class SmallTmpfs
{
public:
    /// Mounts `kilobytes` of tmpfs, read-only when `readOnly`.
    explicit SmallTmpfs(int kilobytes, bool readOnly = false) : m_Path(m_Parent.Path() / "mnt")
    {
        std::filesystem::create_directory(m_Path);
        Mount(kilobytes, readOnly);
    }
    /// Mounts `kilobytes` of tmpfs on the directory `at` (made when missing), over what it holds.
    SmallTmpfs(int kilobytes, std::filesystem::path at) : m_Path(std::move(at))
    {
        std::filesystem::create_directories(m_Path);
        Mount(kilobytes, false);
    }
    ~SmallTmpfs()
    {
        if (m_Mounted)
            ::umount2(m_Path.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const noexcept { return m_Mounted; }
    const std::filesystem::path& Path() const noexcept { return m_Path; }

private:
    void Mount(int kilobytes, bool readOnly)
    {
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0777";
        m_Mounted = ::mount("tmpfs", m_Path.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }

    TempDir m_Parent;
    std::filesystem::path m_Path;
    bool m_Mounted = false;
};
} // namespace TestSupport

/// Skips the test unless `fs` is mounted.
#define SKIP_UNLESS_MOUNTED(fs)                                                                              \
    if (!(fs).Mounted())                                                                                     \
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root or a user namespace)"
