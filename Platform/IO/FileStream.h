// A stream over a file of the file system, buffered. The mode says whether the file must
// exist, is created or is truncated; the access says which directions are allowed. Only a
// regular file can seek and has a length: over a pipe, FIFO, socket or device the stream
// reads and writes in order, says CanSeek() false, and refuses the positioning operations.
// Not thread-safe: one thread at a time per stream object. The file is closed by Close() or
// by the destructor.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/IO/Stream.h"

#include <cstdio>
#include <string>

namespace Platform
{
enum class FileMode : std::int32_t
{
    CreateNew = 1,    ///< create; fails if the file exists
    Create = 2,       ///< create, or truncate an existing file
    Open = 3,         ///< the file must exist (FileNotFoundError otherwise)
    OpenOrCreate = 4, ///< open, or create when missing
    Truncate = 5,     ///< the file must exist; its content is dropped
    Append = 6,       ///< open or create, positioned at the end; writing only
};

enum class FileAccess : std::int32_t
{
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

class APPBRIDGE_PLATFORM_API FileStream final : public Stream
{
public:
    /// Opens `path`. Raises FileNotFoundError when a file that must exist is missing (or its
    /// directory is), IoError for every other failure, ArgumentError for a mode that does not
    /// fit the access (Truncate or Append without writing).
    FileStream(const std::string& path, FileMode mode, FileAccess access);
    /// Opens for reading an existing file.
    static FileStream OpenRead(const std::string& path)
    {
        return FileStream(path, FileMode::Open, FileAccess::Read);
    }
    /// Creates or truncates a file for writing.
    static FileStream Create(const std::string& path)
    {
        return FileStream(path, FileMode::Create, FileAccess::Write);
    }

    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&&) = delete;
    ~FileStream() override;

    bool CanRead() const override { return m_File != nullptr && m_CanRead; }
    bool CanWrite() const override { return m_File != nullptr && m_CanWrite; }
    bool CanSeek() const override { return m_File != nullptr && m_CanSeek; }
    bool IsOpen() const override { return m_File != nullptr; }

    std::int64_t Length() const override;
    void SetLength(std::int64_t length) override;
    std::int64_t Position() const override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;

    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Flush() override;
    void Close() override;

    using Stream::Read;
    using Stream::Write;

    const std::string& Path() const { return m_Path; }

private:
    enum class LastOperation
    {
        None,
        Read,
        Write,
    };
    /// The C library requires a seek or flush between a read and a write on one stream (a
    /// flush where the file cannot seek).
    void SwitchTo(LastOperation next);
    [[noreturn]] void ThrowIo(const char* operation) const;

    std::string m_Path;
    std::FILE* m_File = nullptr;
    bool m_CanRead = false;
    bool m_CanWrite = false;
    bool m_CanSeek = false;
    bool m_Append = false;
    LastOperation m_Last = LastOperation::None;
};
} // namespace Platform
