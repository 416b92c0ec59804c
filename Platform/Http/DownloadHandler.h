// Where the body of an HTTP request goes: into memory (MemoryDownloadHandler) or into a file
// (FileDownloadHandler). A file download writes through an AtomicFile: a temporary beside the
// destination that replaces it only when the request succeeds, so a failed or cancelled
// download never leaves a partial file in place of a good one, nor a temporary file.
// Threads: Open runs on the thread that sends the request; Write and Finish run on the
// transfer worker; Data is read by the request's owner once the request is done.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Platform
{
class AtomicFile;

class APPBRIDGE_PLATFORM_API DownloadHandler
{
public:
    virtual ~DownloadHandler();

    /// Prepares for the body; false with `error` set when it cannot be received.
    virtual bool Open(std::string& error) { return true; }
    /// The final answer's status and headers (names in lower case), once, before its first body
    /// byte; false with `error` set to abort the transfer.
    virtual bool BeginBody(long status, const std::map<std::string, std::string>& headers, std::string& error)
    {
        return true;
    }
    /// The server announced the body's length (it may still differ).
    virtual void ExpectLength(std::uint64_t length) {}
    /// Takes the next piece of the body; false with `error` set to abort the transfer.
    virtual bool Write(ByteView chunk, std::string& error) = 0;
    /// The transfer ended: `success` when the whole body arrived and the request succeeded.
    /// Returns false with `error` set when a successful body could not be kept.
    virtual bool Finish(bool success, std::string& error) { return true; }
    /// The body received in memory; empty for handlers that keep it elsewhere.
    virtual ByteView Data() const { return {}; }
};

class APPBRIDGE_PLATFORM_API MemoryDownloadHandler final : public DownloadHandler
{
public:
    void ExpectLength(std::uint64_t length) override;
    bool Write(ByteView chunk, std::string& error) override;
    ByteView Data() const override { return m_Data; }
    /// Hands the body over; the handler is empty afterwards.
    Bytes TakeData() { return std::move(m_Data); }

private:
    Bytes m_Data;
};

class APPBRIDGE_PLATFORM_API FileDownloadHandler final : public DownloadHandler
{
public:
    /// The body goes to `path` (created or replaced, a link's target rather than the link, the
    /// mode of an existing file kept); missing parent directories are created.
    explicit FileDownloadHandler(std::string path);
    ~FileDownloadHandler() override;

    const std::string& Path() const noexcept { return m_Path; }
    /// The temporary file being written; empty before Open and after Finish.
    const std::string& TemporaryPath() const noexcept { return m_TemporaryPath; }

    /// Checks the destination and opens its temporary, before any transfer starts: fails for
    /// an empty path, one ending in a separator, a directory that cannot be created or
    /// written, or a destination that is a directory.
    bool Open(std::string& error) override;
    bool Write(ByteView chunk, std::string& error) override;
    bool Finish(bool success, std::string& error) override;

private:
    std::string m_Path;
    std::string m_TemporaryPath;
    std::unique_ptr<AtomicFile> m_File;
};
} // namespace Platform
