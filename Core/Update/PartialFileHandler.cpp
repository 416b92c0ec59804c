#include "appbridge/Update/PartialFileHandler.h"

#include "appbridge/Platform/IO/FileOps.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
std::string Errno(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// A validator If-Range can carry: a strong entity tag, else the last-modified date.
std::string ValidatorOf(const std::map<std::string, std::string>& headers)
{
    if (auto tag = headers.find("etag"); tag != headers.end() && tag->second.rfind("W/", 0) != 0)
        return tag->second;
    if (auto date = headers.find("last-modified"); date != headers.end())
        return date->second;
    return {};
}

// Digits only (no sign, no space), as a byte position is written; advances `text` past them.
std::optional<std::uint64_t> TakePosition(std::string_view& text)
{
    std::uint64_t value = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc() || end == text.data())
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// The first byte of a consistent "Content-Range: bytes FIRST-LAST/LENGTH" value (LENGTH may be
// "*"; FIRST <= LAST < LENGTH), or -1 for any other value: a multipart answer has none, and
// "bytes */LENGTH" names no range.
long long RangeStart(const std::map<std::string, std::string>& headers)
{
    auto found = headers.find("content-range");
    constexpr std::string_view kUnit = "bytes ";
    if (found == headers.end() || found->second.rfind(kUnit, 0) != 0)
        return -1;
    std::string_view value = std::string_view(found->second).substr(kUnit.size());
    const auto first = TakePosition(value);
    if (!first || value.empty() || value.front() != '-')
        return -1;
    value.remove_prefix(1);
    const auto last = TakePosition(value);
    if (!last || *last < *first || value.empty() || value.front() != '/')
        return -1;
    value.remove_prefix(1);
    if (value != "*")
    {
        const auto length = TakePosition(value);
        if (!length || !value.empty() || *last >= *length)
            return -1;
    }
    return *first > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
               ? -1
               : static_cast<long long>(*first);
}
} // namespace

PartialFileHandler::PartialFileHandler(std::string partPath, std::uint64_t expectedSize,
                                       std::uint64_t resumeFrom)
    : m_Path(std::move(partPath)), m_Expected(expectedSize), m_Offset(resumeFrom)
{
}

PartialFileHandler::~PartialFileHandler()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

bool PartialFileHandler::Open(std::string& error)
{
    m_Fd = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_Fd < 0)
    {
        m_DiskError = errno;
        error = Errno("cannot open " + m_Path);
        return false;
    }
    // The bytes already there go into the digest first.
    std::vector<std::uint8_t> piece(256 * 1024);
    std::uint64_t hashed = 0;
    while (hashed < m_Offset)
    {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), m_Offset - hashed));
        const ssize_t got = ::pread(m_Fd, piece.data(), want, static_cast<off_t>(hashed));
        if (got <= 0)
            break;
        m_Md5.Update(Platform::ByteView(piece.data(), static_cast<std::size_t>(got)));
        hashed += static_cast<std::uint64_t>(got);
    }
    if (hashed < m_Offset)
        return StartOver(error); // shorter than it was: nothing to resume
    if (::ftruncate(m_Fd, static_cast<off_t>(m_Offset)) != 0 || ::lseek(m_Fd, 0, SEEK_END) < 0)
    {
        m_DiskError = errno;
        error = Errno("cannot prepare " + m_Path);
        return false;
    }
    m_Have.store(m_Offset, std::memory_order_relaxed);
    return true;
}

bool PartialFileHandler::StartOver(std::string& error)
{
    m_Offset = 0;
    m_Md5.Final();
    m_Have.store(0, std::memory_order_relaxed);
    if (::ftruncate(m_Fd, 0) != 0 || ::lseek(m_Fd, 0, SEEK_SET) < 0)
    {
        m_DiskError = errno;
        error = Errno("cannot truncate " + m_Path);
        return false;
    }
    return true;
}

bool PartialFileHandler::BeginBody(long status, const std::map<std::string, std::string>& headers,
                                   std::string& error)
{
    if (status < 200 || status >= 300)
    {
        // An error answer's page is not the file: the request fails on its status, and the
        // partial and its validator stay for the attempt that resumes from them.
        m_ErrorAnswer = true;
        return true;
    }
    if (status == 206 && RangeStart(headers) != static_cast<long long>(m_Offset))
    {
        // A range that does not start where the partial ends (or one nobody asked for) must
        // never be appended: refused at once, before a byte of it is written.
        m_BadRange = true;
        error = "the server answered another range than asked for (" + std::to_string(m_Offset) + "-)";
        return false;
    }
    if (m_Offset > 0 && status != 206)
    {
        // The whole file (no ranges, or the file changed since the partial was written).
        if (!StartOver(error))
            return false;
    }
    // Kept at once, so that a resume also works after the app was killed.
    const std::string validator = ValidatorOf(headers);
    if (validator.empty())
        Platform::FileOps::Unlink(ValidatorPath(m_Path));
    else if (!KeepValidator(validator, error))
        return false;
    return true;
}

bool PartialFileHandler::KeepValidator(const std::string& validator, std::string& error)
{
    // Written in place and not flushed (a flush per file is what made small files slow): a
    // validator that a crash cut short or emptied is either refused by the update or sent
    // in If-Range and not matched, and the server then sends the whole file. A disk that takes
    // no more is no cut-off connection: its errno is kept.
    const std::string path = ValidatorPath(m_Path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        m_DiskError = errno;
        error = Errno("cannot open " + path);
        return false;
    }
    std::size_t written = 0;
    while (written < validator.size())
    {
        const ssize_t n =
            Platform::FileOps::Write(fd, validator.data() + written, validator.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            m_DiskError = errno;
            error = Errno("cannot write " + path);
            ::close(fd);
            Platform::FileOps::Unlink(path);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
    {
        m_DiskError = errno;
        error = Errno("cannot close " + path);
        Platform::FileOps::Unlink(path);
        return false;
    }
    return true;
}

bool PartialFileHandler::Write(Platform::ByteView chunk, std::string& error)
{
    if (m_ErrorAnswer)
        return true;
    const std::uint64_t have = m_Have.load(std::memory_order_relaxed);
    if (have + chunk.size() > m_Expected)
    {
        m_TooLarge = true;
        error = "the body is larger than the file list says (" + std::to_string(m_Expected) + " bytes)";
        return false;
    }
    std::size_t written = 0;
    while (written < chunk.size())
    {
        const ssize_t n = Platform::FileOps::Write(m_Fd, chunk.data() + written, chunk.size() - written);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            m_DiskError = errno;
            error = Errno("cannot write " + m_Path);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    m_Md5.Update(chunk);
    m_Have.store(have + chunk.size(), std::memory_order_relaxed);
    return true;
}

bool PartialFileHandler::Finish(bool success, std::string& error)
{
    if (success)
        m_Digest = m_Md5.Final();
    if (m_Fd >= 0 && ::close(m_Fd) != 0 && success)
    {
        m_Fd = -1;
        m_DiskError = errno;
        error = Errno("cannot close " + m_Path);
        return false;
    }
    m_Fd = -1;
    return true;
}
