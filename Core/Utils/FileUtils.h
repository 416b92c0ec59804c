// File helpers of the resident layer: the encoded-file container, resource locations and
// hashed names, and file-system helpers with digests.
// Thread-safe: the operations keep no state of their own beyond the default scrambler,
// which is created once at start and then only read, and the location test's handle of the
// update copy's root (under a lock; opened again when the roots change), which holds nothing
// about the files below it.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Platform
{
class BinaryWriter;
class FileDescriptor;
class TextEncoding;
} // namespace Platform

namespace DataStream::Core
{
class DataStreamReader;
}

class APPBRIDGE_API FileUtils
{
public:
    FileUtils() = delete;

    // ---- Resource locations and hashed names ---------------------------------------------

    /// Where a resource was found.
    enum class ResourcePathType : std::int32_t
    {
        Invalid = 0,    ///< found in no copy
        InApp = 1,      ///< found in the in-app copy (packaged-assets directory)
        Persistent = 2, ///< found in the persistent copy (writable data directory)
    };

    /// "file:///" on Windows (editor or player), otherwise "file://".
    static std::string GetFileProtocol();
    /// `url` is a stored file name. Sets `fullPath` to the persistent root + "files/" + url
    /// and returns whether a file exists there. The test walks "files/" + url from a handle
    /// of the root, so a version switched in by renaming "files" is seen at once.
    static bool TryGetPersitentResourceUrl(std::string_view url, std::string& fullPath);
    /// Sets `fullPath` to "files/" + url and returns whether that packaged asset exists.
    static bool TryGetInAppResourceUrl(std::string_view url, std::string& fullPath);
    /// Hashes the resource path `url`, looks the stored name up in the update copy and then
    /// the package, and reports where it is and its full path.
    static ResourcePathType GetResourcePathType(std::string_view url, std::string& fullPath);
    /// The same answer, for a resource about to be read at once: a file found in the
    /// persistent copy is opened as the test and handed over in `opened`, so that the test and
    /// the read look the path up once. `opened` stays empty for any other answer, and when
    /// the file is there but could not be opened (the read then reports why).
    static ResourcePathType GetResourcePathType(std::string_view url, std::string& fullPath,
                                                Platform::FileDescriptor& opened);

    // ---- Encoded-file container ------------------------------------------------------------
    // Layout: the 64-bit key kFileKey ("ronx" and four zero bytes), a 16-bit version, then the
    // payload compressed with raw deflate and scrambled; little-endian, no length, no checksum.
    // A version range is MathUtils::MakeInt32(lowest, highest); a reader that accepts a header
    // overwrites it with the version found.

    static constexpr std::int32_t kFileHeaderLength = 10;
    static constexpr std::int64_t kFileKey = 0x786E6F72;

    /// The default scrambler, built from the default-file seed by Initialize(); used by every
    /// container operation given no scrambler.
    static std::unique_ptr<const EncryptionUtils::XOR> m_E;

    /// Builds m_E. A start-up hook: the engine runs it once at application start, before the
    /// first scene loads.
    static void Initialize();

