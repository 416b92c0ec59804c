// Where the body of an HTTP request goes: into memory (MemoryDownloadHandler) or into a file
// (FileDownloadHandler). A body in memory takes memory as its bytes arrive, in pieces, never a
// doubling buffer, so a body stopped at a request's size limit has cost about that limit. A file download
// writes through an AtomicFile: a temporary beside the destination that replaces it only when the request
// succeeds, so a failed or cancelled download never leaves a partial file in place of a good one, nor a
// temporary file. Threads: Open runs on the thread that sends the request; Write and Finish run on the
// transfer worker (on a writer thread for a handler that does disk work, see DoesDiskWork); Data is
// read by the request's owner once the request is done.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    /// Whether BeginBody, Write and Finish do disk work. Such a handler's calls run on a
    /// writer thread instead of the transfer worker, one after the other in the order of the
    /// body, each chunk copied (at most about 1 MiB of body waits per transfer; the transfer
    /// is paused meanwhile), and ExpectLength is not called. A false from BeginBody or Write
    /// then ends the transfer as soon as the worker learns of it (at its next chunk).
    virtual bool DoesDiskWork() const { return false; }
};

class APPBRIDGE_PLATFORM_API MemoryDownloadHandler final : public DownloadHandler
{
public:
    /// While the body arrives it is kept in pieces of this size (a small body in one buffer
    /// that grows up to it), so its memory is at most one piece more than its bytes. Finish
    /// joins the pieces into one buffer of exactly the body's size, freeing each piece as soon
    /// as it is copied.
    static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

    /// Reserves an announced length at once (up to 1 GiB), before any byte has arrived.
    void ExpectLength(std::uint64_t length) override;
    bool Write(ByteView chunk, std::string& error) override;
    bool Finish(bool success, std::string& error) override;
    /// The body, in one piece (joined here if Finish has not run).
    ByteView Data() const override;
    /// Hands the body over; the handler is empty afterwards.
    Bytes TakeData();

    /// The most memory the body held at once while it arrived (the bytes its buffers had
    /// reserved): what a body cost, for tests and diagnostics.
    std::size_t PeakReservedBytes() const noexcept { return m_PeakReserved; }

private:
    void Join() const;

    // The body is m_Pieces (full, in order) followed by m_Data; after Join, m_Data alone.
    mutable std::vector<Bytes> m_Pieces;
    mutable Bytes m_Data;
    std::size_t m_PiecesReserved = 0;
    std::size_t m_PeakReserved = 0;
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
    bool DoesDiskWork() const override { return true; }

private:
    std::string m_Path;
    std::string m_TemporaryPath;
    std::unique_ptr<AtomicFile> m_File;
};
} // namespace Platform
