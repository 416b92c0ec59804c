// An owned POSIX file descriptor: closed when its owner goes, movable, not copyable.
// Threads: one owner at a time; hand it over by moving.
#pragma once

#include <unistd.h>
#include <utility>

namespace Platform
{
class FileDescriptor
{
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_Fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_Fd, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    /// The descriptor, or -1 when none is held.
    int Get() const { return m_Fd; }
    explicit operator bool() const { return m_Fd >= 0; }
    /// Closes what is held and takes `fd` (-1: nothing).
    void Reset(int fd = -1)
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = fd;
    }

private:
    int m_Fd = -1;
};
} // namespace Platform