    /// Writes the 10 header bytes.
    static void WriteFileHeader(Platform::BinaryWriter& bw, std::int16_t version);
    /// Reads the key and the version; accepts when the key matches and the version lies in
    /// the range, and then stores the version in `version`.
    static bool CheckFileHeader(DataStream::Core::DataStreamReader& reader, std::int32_t& version);
    /// Payload -> body: compressed, then scrambled with `e` (m_E when null).
    static Platform::Bytes EncodeFileBytes(Platform::ByteView data, const EncryptionUtils::XOR* e = nullptr);
    /// Body -> payload: descrambles `data` in place (the caller's bytes change), then inflates.
    static Platform::Bytes DecodeFileBytes(Platform::MutableByteView data,
                                           const EncryptionUtils::XOR* e = nullptr);
    /// Whole file contents -> payload; null for a short array, a foreign key, a version out of
    /// range or a header without body (silently) and for a body that fails to decode (logged).
    static Platform::OptionalBytes ReadDecodeFileBytes(Platform::ByteView data, std::int32_t& version,
                                                       const EncryptionUtils::XOR* e = nullptr);
    /// ReadDecodeFileBytes of the file at `path`; null when there is no file. Errors reading
    /// an existing file reach the caller.
    static Platform::OptionalBytes ReadBinaryFileDecode(std::string_view path, std::int32_t& checkVersion,
                                                        const EncryptionUtils::XOR* e = nullptr);
    /// The whole contents of an encoded file of `version` holding `bytes`: the header, then
    /// the body as EncodeFileBytes makes it.
    static Platform::Bytes EncodeFileContents(std::int16_t version, Platform::ByteView bytes,
                                              const EncryptionUtils::XOR* e = nullptr);
    /// Writes `bytes` as an encoded file of `version` at `path` (creating its directory,
    /// replacing any file) and returns true; failures raise.
    static bool WriteBinaryFileEncode(std::string_view path, std::int16_t version, Platform::ByteView bytes,
                                      const EncryptionUtils::XOR* e = nullptr);

    // ---- File-system helpers and digests -------------------------------------------------
    // Failures raise the platform's errors: FileNotFoundError for a missing file or
    // directory, IoError for other file-system failures, ArgumentError for an invalid path.

    /// Creates the directory of the file `path` (not the file) unless a file exists there.
    static void CreateDirectoryFromFile(std::string_view path);
    /// Creates `dir` and every missing ancestor, one level at a time from the root down.
    static void CreateDirectory(std::string_view dir);
    /// Copies the tree below `sourceDir` into `destDir`: files first, then subdirectories;
    /// same-named files are replaced, each in one step (FileCopy), extra files in `destDir` stay. Linked
    /// directories are followed; one that leads back to a directory being copied is refused with IoError.
    static void CopyFolder(std::string_view sourceDir, std::string_view destDir);
    /// Copies a regular file, replacing `dest` in one step as WriteFileAllBytes does (a killed
    /// process or a full disk leaves the old `dest` whole); the copy has the source's
    /// permission bits. `dest`'s directory must exist.
    static void FileCopy(std::string_view src, std::string_view dest);
    static bool FileExist(std::string_view path);
    static bool DirectoryExist(std::string_view path);
    /// Deletes a file; a missing file is fine, a missing directory or an empty path is not.
    static void FileDelete(std::string_view path);
    static Platform::Bytes FileReadAllBytes(std::string_view path);
    /// Replaces the file's contents with `content` in one step (Platform::AtomicFile: a full
    /// disk or a killed process leaves the old file whole); true whenever it returns.
    static bool WriteFileAllBytes(std::string_view path, Platform::ByteView content);
    /// The file decoded with `encoding`, unless a byte-order mark (UTF-8, UTF-16 or UTF-32)
    /// names another; the mark is not part of the text.
    static std::string FileReadAllText(std::string_view path, const Platform::TextEncoding& encoding);
    /// Replaces the file's contents, as WriteFileAllBytes does, with `encoding`'s preamble
    /// followed by `content`.
    static void WriteFileAllText(std::string_view path, std::string_view content,
                                 const Platform::TextEncoding& encoding);
    /// Everything before the last '/', without it; "" for a bare name; null for a root or an
    /// empty path.
    static Platform::OptionalString GetDirectoryName(std::string_view path);

    /// The 16 MD5 digest bytes of the file's contents (the file is opened for reading only).
    static Platform::Bytes GetFileMd5Bytes(std::string_view file);
    /// GetFileMd5Bytes as 32 lower-case hexadecimal digits.
    static std::string GetFileMd5String(std::string_view file);
    /// Two lower-case hexadecimal digits per byte.
    static std::string Md5BytesToString(Platform::ByteView md5);
    /// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits.
    static std::string Md5Bytes(Platform::ByteView bytes);
};
