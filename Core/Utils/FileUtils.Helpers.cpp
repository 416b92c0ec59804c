// File-system helpers and digests of FileUtils.
#include "appbridge/Utils/FileUtils.h"

#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Platform/IO/FileDescriptor.h"
#include "appbridge/Platform/IO/FileStream.h"
#include "appbridge/Platform/IO/TextEncoding.h"
#include "appbridge/Platform/IO/Utf8Encoding.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The message puts one pair of quotes around `path`; FileCopy relies on this and passes two names
// with the inner quotes already in place.
[[noreturn]] void ThrowFileSystemError(const char* operation, const std::string& path,
                                       const std::error_code& error)
{
    const std::string text =
        std::string("FileUtils.") + operation + ": " + error.message() + ": '" + path + "'";
    // A path component that is a file, not a directory, is reported like a missing file. Comparing
    // with std::errc works for system and generic error codes alike, and CopyFolderBelow passes
    // the generic kind.
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
    {
        throw Platform::FileNotFoundError(text);
    }
    throw Platform::IoError(text);
}

bool IsDirectory(const std::string& path)
{
    // The error is dropped on purpose: a path that is missing or cannot be examined simply counts
    // as no directory.
    std::error_code ignored;
    return fs::is_directory(path, ignored);
}

void CreateOneDirectory(const std::string& path)
{
    std::error_code error;
    fs::create_directory(path, error);
    // An error matters only if there is still no directory, so another thread or process creating
    // it first is not a failure.
    if (error && !IsDirectory(path))
    {
        ThrowFileSystemError("CreateDirectory", path, error);
    }
}

std::string Join(std::string_view dir, const std::string& name)
{
    // `name` must be relative, since path's operator/ discards `dir` in front of an absolute name.
    // Callers pass only single entry names.
    return (fs::path(dir) / name).string();
}

// A directory as the file system knows it, whatever path (or link) led to it.
struct DirectoryIdentity
{
    // Inode numbers are unique only within one device, so both fields are needed to tell
    // directories apart.
    dev_t Device;
    ino_t Inode;
    bool operator==(const DirectoryIdentity&) const = default;
};

// CopyFolder's walk. `ancestors` are the source directories being copied on the way down: a
// directory (reached through a symbolic link) that is one of them would be copied forever.
void CopyFolderBelow(const std::string& source, const std::string& dest,
                     std::vector<DirectoryIdentity>& ancestors)
{
    // stat follows links, so a linked directory gets the identity of its target, which the loop
    // test depends on.
    struct stat st = {};
    if (::stat(source.c_str(), &st) != 0)
    {
        ThrowFileSystemError("CopyFolder", source, std::error_code(errno, std::generic_category()));
    }
    const DirectoryIdentity identity{st.st_dev, st.st_ino};
    // With src/a/loop linking to src, the walk arrives here with src and a in `ancestors`; loop
    // has the identity of src and is refused. The test precedes the creation of `dest`, so no
    // directory is made for the refused link.
    if (std::find(ancestors.begin(), ancestors.end(), identity) != ancestors.end())
    {
        throw Platform::IoError("FileUtils.CopyFolder: '" + source +
                                "' leads back to a directory being copied (a symbolic link loop)");
    }
    if (!FileUtils::DirectoryExist(dest))
    {
        FileUtils::CreateDirectory(dest);
    }
    std::error_code error;
    // Subdirectories are only noted during the listing and entered after it, so the files of a
    // level are copied before anything below it.
    std::vector<std::string> directories;
    fs::directory_iterator it(source, error);
    // A failed open or increment also ends the loop, which is why `error` is examined again
    // afterwards: otherwise a partial listing would pass for a complete copy.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error))
    {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        const bool isDirectory = entry.is_directory(typeError);
        if (typeError)
        {
            ThrowFileSystemError("CopyFolder", entry.path().string(), typeError);
        }
        if (isDirectory)
        {
            directories.push_back(entry.path().filename().string());
        }
        else
        {
            FileUtils::FileCopy(entry.path().string(), Join(dest, entry.path().filename().string()));
        }
    }
    if (error)
    {
        ThrowFileSystemError("CopyFolder", source, error);
    }
    // `ancestors` holds just the chain from the top to this directory. Popping after the descent
    // lets two sibling links to the same directory both be copied. An exception skips the pop, but
    // the list then dies with CopyFolder's frame.
    ancestors.push_back(identity);
    for (const std::string& name : directories)
    {
        CopyFolderBelow(Join(source, name), Join(dest, name), ancestors);
    }
    ancestors.pop_back();
}

