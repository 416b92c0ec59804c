// The body handler of one update download: appends to the partial file "<md5>.part" from the
// bytes already there (the request asks for the rest with Range/If-Range), or starts it over
// when the server answers with the whole file; a 206 whose Content-Range does not start where
// the partial ends (also one nobody asked for) is refused before a byte of it is written, and
// the page of an error answer (4xx, 5xx) is dropped, leaving the partial as it was; hashes as it writes
// (the bytes on disk first), stops a body larger than the list says, and keeps the server's validator (a
// strong ETag, or Last-Modified) in "<md5>.part.validator" for a later resume. The partial stays on disk
// whatever happens; the update decides what to do with it.
// Nothing here is flushed to disk: the update makes its downloads durable once, before the switch,
// and the update checks every partial and download against the list's size and MD5 before it
// counts, so a crash that loses or tears a partial or its validator costs a restart of that file.
// Threads: constructed and opened on the main thread; BeginBody, Write and Finish run on a writer
// thread of the HTTP client, one after the other (DoesDiskWork); the results are read on the main
// thread once the request is done.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Http/DownloadHandler.h"

#include <atomic>
#include <cstdint>
#include <string>

class APPBRIDGE_API PartialFileHandler final : public Platform::DownloadHandler
{
public:
    PartialFileHandler(std::string partPath, std::uint64_t expectedSize, std::uint64_t resumeFrom);
    ~PartialFileHandler() override;

    bool Open(std::string& error) override;
    bool BeginBody(long status, const std::map<std::string, std::string>& headers,
                   std::string& error) override;
    bool Write(Platform::ByteView chunk, std::string& error) override;
    bool Finish(bool success, std::string& error) override;
    bool DoesDiskWork() const override { return true; }

    /// The validator file beside a partial.
    static std::string ValidatorPath(const std::string& partPath) { return partPath + ".validator"; }

    /// Bytes of the file on disk so far (for progress; any thread).
    std::uint64_t Have() const noexcept { return m_Have.load(std::memory_order_relaxed); }
    /// Once done: whether the body was larger than the list says.
    bool TooLarge() const noexcept { return m_TooLarge; }
    /// Once done: whether the server answered with another range than the one asked for (or
    /// with a range where none was asked for).
    bool BadRange() const noexcept { return m_BadRange; }
    /// Once done: the errno of a failed open, write or truncate of the files on disk (a full
    /// disk: ENOSPC), 0 when the disk took everything.
    int DiskError() const noexcept { return m_DiskError; }
    /// Once done and successful: the digest of the whole file.
    const Platform::Md5::Digest& Digest() const noexcept { return m_Digest; }
    /// Where the download started (0 after the server sent the whole file).
    std::uint64_t StartedAt() const noexcept { return m_Offset; }

private:
    bool StartOver(std::string& error);
    bool KeepValidator(const std::string& validator, std::string& error);

    std::string m_Path;
    std::uint64_t m_Expected;
    std::uint64_t m_Offset;
    int m_Fd = -1;
    Platform::Md5 m_Md5;
    std::atomic<std::uint64_t> m_Have{0};
    bool m_TooLarge = false;
    bool m_BadRange = false;
    bool m_ErrorAnswer = false; // the answer is an HTTP error: its body is dropped
    int m_DiskError = 0;
    Platform::Md5::Digest m_Digest{};
};
