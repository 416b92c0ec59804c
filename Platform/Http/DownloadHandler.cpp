#include "Platform/Http/DownloadHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform
{
namespace
{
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

std::string SystemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}
} // namespace

DownloadHandler::~DownloadHandler() = default;

void MemoryDownloadHandler::ExpectLength(std::uint64_t length)
{
    // A wrong announcement costs at most one early reservation; growth still works past it.
    constexpr std::uint64_t kMostReservedUpFront = std::uint64_t{1} << 30;
    if (length > m_Data.capacity() && length <= kMostReservedUpFront)
        m_Data.reserve(static_cast<std::size_t>(length));
}

bool MemoryDownloadHandler::Write(ByteView chunk, std::string& error)
{
    m_Data.insert(m_Data.end(), chunk.begin(), chunk.end());
    return true;
}

FileDownloadHandler::FileDownloadHandler(std::string path) : m_Path(std::move(path)) {}

FileDownloadHandler::~FileDownloadHandler()
{
    Discard();
}

bool FileDownloadHandler::Open(std::string& error)
{
    Discard();
    std::error_code code;
    auto parent = std::filesystem::path(m_Path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, code);
    if (code)
    {
        error = "Cannot create the directory " + parent.string() + ": " + code.message();
        return false;
    }
    static constexpr char kSuffix[] = ".part";
    std::string name = m_Path + ".XXXXXX" + kSuffix;
    m_Fd = ::mkostemps(name.data(), sizeof(kSuffix) - 1, O_CLOEXEC);
    if (m_Fd < 0)
    {
        error = SystemError("Cannot create a file beside", m_Path);
        return false;
    }
    m_TemporaryPath = std::move(name);
    return true;
}

bool FileDownloadHandler::Write(ByteView chunk, std::string& error)
{
    const std::uint8_t* data = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0)
    {
        ssize_t written = ::write(m_Fd, data, left);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            error = SystemError("Cannot write", m_TemporaryPath);
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool FileDownloadHandler::Finish(bool success, std::string& error)
{
    if (!success)
    {
        Discard();
        return true;
    }
    if (m_Fd < 0)
    {
        error = "The file " + m_Path + " was never opened";
        return false;
    }
    ::fchmod(m_Fd, OrdinaryFileMode());
    int fd = std::exchange(m_Fd, -1);
    if (::close(fd) != 0)
    {
        error = SystemError("Cannot write", m_TemporaryPath);
        Discard();
        return false;
    }
    if (std::rename(m_TemporaryPath.c_str(), m_Path.c_str()) != 0)
    {
        error = SystemError("Cannot replace", m_Path);
        Discard();
        return false;
    }
    m_TemporaryPath.clear();
    return true;
}

void FileDownloadHandler::Discard() noexcept
{
    if (m_Fd >= 0)
        ::close(std::exchange(m_Fd, -1));
    if (!m_TemporaryPath.empty())
    {
        ::unlink(m_TemporaryPath.c_str());
        m_TemporaryPath.clear();
    }
}
} // namespace Platform
