/*
 * Opens the path with open, then wraps the descriptor in a stdio FILE that buffers the reads and
 * writes. m_Last remembers the direction of the last transfer, so that a change between reading
 * and writing can first be settled with a reposition or flush. Length and SetLength work on the
 * descriptor beneath the buffer and therefore flush pending writes first. Positioning, Length and
 * SetLength need a regular file; plain reading and writing also work on pipes and devices.
 */
#include "appbridge/Platform/IO/FileStream.h"

#include "appbridge/Platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{
std::string ErrnoText(int error)
{
    return std::strerror(error);
}
} // namespace

FileStream::FileStream(const std::string& path, FileMode mode, FileAccess access) : m_Path(path)
{
    m_CanRead = access == FileAccess::Read || access == FileAccess::ReadWrite;
    m_CanWrite = access == FileAccess::Write || access == FileAccess::ReadWrite;
    // Checked before open, so a rejected combination never creates or truncates a file.
    if ((mode == FileMode::Truncate || mode == FileMode::Append || mode == FileMode::Create ||
         mode == FileMode::CreateNew) &&
        !m_CanWrite)
    {
        throw ArgumentError("FileStream: mode requires write access: " + path);
    }
    if (mode == FileMode::Append && m_CanRead)
    {
        throw ArgumentError("FileStream: Append can only be used for writing: " + path);
    }

    int flags = O_CLOEXEC;
    flags |= m_CanRead && m_CanWrite ? O_RDWR : (m_CanWrite ? O_WRONLY : O_RDONLY);
    switch (mode)
    {
    case FileMode::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case FileMode::Create:
        flags |= O_CREAT | O_TRUNC;
        break;
    case FileMode::Open:
        break;
    case FileMode::OpenOrCreate:
        flags |= O_CREAT;
        break;
    case FileMode::Truncate:
        flags |= O_TRUNC;
        break;
    case FileMode::Append:
        flags |= O_CREAT | O_APPEND;
        m_Append = true;
        break;
    default:
        throw ArgumentError("FileStream: unknown mode");
    }

    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
    {
        const int error = errno;
        if (error == ENOENT)
        {
            throw FileNotFoundError("Could not find file '" + path + "'");
        }
        throw IoError("Could not open file '" + path + "': " + ErrnoText(error));
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0)
    {
        const int error = errno;
        ::close(fd);
        throw IoError("Could not open file '" + path + "': " + ErrnoText(error));
    }
    // A directory can be opened for reading without an error, so it has to be turned away here.
    if (S_ISDIR(info.st_mode))
    {
        ::close(fd);
        throw IoError("Could not open file '" + path + "': it is a directory");
    }
    // The size of a pipe, socket or device is no length, and positioning fails on most of them.
    m_CanSeek = S_ISREG(info.st_mode);
    // The descriptor gives the exact open semantics; the FILE gives buffering. "w" here does
    // not truncate: the descriptor is already open.
    const char* fileMode = m_Append ? "ab" : (m_CanRead && m_CanWrite ? "r+b" : (m_CanWrite ? "wb" : "rb"));
    // From success on, the FILE owns the descriptor and fclose closes both; until then the error
    // paths must close it themselves.
    m_File = ::fdopen(fd, fileMode);
    if (m_File == nullptr)
    {
        const int error = errno;
        ::close(fd);
        throw IoError("Could not open file '" + path + "': " + ErrnoText(error));
    }
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_Path(std::move(other.m_Path)), m_File(other.m_File), m_CanRead(other.m_CanRead),
      m_CanWrite(other.m_CanWrite), m_CanSeek(other.m_CanSeek), m_Append(other.m_Append), m_Last(other.m_Last)
{
    other.m_File = nullptr;
}

FileStream::~FileStream()
{
    if (m_File != nullptr)
    {
        // A failure of the last flush is dropped here; Close reports it, so call that first when
        // the outcome matters.
        std::fclose(m_File);
    }
}

void FileStream::ThrowIo(const char* operation) const
{
    throw IoError(std::string("FileStream.") + operation + " failed on '" + m_Path +
                  "': " + ErrnoText(errno));
}

void FileStream::SwitchTo(LastOperation next)
{
    if (m_Last != LastOperation::None && m_Last != next)
    {
        // C requires a positioning call or a flush when one FILE turns from writing to reading,
        // and a positioning call for the way back. Seeking by 0 meets both and keeps the position;
        // a pipe cannot seek, so it is flushed.
        if (m_CanSeek ? ::fseeko(m_File, 0, SEEK_CUR) != 0 : std::fflush(m_File) != 0)
        {
            ThrowIo("Seek");
        }
    }
    m_Last = next;
}

std::int64_t FileStream::Length() const
{
    RequireSeekable();
    // Buffered writes must reach the file to count; a read buffer is left alone (flushing an
    // input stream would throw away what it has fetched).
    if (m_Last == LastOperation::Write && std::fflush(m_File) != 0)
    {
        ThrowIo("Flush");
    }
    struct stat info
    {
    };
    if (::fstat(::fileno(m_File), &info) != 0)
    {
        ThrowIo("Length");
    }
    return static_cast<std::int64_t>(info.st_size);
}

void FileStream::SetLength(std::int64_t length)
{
    RequireSeekable();
    RequireWritable();
    if (length < 0)
    {
        throw ArgumentOutOfRangeError("FileStream.SetLength: negative length");
    }
    const std::int64_t position = Position();
    // The buffer goes out first; written after the truncation, it could lengthen the file again.
    if (std::fflush(m_File) != 0 || ::ftruncate(::fileno(m_File), static_cast<off_t>(length)) != 0)
    {
        ThrowIo("SetLength");
    }
    // With the position at 100, a new length of 40 moves it to 40; at 10 it stays at 10.
    SetPosition(std::min(position, length));
}

std::int64_t FileStream::Position() const
{
    RequireSeekable();
    const off_t position = ::ftello(m_File);
    if (position < 0)
    {
        ThrowIo("Position");
    }
    return static_cast<std::int64_t>(position);
}

void FileStream::SetPosition(std::int64_t position)
{
    if (position < 0)
    {
        throw ArgumentOutOfRangeError("FileStream.Position: negative position");
    }
    Seek(position, SeekOrigin::Begin);
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin)
{
    RequireSeekable();
    int whence = SEEK_SET;
    switch (origin)
    {
    case SeekOrigin::Begin:
        whence = SEEK_SET;
        break;
    case SeekOrigin::Current:
        whence = SEEK_CUR;
        break;
    case SeekOrigin::End:
        whence = SEEK_END;
        break;
    default:
        throw ArgumentError("FileStream.Seek: unknown origin");
    }
    if (::fseeko(m_File, static_cast<off_t>(offset), whence) != 0)
    {
        if (errno == EINVAL)
        {
            throw IoError("An attempt was made to move the position before the beginning of the stream.");
        }
        ThrowIo("Seek");
    }
    // A seek separates reading from writing by itself, so the next transfer may go either way
    // without SwitchTo repositioning.
    m_Last = LastOperation::None;
    return Position();
}

std::size_t FileStream::Read(std::uint8_t* buffer, std::size_t count)
{
    RequireReadable();
    if (count == 0)
    {
        return 0;
    }
    SwitchTo(LastOperation::Read);
    // fread keeps going until count bytes are in, so a short result without an error means the end
    // of the input, and 0 means nothing was left.
    const std::size_t n = std::fread(buffer, 1, count, m_File);
    if (n < count && std::ferror(m_File))
    {
        std::clearerr(m_File);
        ThrowIo("Read");
    }
    std::clearerr(m_File); // an end-of-file mark must not stick once the file grows
    return n;
}

void FileStream::Write(const std::uint8_t* buffer, std::size_t count)
{
    RequireWritable();
    if (count == 0)
    {
        return;
    }
    SwitchTo(LastOperation::Write);
    // A full count means the bytes were accepted into the buffer, perhaps not yet by the file: a
    // full disk may show up only in a later Flush, seek or Close.
    if (std::fwrite(buffer, 1, count, m_File) != count)
    {
        std::clearerr(m_File);
        ThrowIo("Write");
    }
}

void FileStream::Flush()
{
    RequireOpen();
    // Hands the buffer to the system; it does not force the data to disk as fsync would.
    if (std::fflush(m_File) != 0)
    {
        ThrowIo("Flush");
    }
}

void FileStream::Close()
{
    if (m_File == nullptr)
    {
        return;
    }
    std::FILE* file = m_File;
    // Cleared first because fclose ends the FILE even when it fails; the destructor or a second
    // Close must not touch it again.
    m_File = nullptr;
    if (std::fclose(file) != 0)
    {
        throw IoError("FileStream.Close failed on '" + m_Path + "': " + ErrnoText(errno));
    }
}
} // namespace Platform