// ---- Byte-order marks -------------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t cp)
{
    // Surrogates and values above 0x10FFFF have no UTF-8 form. The decoders below pass such values
    // on unchecked and rely on this replacement, which comes out as EF BF BD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    {
        cp = 0xFFFD;
    }
    // Each trailing byte carries six bits and the lead byte the remainder: U+20AC takes the
    // three-byte branch and becomes E2 82 AC.
    if (cp < 0x80)
    {
        out += static_cast<char>(cp);
    }
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// UTF-16 after its mark: unpaired surrogates and an odd last byte become U+FFFD.
std::string DecodeUtf16(Platform::ByteView bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    // Reads bytes i and i + 1 without a check; the callers below test the length first.
    auto unit = [&](std::size_t i) -> std::uint32_t
    {
        return bigEndian ? (std::uint32_t{bytes[i]} << 8) | bytes[i + 1]
                         : (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
    };
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
    {
        const std::uint32_t u = unit(i);
        // A high surrogate needs two more bytes after its own. If they are missing or are not a
        // low surrogate, it falls through to become U+FFFD alone, and the following unit is
        // decoded in its own right.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size())
        {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF)
            {
                // Each half gives ten bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                // The extra step here plus the loop's own skips both units.
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        AppendUtf8(out, u);
    }
    if (i < bytes.size())
    {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

// Decodes the bytes after the mark, four at a time; one to three bytes left at the end become a
// single U+FFFD together.
std::string DecodeUtf32(Platform::ByteView bytes, bool bigEndian)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4)
    {
        // The bytes are widened to unsigned before shifting, as a byte of 0x80 or more promoted to
        // int would reach the sign bit at << 24.
        const std::uint32_t cp =
            bigEndian ? (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                            (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3]
                      : (std::uint32_t{bytes[i + 3]} << 24) | (std::uint32_t{bytes[i + 2]} << 16) |
                            (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
        AppendUtf8(out, cp);
    }
    if (i < bytes.size())
    {
        AppendUtf8(out, 0xFFFD);
    }
    return out;
}

bool StartsWith(Platform::ByteView bytes, std::initializer_list<std::uint8_t> mark)
{
    // The size test comes first so that std::equal cannot read past the end of a short file.
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}
} // namespace

void FileUtils::CreateDirectoryFromFile(std::string_view path)
{
    if (FileExist(path))
    {
        return;
    }
    // Null, for an empty path or a root, is rejected here. A bare name gives "", which
    // CreateDirectory then rejects as an empty path.
    const Platform::OptionalString dir = GetDirectoryName(path);
    if (!dir)
    {
        throw Platform::ArgumentError("FileUtils.CreateDirectoryFromFile: '" + std::string(path) +
                                      "' has no directory part");
    }
    CreateDirectory(*dir);
}

void FileUtils::CreateDirectory(std::string_view dir)
{
    const std::string given(dir);
    if (IsDirectory(given))
    {
        return;
    }
    if (given.empty())
    {
        throw Platform::ArgumentError("FileUtils.CreateDirectory: the path is empty");
    }
    std::error_code error;
    // Normalizing first removes "." and "..", so "a/../b" creates b without creating a on the way.
    std::string full = fs::absolute(fs::path(given), error).lexically_normal().string();
    if (error)
    {
        throw Platform::ArgumentError("FileUtils.CreateDirectory: invalid path '" + given +
                                      "': " + error.message());
    }
    std::replace(full.begin(), full.end(), '\\', '/');

    // "/data/x" splits into "", "data" and "x". The empty first part makes the first path built
    // below "/data", and a trailing slash merely adds a last step that finds its directory
    // present.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = full.find('/', start);
        parts.emplace_back(
            full.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
        {
            break;
        }
        start = slash + 1;
    }
    if (parts.size() < 2)
    {
        return;
    }
    std::string accumulated = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i)
    {
        accumulated += '/';
        accumulated += parts[i];
        // Existing levels are skipped, so no creation is attempted in ancestors where the process
        // may lack write permission.
        if (!IsDirectory(accumulated))
        {
            CreateOneDirectory(accumulated);
        }
    }
}

void FileUtils::CopyFolder(std::string_view sourceDir, std::string_view destDir)
{
    std::vector<DirectoryIdentity> ancestors;
    CopyFolderBelow(std::string(sourceDir), std::string(destDir), ancestors);
}

void FileUtils::FileCopy(std::string_view src, std::string_view dest)
{
    // The copy is written beside `dest` and renamed over it (Platform::AtomicFile): a killed
    // process or a full disk leaves the old `dest` whole, never a torn one.
    const std::string source(src);
    const std::string what = source + "' -> '" + std::string(dest);
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        ThrowFileSystemError("FileCopy", what, std::error_code(errno, std::generic_category()));
    }
    const Platform::FileDescriptor input(fd);
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
    {
        ThrowFileSystemError("FileCopy", what, std::error_code(errno, std::generic_category()));
    }
    if (!S_ISREG(st.st_mode))
    {
        // As a copy of a directory, a device or a pipe is refused.
        ThrowFileSystemError("FileCopy", what,
                             std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                                      : std::errc::invalid_argument));
    }
    Platform::AtomicFile copy(dest);
    copy.SetPermissions(static_cast<unsigned>(st.st_mode));
    std::vector<std::uint8_t> buffer(256 * 1024);
    for (;;)
    {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            ThrowFileSystemError("FileCopy", what, std::error_code(errno, std::generic_category()));
        }
        if (got == 0)
        {
            break;
        }
        copy.Write(Platform::ByteView(buffer.data(), static_cast<std::size_t>(got)));
    }
    copy.Commit();
}

