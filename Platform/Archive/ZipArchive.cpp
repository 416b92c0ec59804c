#include "appbridge/Platform/Archive/ZipArchive.h"

#include "appbridge/Platform/Archive/ZipEntryChecks.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <zip.h>

namespace Platform
{
namespace
{
zip_t* Handle(void* archive)
{
    return static_cast<zip_t*>(archive);
}

// 1980-01-01 00:00, the earliest time a zip entry can carry: no build-time stamp ends up in
// an archive, so equal inputs give equal archives.
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
} // namespace

ZipReader::ZipReader(const std::string& path)
{
    // The size is kept because ReadPieces later weighs each entry's claims against it.
    std::error_code sizeError;
    m_ArchiveSize = std::filesystem::file_size(path, sizeError);
    if (sizeError)
        throw IoError("Cannot open the archive '" + path + "': " + sizeError.message());
    int error = 0;
    m_Archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (m_Archive == nullptr)
    {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        // The text belongs to `detail`, so it is copied before zip_error_fini releases it.
        const std::string message = zip_error_strerror(&detail);
        zip_error_fini(&detail);
        throw IoError("Cannot open the archive '" + path + "': " + message);
    }
}

ZipReader::~ZipReader()
{
    zip_discard(Handle(m_Archive));
}

std::vector<std::string> ZipReader::Names() const
{
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(Handle(m_Archive), 0);
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(Handle(m_Archive), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        // A trailing slash marks a directory entry. Contains and ReadPieces skip those too, so all
        // three agree on what counts as a file.
        if (name != nullptr && name[0] != '\0' && std::string_view(name).back() != '/')
            names.emplace_back(name);
    }
    return names;
}

bool ZipReader::Contains(std::string_view name) const
{
    return zip_name_locate(Handle(m_Archive), std::string(name).c_str(), 0) >= 0 && !name.empty() &&
           name.back() != '/';
}

Bytes ZipReader::Read(std::string_view name) const
{
    Bytes bytes;
    // If ReadPieces throws midway, the partly filled buffer is dropped with the exception and the
    // caller gets no truncated data.
    ReadPieces(name, [&](ByteView piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

// Pieces reach `consume` before the entry has been checked to its end, so a caller must discard
// what it received if this throws. The view points into a buffer that the next read overwrites;
// `consume` has to copy what it wants to keep.
void ZipReader::ReadPieces(std::string_view name, const std::function<void(ByteView)>& consume) const
{
    const std::string key(name);
    const zip_int64_t index = zip_name_locate(Handle(m_Archive), key.c_str(), 0);
    if (index < 0 || name.empty() || name.back() == '/')
        throw FileNotFoundError("No entry '" + key + "' in the archive");
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(Handle(m_Archive), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        throw IoError("Cannot read the entry '" + key + "': " + zip_strerror(Handle(m_Archive)));
    // The claim is checked before anything is read on the strength of it.
    const std::string refusal = ZipEntryChecks::Refusal(stat, m_ArchiveSize);
    if (!refusal.empty())
        throw IoError("Cannot read the entry '" + key + "': " + refusal + "; the archive is corrupt");
    zip_file_t* file = zip_fopen_index(Handle(m_Archive), static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr)
        throw IoError("Cannot read the entry '" + key + "': " + zip_strerror(Handle(m_Archive)));
    // Closes the entry on every way out, including an exception thrown by `consume`.
    struct Closer
    {
        zip_file_t* File;
        ~Closer() { zip_fclose(File); }
    } closer{file};
    // libzip checks the CRC-32 once the last byte has been read and then fails the read; one
    // byte past the claim is asked for, so that an entry longer than it claims shows.
    std::uint8_t buffer[64 * 1024];
    std::uint64_t done = 0;
    for (;;)
    {
        // `done` never exceeds the claim here, so the subtraction cannot wrap. For a claim of
        // 100000 bytes, a full first read of 65536 leaves room for 34465, one more than the 34464
        // still due. An empty entry asks for one byte.
        const std::uint64_t room = std::min<std::uint64_t>(sizeof buffer, stat.size - done + 1);
        const zip_int64_t got = zip_fread(file, buffer, room);
        if (got < 0)
            throw IoError("Cannot read the entry '" + key + "': " + zip_file_strerror(file));
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
        if (done > stat.size)
            throw IoError("Cannot read the entry '" + key + "': it holds more than the " +
                          std::to_string(stat.size) + " bytes it claims");
        consume(ByteView(buffer, static_cast<std::size_t>(got)));
    }
    if (done != stat.size)
        throw IoError("Cannot read the entry '" + key + "': it holds " + std::to_string(done) +
                      " bytes where it claims " + std::to_string(stat.size));
}

ZipWriter::ZipWriter(std::string path) : m_Path(std::move(path)) {}

ZipWriter::~ZipWriter() = default;

void ZipWriter::Add(std::string name, ByteView bytes)
{
    // The bytes are copied, so the caller's buffer may go away before Commit.
    m_Entries.push_back(Entry{std::move(name), Bytes(bytes.begin(), bytes.end()), {}});
}

void ZipWriter::AddFile(std::string name, std::string source)
{
    // Only the path is stored; the file must still be there, with its final content, when Commit
    // runs.
    m_Entries.push_back(Entry{std::move(name), {}, std::move(source)});
}

void ZipWriter::Commit()
{
    // Sitting in the target's directory keeps the rename within one file system, and the process
    // id keeps processes writing the same target apart.
    const std::string temporary = m_Path + ".tmp-" + std::to_string(::getpid());
    std::remove(temporary.c_str());
    int error = 0;
    zip_t* archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        throw IoError("Cannot create the archive '" + temporary + "'");
    // The message is built first because zip_strerror reads from the archive that zip_discard
    // frees. This always throws, so the code after a call to it does not run.
    auto fail = [&](const std::string& what)
    {
        const std::string message = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        std::remove(temporary.c_str());
        throw IoError(message);
    };
    for (const Entry& entry : m_Entries)
    {
        // libzip reads the data during zip_close, not here, so m_Entries must stay unchanged until
        // then. The 0 after the buffer size leaves the memory's ownership with the entry.
        zip_source_t* source = entry.Source.empty()
                                   ? zip_source_buffer(archive, entry.Data.data(), entry.Data.size(), 0)
                                   : zip_source_file(archive, entry.Source.c_str(), 0, -1);
        if (source == nullptr)
            fail("Cannot add '" + entry.Name + "'");
        const zip_int64_t index = zip_file_add(archive, entry.Name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0)
        {
            // zip_file_add takes over the source only when it succeeds; after a failure, such as a
            // duplicate name, it is still ours to free.
            zip_source_free(source);
            fail("Cannot add '" + entry.Name + "'");
        }
        if (zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), kDosTime, kDosDate, 0) != 0 ||
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            fail("Cannot set up '" + entry.Name + "'");
    }
    // Compression and writing happen here. A failed close leaves the handle open, so `fail` can
    // still discard it; a successful one frees it, which is why the rename error below does its
    // own cleanup.
    if (zip_close(archive) != 0)
        fail("Cannot write the archive '" + m_Path + "'");
    std::error_code renameError;
    std::filesystem::rename(temporary, m_Path, renameError);
    if (renameError)
    {
        std::remove(temporary.c_str());
        throw IoError("Cannot move the archive into place at '" + m_Path + "': " + renameError.message());
    }
}
} // namespace Platform
