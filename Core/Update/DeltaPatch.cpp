/*
 * Rebuilds a target file from a base file and a delta, and returns the target's MD5. Base and
 * target are mapped into memory while the delta is read in pieces; each piece goes to the applier,
 * which writes into the target mapping, and the newly written bytes are hashed at once. The caller
 * has to compare the digest with the expected one, as no comparison is made here.
 */
#include "appbridge/Update/DeltaPatch.h"

#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
[[noreturn]] void RaiseApplyError(const std::string& what, int error)
{
    throw Platform::IoError(what + ": " + std::strerror(error));
}

// A whole file mapped into memory, unmapped when it goes.
class FileMapping
{
public:
    FileMapping(int fd, std::size_t size, bool writable, const std::string& path) : m_Size(size)
    {
        // mmap refuses a length of zero, so an empty file stays unmapped and Bytes() gives an
        // empty view.
        if (size == 0)
            return;
        // MAP_SHARED carries writes through to the file; a private mapping would keep them in
        // memory.
        void* address =
            ::mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (address == MAP_FAILED)
            RaiseApplyError("cannot map " + path, errno);
        m_Address = static_cast<std::uint8_t*>(address);
        // Read once front to back, written once front to back.
        ::madvise(m_Address, size, MADV_SEQUENTIAL);
    }
    ~FileMapping()
    {
        if (m_Address)
            ::munmap(m_Address, m_Size);
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    Platform::MutableByteView Bytes() const { return {m_Address, m_Address ? m_Size : 0}; }

private:
    std::uint8_t* m_Address = nullptr;
    std::size_t m_Size;
};

Platform::FileDescriptor OpenForApply(const std::string& path, int flags)
{
    // The mode 0644 matters only when the call creates the file.
    Platform::FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0644));
    if (!fd)
        RaiseApplyError("cannot open " + path, errno);
    return fd;
}
} // namespace

Platform::Md5::Digest DeltaPatch::ApplyFile(const std::string& basePath, const std::string& deltaPath,
                                            const std::string& targetPath, std::uint64_t targetSize,
                                            const std::function<void()>& midway)
{
    if (targetSize > Platform::ZstdPatch::kMaxSize)
        throw Platform::FormatError("a delta's target is at most 2 GiB");
    const Platform::FileDescriptor base = OpenForApply(basePath, O_RDONLY);
    struct stat info = {};
    if (::fstat(base.Get(), &info) != 0)
        RaiseApplyError("cannot read " + basePath, errno);
    if (static_cast<std::uint64_t>(info.st_size) > Platform::ZstdPatch::kMaxSize)
        throw Platform::FormatError("a delta's base is at most 2 GiB");
    const FileMapping baseBytes(base.Get(), static_cast<std::size_t>(info.st_size), false, basePath);
    const Platform::FileDescriptor delta = OpenForApply(deltaPath, O_RDONLY);

    // Opened after both inputs, so that a missing base or delta leaves an existing target
    // untouched. O_RDWR is needed because a shared writable mapping also requires read access.
    const Platform::FileDescriptor target = OpenForApply(targetPath, O_RDWR | O_CREAT | O_TRUNC);
    if (targetSize > 0)
        if (const int error = ::posix_fallocate(target.Get(), 0, static_cast<off_t>(targetSize)); error != 0)
            RaiseApplyError("cannot write " + targetPath, error);
    const FileMapping targetBytes(target.Get(), static_cast<std::size_t>(targetSize), true, targetPath);

    Platform::ZstdPatch::Applier applier(baseBytes.Bytes(), targetBytes.Bytes());
    Platform::Md5 md5;
    std::vector<std::uint8_t> piece(Platform::ZstdPatch::kInputPiece);
    std::size_t hashed = 0;
    bool halfway = false;
    for (;;)
    {
        const ssize_t got = ::read(delta.Get(), piece.data(), piece.size());
        if (got < 0)
        {
            // A read interrupted by a signal has consumed nothing and is simply repeated.
            if (errno == EINTR)
                continue;
            RaiseApplyError("cannot read " + deltaPath, errno);
        }
        if (got == 0)
            break;
        applier.Feed({piece.data(), static_cast<std::size_t>(got)});
        // Hashed while the pages are still in memory.
        md5.Update(targetBytes.Bytes().subspan(hashed, applier.Produced() - hashed));
        hashed = applier.Produced();
        // For a target of 1000 bytes this holds after the first piece that brings the output to
        // 500 or more. The flag keeps it to one call, and `hashed > 0` rules out an empty target.
        if (!halfway && midway && hashed * 2 >= targetSize && hashed > 0)
        {
            halfway = true;
            midway();
        }
    }
    // Called once the delta has ended and before the digest is taken, so an error raised here
    // means that no digest is returned.
    applier.Finish();
    return md5.Final();
}