bool FileUtils::FileExist(std::string_view path)
{
    std::error_code ignored;
    const fs::file_status status = fs::status(fs::path(path), ignored);
    // Whatever exists and is not a directory counts, not just regular files. Links are followed,
    // so a dangling link gives false, as does a path whose status cannot be read.
    return fs::exists(status) && !fs::is_directory(status);
}

bool FileUtils::DirectoryExist(std::string_view path)
{
    return IsDirectory(std::string(path));
}

void FileUtils::FileDelete(std::string_view path)
{
    if (path.empty())
    {
        throw Platform::ArgumentError("FileUtils.FileDelete: the path is empty");
    }
    const std::string file(path);
    const Platform::OptionalString dir = GetDirectoryName(path);
    // fs::remove reports no error for a missing path, so a missing directory has to be detected
    // separately. For a bare name `dir` is "" and the test is skipped, since the file lies in the
    // working directory.
    if (dir && !dir->empty() && !IsDirectory(*dir))
    {
        throw Platform::FileNotFoundError("FileUtils.FileDelete: could not find a part of the path '" + file +
                                          "'");
    }
    // fs::remove would also delete an empty directory, so directories are turned away beforehand.
    if (IsDirectory(file))
    {
        throw Platform::IoError("FileUtils.FileDelete: '" + file + "' is a directory");
    }
    std::error_code error;
    fs::remove(fs::path(file), error);
    if (error)
    {
        ThrowFileSystemError("FileDelete", file, error);
    }
}

Platform::Bytes FileUtils::FileReadAllBytes(std::string_view path)
{
    Platform::FileStream file = Platform::FileStream::OpenRead(std::string(path));
    Platform::Bytes contents = file.ReadToEnd();
    file.Close();
    return contents;
}

bool FileUtils::WriteFileAllBytes(std::string_view path, Platform::ByteView content)
{
    Platform::AtomicFile::Replace(path, content);
    return true;
}

