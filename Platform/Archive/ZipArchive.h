// Zip archives (app packages): a reader for the entries of an existing archive and a writer
// that produces byte-for-byte reproducible archives (entries in the order added, a fixed
// time stamp, deflate at zlib's default level).
// Not thread-safe: one thread at a time per object; separate objects are independent.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API ZipReader
{
public:
    /// Opens the archive at `path`; raises IoError if it cannot be opened as a zip archive.
    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    /// The names of all file entries (directories left out), in archive order.
    std::vector<std::string> Names() const;
    /// Whether a file entry of that exact name exists.
    bool Contains(std::string_view name) const;
    /// The uncompressed bytes of the entry; raises FileNotFoundError for a missing entry and
    /// IoError for one that cannot be read: a size the archive cannot hold (checked before
    /// anything is allocated), a compression method other than stored or deflate, fewer or
    /// more bytes than claimed, or a CRC that does not match.
    Bytes Read(std::string_view name) const;
    /// Passes the uncompressed bytes of the entry to `consume` a piece at a time, so that an
    /// entry of any size is read in bounded memory. Raises FileNotFoundError for a missing
    /// entry, and IoError for the same faults as Read; what was passed on before a fault is
    /// to be thrown away.
    void ReadPieces(std::string_view name, const std::function<void(ByteView)>& consume) const;

private:
    void* m_Archive; // zip_t, kept opaque so that no libzip header leaks out
    std::uint64_t m_ArchiveSize = 0;
};

class APPBRIDGE_PLATFORM_API ZipWriter
{
public:
    /// Starts a new archive that replaces `path` when Commit() succeeds; nothing is written
    /// to `path` before then.
    explicit ZipWriter(std::string path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    /// Adds a file entry (the bytes are copied).
    void Add(std::string name, ByteView bytes);
    /// Adds a file entry with the contents of the file at `source`, which is read only during
    /// Commit() and piece by piece: the archive's size does not bound the memory used.
    void AddFile(std::string name, std::string source);
    /// Writes the archive to a temporary file beside `path` and renames it into place.
    /// Raises IoError on failure, leaving any earlier file at `path` as it was.
    void Commit();

private:
    struct Entry
    {
        std::string Name;
        Bytes Data;
        std::string Source; ///< when not empty, the file that holds the entry's bytes
    };
    std::string m_Path;
    std::vector<Entry> m_Entries;
};
} // namespace Platform
