// Replaces a file's whole contents in one step. The new bytes go to a temporary file in the
// destination's directory, are flushed to disk (the file, then the directory entry) and the
// temporary is renamed over the destination, so a reader, a full disk or a killed process
// sees either the old file whole or the new one whole, never a partial file.
//
// - A destination that is a symbolic link is resolved first: the link's target is replaced,
//   the link stays a link.
// - An existing destination keeps its permission bits; a new one gets the ordinary mode of a
//   created file (0666 less the umask).
// - Temporary names are short whatever the destination's length: ".ab" + 16 hexadecimal
//   digits (a hash of the destination's file name) + "." + a slot number + ".tmp". A writer
//   holds an exclusive flock on its temporary; a temporary under that name whose lock is free
//   was left by a writer that died, and the next write of the same destination takes it over
//   (truncates and reuses it), so at most one stale temporary per slot is ever left behind.
// Not thread-safe per object; different objects (also for the same destination, in this or
// another process) may be used from any threads at once: the last commit wins.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API AtomicFile
{
public:
    /// Writers of one destination that may be busy at the same time.
    static constexpr int kTemporarySlots = 16;

    /// Writes `bytes` as the new contents of `path` (see the class comment). Raises as the
    /// constructor, Write and Commit do; after a failure the old file is unchanged and no
    /// temporary file remains.
    static void Replace(std::string_view path, ByteView bytes);

    /// The name the temporary of slot `slot` for the destination `path` has (after links are
    /// resolved), for tests and tools that look for leftovers.
    static std::string TemporaryPathFor(std::string_view path, int slot);

    /// Checks the destination and opens a temporary beside it. Raises ArgumentError for an
    /// empty path or one that ends in a separator, IoError when the destination is a
    /// directory or the directory cannot be written, FileNotFoundError when the directory
    /// is missing.
    explicit AtomicFile(std::string_view path);
    /// Discards the temporary unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    /// The file that Commit replaces: the given path with symbolic links followed.
    const std::string& Destination() const noexcept { return m_Destination; }
    /// The temporary being written; empty once committed or discarded.
    const std::string& TemporaryPath() const noexcept { return m_TemporaryPath; }

    /// The permission bits (07777) the file has after Commit, in place of the ones above (a
    /// copy takes its source's).
    void SetPermissions(unsigned mode) noexcept { m_Mode = mode & 07777; }

    /// Appends to the new contents; raises IoError (for example for a full disk), after
    /// which the temporary is discarded and the object can only be destroyed.
    void Write(ByteView bytes);
    /// Flushes the new contents to disk and renames them over the destination. Raises
    /// IoError; when the rename did not happen the temporary is removed and the old file is
    /// as it was.
    void Commit();
    /// Drops the new contents and removes the temporary. Safe to call more than once.
    void Discard() noexcept;

private:
    void Fail(const char* what, int error);

    std::string m_Destination;
    std::string m_TemporaryPath;
    unsigned m_Mode = 0; // what the destination's permission bits are after Commit
    int m_Fd = -1;       // the temporary, locked with flock while it is ours
};
} // namespace Platform