std::string FileUtils::FileReadAllText(std::string_view path, const Platform::TextEncoding& encoding)
{
    const Platform::Bytes contents = FileReadAllBytes(path);
    const Platform::ByteView bytes(contents);
    // The longer marks first: FF FE 00 00 is UTF-32 LE, not UTF-16 LE followed by a NUL.
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}))
    {
        return DecodeUtf32(bytes.subspan(4), false);
    }
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}))
    {
        return DecodeUtf32(bytes.subspan(4), true);
    }
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF}))
    {
        return Platform::Utf8Encoding::Sanitize(bytes.subspan(3));
    }
    // FF FE 41 00 fails the four-byte test above and arrives here, giving "A".
    if (StartsWith(bytes, {0xFF, 0xFE}))
    {
        return DecodeUtf16(bytes.subspan(2), false);
    }
    if (StartsWith(bytes, {0xFE, 0xFF}))
    {
        return DecodeUtf16(bytes.subspan(2), true);
    }
    // Without a mark the caller's encoding decides; an empty file also ends up here, as it matches
    // no mark.
    return encoding.GetString(bytes);
}

void FileUtils::WriteFileAllText(std::string_view path, std::string_view content,
                                 const Platform::TextEncoding& encoding)
{
    // Commit comes last, so an exception while encoding or writing leaves before the old file is
    // replaced.
    Platform::AtomicFile file(path);
    file.Write(encoding.Preamble());
    file.Write(encoding.GetBytes(content));
    file.Commit();
}

// Works on the text alone and treats only '/' as a separator: "a//b/c.txt" gives "a/b", "dir/"
// gives "dir", "/name" gives "/", and "//" gives null.
Platform::OptionalString FileUtils::GetDirectoryName(std::string_view path)
{
    if (path.empty())
    {
        return std::nullopt;
    }
    const std::size_t last = path.find_last_of('/');
    if (last == std::string_view::npos)
    {
        return std::string();
    }
    std::size_t end = last;
    // Drops the whole run of separators before the last part, so "a//b" gives "a" and not "a/".
    while (end > 0 && path[end - 1] == '/')
    {
        --end;
    }
    if (end == 0)
    {
        // Directly below the root ("/name"), or the root itself.
        return last + 1 == path.size() ? Platform::OptionalString() : Platform::OptionalString("/");
    }
    std::string dir;
    dir.reserve(end);
    for (std::size_t i = 0; i < end; ++i)
    {
        if (path[i] == '/' && !dir.empty() && dir.back() == '/')
        {
            continue; // repeated separators collapse to one
        }
        dir += path[i];
    }
    return dir;
}

Platform::Bytes FileUtils::GetFileMd5Bytes(std::string_view file)
{
    // Read access is all a digest needs: a read-only file must still have one.
    Platform::FileStream stream(std::string(file), Platform::FileMode::Open, Platform::FileAccess::Read);
    Platform::Md5 md5;
    // Hashing in blocks keeps memory use constant whatever the file size. A read may return fewer
    // bytes than asked for, so only the first n are hashed, and 0 marks the end.
    std::uint8_t buffer[4096];
    for (;;)
    {
        const std::size_t n = stream.Read(buffer, sizeof buffer);
        if (n == 0)
        {
            break;
        }
        md5.Update(Platform::ByteView(buffer, n));
    }
    stream.Close();
    const Platform::Md5::Digest digest = md5.Final();
    return Platform::Bytes(digest.begin(), digest.end());
}

std::string FileUtils::GetFileMd5String(std::string_view file)
{
    return Md5BytesToString(GetFileMd5Bytes(file));
}

std::string FileUtils::Md5BytesToString(Platform::ByteView md5)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(md5.size() * 2);
    for (std::uint8_t b : md5)
    {
        // The high half goes first and leading zeros stay, so 0x05 becomes "05" and the text is
        // always twice as long as the input.
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// Hashes memory in one call, where GetFileMd5String reads a file in blocks; equal contents give
// equal text, so the two results can be compared directly.
std::string FileUtils::Md5Bytes(Platform::ByteView bytes)
{
    const Platform::Md5::Digest digest = Platform::Md5::Of(bytes);
    std::string text = Md5BytesToString(digest);
    if (text.size() < 32)
    {
        text.insert(0, 32 - text.size(), '0');
    }
    return text;
}
