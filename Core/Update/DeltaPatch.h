// Applies a downloaded file delta (DeltaIndex) to the base file the client holds, writing the
// target to disk, and hashes the target as it is produced.
// Memory: the base and the target are file mappings (the kernel pages them in and out; they
// are not read into the heap), and the heap holds the zstd context and one 128 KiB piece of
// the delta, about 256 KiB whatever the file size. The largest file the list allows (2 GiB)
// therefore needs 2 GiB of address space for its base and 2 GiB for its target, which a
// 64-bit process has; the target's blocks are reserved up front (posix_fallocate), so a full
// disk is an error, not a fault on a mapped page.
// Threads: any one thread per call (the update runs it on a pool worker).
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>

class APPBRIDGE_API DeltaPatch
{
public:
    DeltaPatch() = delete;

    /// Writes the target of the delta in `deltaPath` over `basePath` to `targetPath` (replaced),
    /// which must come to exactly `targetSize` bytes; the target's MD5. `midway` (may be empty)
    /// is called once half of the target is written (a seam for tests that stop the process
    /// there). Raises FormatError for a delta that does not apply or makes another size, and
    /// IoError for a file that cannot be read or written (errno in the text: ENOSPC and EDQUOT
    /// read as a full disk). Nothing is flushed: the update's switch flushes once.
    static Platform::Md5::Digest ApplyFile(const std::string& basePath, const std::string& deltaPath,
                                           const std::string& targetPath, std::uint64_t targetSize,
                                           const std::function<void()>& midway = {});
};
