#include "StoreWriter.h"

#include "BundleBuilder.h"
#include "CodeSigner.h"
#include "Common/OrderedWork.h"
#include "StagedStore.h"
#include "appbridge/Platform/Archive/ZipArchive.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pack
{
namespace
{
constexpr std::int16_t kCodeFileVersion = 438;
constexpr std::string_view kFileListPath = "filelist.json";
// A multiple of the scrambler's 256-byte key period, so that each piece scrambles alone.
constexpr std::size_t kPieceSize = 256 * 256;
constexpr std::uint64_t kMaxStoredSize = std::numeric_limits<std::int32_t>::max();
// A resource made whole in memory from a source above this size waits for the others of its
// kind; below it, as many are made at once as there are threads.
constexpr std::uint64_t kLargeWholeSource = 16 * 1024 * 1024;

// A file read with plain system calls, as a store of a million small files needs: one open, one
// status and, for a small file, one read.
class InputFile
{
public:
    /// Nothing when `path` is missing or no regular file; raises IoError when it cannot be read.
    static std::optional<InputFile> Open(const std::filesystem::path& path)
    {
        // Not blocking, so that a pipe in the place of a file is refused, not waited on.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return std::nullopt;
            throw Platform::IoError("cannot open " + path.string() + ": " + std::strerror(errno));
        }
        InputFile file(fd);
        struct stat status
        {
        };
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        file.m_Size = static_cast<std::uint64_t>(status.st_size);
        return file;
    }
    InputFile(InputFile&& other) noexcept
        : m_Fd(std::exchange(other.m_Fd, -1)), m_Size(other.m_Size), m_Got(other.m_Got)
    {
    }
    InputFile& operator=(InputFile&& other) noexcept
    {
        std::swap(m_Fd, other.m_Fd);
        m_Size = other.m_Size;
        m_Got = other.m_Got;
        return *this;
    }
    ~InputFile()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }

    /// The size the file had when it was opened.
    std::uint64_t Size() const noexcept { return m_Size; }

    /// Fills `piece` as far as the file goes: fewer bytes only at its end, none after it.
    std::size_t Read(Platform::MutableByteView piece)
    {
        std::size_t filled = 0;
        while (filled < piece.size())
        {
            // A read shorter than asked that reaches the size seen at open is the end: the
            // read that would return nothing is saved.
            if (filled != 0 && m_Got >= m_Size)
                break;
            const ssize_t got = ::read(m_Fd, piece.data() + filled, piece.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw Platform::IoError(std::string("cannot read: ") + std::strerror(errno));
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
            m_Got += static_cast<std::uint64_t>(got);
        }
        return filled;
    }

private:
    explicit InputFile(int fd) : m_Fd(fd) {}

    int m_Fd;
    std::uint64_t m_Size = 0;
    std::uint64_t m_Got = 0;
};

// The pieces a thread reads sources and earlier stored files through, one of each a thread: a
// store of small files would otherwise clear fresh ones for every file.
Platform::Bytes& SourcePiece()
{
    thread_local Platform::Bytes piece(kPieceSize);
    return piece;
}

Platform::Bytes& EarlierPiece()
{
    thread_local Platform::Bytes piece(kPieceSize);
    return piece;
}

[[noreturn]] void FailToRead(const std::filesystem::path& source)
{
    throw ManifestError("cannot read the source file " + source.string());
}

[[noreturn]] void FailTooLarge(const std::filesystem::path& source)
{
    throw ManifestError("the source file " + source.string() +
                        " is larger than a store entry can record (2^31 - 1 bytes)");
}

InputFile OpenSource(const std::filesystem::path& source)
{
    std::optional<InputFile> in;
    try
    {
        in = InputFile::Open(source);
    }
    catch (const Platform::IoError&)
    {
        FailToRead(source);
    }
    if (!in)
        FailToRead(source);
    if (in->Size() > kMaxStoredSize)
        FailTooLarge(source);
    return std::move(*in);
}

// Reads `in` to its end, a piece at a time into `piece`, and hands each piece to `consume`.
template <class Consume>
void ReadPieces(InputFile& in, const std::filesystem::path& source, Platform::Bytes& piece, Consume&& consume)
{
    std::uint64_t total = 0;
    for (;;)
    {
        std::size_t got = 0;
        try
        {
            got = in.Read(piece);
        }
        catch (const Platform::IoError&)
        {
            FailToRead(source);
        }
        if (got == 0)
            return;
        total += got;
        if (total > kMaxStoredSize)
            FailTooLarge(source);
        consume(Platform::MutableByteView(piece.data(), got));
        if (got < piece.size())
            return;
    }
}

Platform::Bytes ReadSource(const std::filesystem::path& path)
{
    InputFile in = OpenSource(path);
    Platform::Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(in.Size()));
    ReadPieces(in, path, SourcePiece(),
               [&](Platform::ByteView got) { bytes.insert(bytes.end(), got.begin(), got.end()); });
    return bytes;
}

// A stored file being written: its bytes go to disk and into the digest as they come.
class StoredFile
{
public:
    explicit StoredFile(const std::filesystem::path& path)
        : m_Path(path), m_Out(path, std::ios::binary | std::ios::trunc)
    {
        if (!m_Out)
            throw Platform::IoError("cannot write " + path.string());
    }

    // Bytes must arrive in their final stored form, with scrambling done, because the size and
    // digest kept here describe what lies on disk.
    void Write(Platform::ByteView bytes)
    {
        if (!m_Out.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size())))
            throw Platform::IoError("cannot write " + m_Path.string());
        m_Digest.Update(bytes);
        m_Size += bytes.size();
    }

    // The size and digest of everything written; the file is complete on disk.
    std::pair<std::uint64_t, Platform::Md5::Digest> Finish()
    {
        // The stream buffers, so a write error may show up only at the flush; it is checked before
        // the size and digest are handed out.
        if (!m_Out.flush())
            throw Platform::IoError("cannot write " + m_Path.string());
        // Closing ends the writing: Finish is called once, after the last Write.
        m_Out.close();
        return {m_Size, m_Digest.Final()};
    }

private:
    std::filesystem::path m_Path;
    std::ofstream m_Out;
    Platform::Md5 m_Digest;
    std::uint64_t m_Size = 0;
};

// What a resource is stored as: written to the staging folder, or kept as the earlier store
// holds it.
struct Made
{
    std::uint64_t Size = 0;
    Platform::Md5::Digest Digest{};
    bool Kept = false;
};

// Copies a data or bundle source piece by piece, scrambling each piece when asked, so that a
// file of any size passes through a fixed buffer.
Made CopySource(const std::filesystem::path& source, const EncryptionUtils::XOR* scrambler,
                const std::filesystem::path& stored)
{
    InputFile in = OpenSource(source);
    StoredFile out(stored);
    ReadPieces(in, source, SourcePiece(),
               [&](Platform::MutableByteView view)
               {
                   if (scrambler)
                       scrambler->D(view);
                   out.Write(view);
               });
    const auto [size, digest] = out.Finish();
    return {size, digest, false};
}

// Whether the file `existing` holds exactly the bytes `next` hands out piece by piece: the
// earlier store's file is kept only when it is byte for byte what would be written now.
// Its size and digest along with it; nothing when they differ or it cannot be read.
template <class Next>
std::optional<Made> SameAsFile(const std::filesystem::path& existing, std::uint64_t size, Next&& next)
{
    std::optional<InputFile> old;
    try
    {
        old = InputFile::Open(existing);
    }
    catch (const Platform::IoError&)
    {
        return std::nullopt; // written anew, over it
    }
    if (!old || old->Size() != size)
        return std::nullopt;
    Platform::Bytes& oldPiece = EarlierPiece();
    Platform::Md5 digest;
    std::uint64_t total = 0;
    bool same = true;
    next(
        [&](Platform::ByteView piece)
        {
            if (!same)
                return false;
            std::size_t got = 0;
            try
            {
                got = old->Read(Platform::MutableByteView(oldPiece.data(), piece.size()));
            }
            catch (const Platform::IoError&)
            {
            }
            same = got == piece.size() && std::equal(piece.begin(), piece.end(), oldPiece.begin());
            digest.Update(piece);
            total += piece.size();
            return same;
        });
    if (!same || total != size)
        return std::nullopt;
    return Made{size, digest.Final(), true};
}

// A data or bundle source whose stored form the earlier file `existing` already holds.
std::optional<Made> UnchangedSource(const std::filesystem::path& source,
                                    const EncryptionUtils::XOR* scrambler,
                                    const std::filesystem::path& existing)
{
    InputFile in = OpenSource(source);
    return SameAsFile(existing, in.Size(),
                      [&](const auto& compare)
                      {
                          bool same = true;
                          ReadPieces(in, source, SourcePiece(),
                                     [&](Platform::MutableByteView view)
                                     {
                                         if (!same)
                                             return;
                                         if (scrambler)
                                             scrambler->D(view);
                                         same = compare(view);
                                     });
                      });
}

// A stored form made whole in memory, which the earlier file `existing` may already hold.
std::optional<Made> UnchangedWhole(Platform::ByteView bytes, const std::filesystem::path& existing)
{
    return SameAsFile(existing, bytes.size(),
                      [&](const auto& compare)
                      {
                          for (std::size_t at = 0; at < bytes.size(); at += kPieceSize)
                              if (!compare(bytes.subspan(at, std::min(kPieceSize, bytes.size() - at))))
                                  return;
                      });
}

// The name a stored file of this store has ("<key>.tt"), and whether its key is one of the
// resources' (which are in ascending key order).
bool IsStoredFileOf(const Manifest& manifest, std::string_view name)
{
    if (!name.ends_with(".tt"))
        return false;
    const std::string_view digits = name.substr(0, name.size() - 3);
    std::uint32_t key = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (error != std::errc() || end != digits.data() + digits.size() || std::to_string(key) != digits)
        return false; // "007.tt" is no key's name
    const auto found =
        std::lower_bound(manifest.Resources.begin(), manifest.Resources.end(), key,
                         [](const Resource& resource, std::uint32_t k) { return resource.Hash < k; });
    return found != manifest.Resources.end() && found->Hash == key;
}
} // namespace

void CheckArchiveFolder(const std::string& folder)
{
    if (folder.empty())
        return; // the store at the top of the archive
    const auto refuse = [&](const std::string& why)
    { throw ManifestError("--archive-folder \"" + folder + "\" " + why); };
    if (folder.find('\\') != std::string::npos || folder.find('\0') != std::string::npos)
        refuse("must use \"/\" as separator");
    if (folder.front() == '/')
        refuse("must be relative to the top of the archive");
    std::size_t start = 0;
    // The bound is <= so that a trailing separator is seen: in "assets/" the second round starts
    // at 7, the length, finds an empty part and refuses. For "assets" the start moves from 0 to 7,
    // past the length 6, and the loop ends.
    while (start <= folder.size())
    {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view part(folder.data() + start, end - start);
        if (part.empty())
            refuse("has an empty part (no leading, trailing or doubled \"/\")");
        if (part == "." || part == "..")
            refuse("must name a folder inside the archive, without \".\" or \"..\"");
        start = end + 1;
    }
}

StoreSummary WriteStore(const Manifest& manifest, const StoreOptions& options, const Progress& progress)
{
    CheckArchiveFolder(options.ArchiveFolder);
    const EncryptionUtils::XOR defaultScrambler(options.Seeds.DefaultFiles);
    const EncryptionUtils::XOR bundleScrambler(options.Seeds.AssetBundles);
    const EncryptionUtils::XOR codeScrambler(options.Seeds.HotCode);

    StagedStore staged(options.Output);
    // Stored files of the store in place that are byte for byte what would be written now are
    // kept, so that a store with a few changes costs those and one pass of reading the rest.
    const bool mayKeep = staged.HasEarlierFiles();
    std::optional<Platform::ZipWriter> archive;
    if (options.Archive)
        archive.emplace(options.Archive->string());
    const std::string archivePrefix =
        options.ArchiveFolder.empty() ? "files/" : options.ArchiveFolder + "/files/";

    StoreSummary summary;
    // Records a stored file, in key order; the archive reads it back from disk, so no stored
    // file is held in memory for it.
    auto record = [&](const std::string& name, std::uint64_t size, bool kept)
    {
        if (archive)
            archive->AddFile(archivePrefix + name,
                             ((kept ? staged.Target() : staged.Path()) / name).string());
        ++summary.Files;
        summary.Bytes += size;
        summary.Kept += kept ? 1 : 0;
    };

    LoadUtils::FileListInfo list;
    list.PackageVersion = manifest.PackageVersion;
    list.ResourceVersion = manifest.ResourceVersion;
    list.AOTMetaAssemblyNames = manifest.AOTMetaAssemblyNames;
    list.HotDllList = manifest.HotDllList;
    list.AssetDict.reserve(manifest.Resources.size());

    // A kept file must also be the base's, when there is one: the update is built from the
    // staging folder, which so holds every file that differs from the base.
    const auto keepable = [&](const Resource& resource, const std::optional<Made>& kept)
    {
        if (!kept || !options.Base)
            return kept.has_value();
        const LoadUtils::AssetInfo* base = options.Base->AssetDict.find(resource.Hash);
        return base && base->FileSize >= 0 && static_cast<std::uint64_t>(base->FileSize) == kept->Size &&
               base->Md5 && std::ranges::equal(base->Md5.view(), kept->Digest);
    };
    // A stored form made whole: kept, or written.
    const auto storeWhole = [&](const Resource& resource, const std::string& name, Platform::ByteView bytes)
    {
        if (mayKeep)
            if (auto kept = UnchangedWhole(bytes, staged.Target() / name); keepable(resource, kept))
                return *kept;
        StoredFile out(staged.Path() / name);
        out.Write(bytes);
        const auto [size, digest] = out.Finish();
        return Made{size, digest, false};
    };

    // Stored files are made on several threads, each into its own file. A resource made whole
    // in memory (code, a built bundle) of a large source takes a turn of its own, so that memory
    // holds one such resource beside the small ones, not one a thread.
    std::mutex wholeTurn, codeTurn;
    const auto makeWhole = [&](const Resource& resource, const std::function<Made()>& make)
    {
        std::error_code error;
        const auto sourceSize = std::filesystem::file_size(resource.Source, error);
        std::unique_lock turn(wholeTurn, std::defer_lock);
        if (error || sourceSize > kLargeWholeSource)
            turn.lock();
        return make();
    };
    const auto make = [&](std::size_t index)
    {
        const Resource& resource = manifest.Resources[index];
        const std::string name = StringHash::HashedFileName(resource.Key);
        if (resource.Kind == ResourceKind::Code)
        {
            if (!options.Code)
                throw ManifestError("the code file \"" + resource.Path + "\" needs a code signer");
            return makeWhole(resource,
                             [&]
                             {
                                 Platform::Bytes source = ReadSource(resource.Source);
                                 Platform::Bytes image;
                                 {
                                     const std::lock_guard signing(codeTurn); // one signer
                                     image = options.Code->MakeImage(resource, source);
                                 }
                                 source = Platform::Bytes();
                                 return storeWhole(
                                     resource, name,
                                     FileUtils::EncodeFileContents(kCodeFileVersion, image, &codeScrambler));
                             });
        }
        if (resource.AssetType)
            return makeWhole(resource,
                             [&]
                             {
                                 Platform::Bytes bundle =
                                     BuildAssetBundle(resource, ReadSource(resource.Source));
                                 bundleScrambler.D(bundle);
                                 return storeWhole(resource, name, bundle);
                             });
        const EncryptionUtils::XOR* scrambler =
            resource.Kind == ResourceKind::Bundle ? &bundleScrambler : nullptr;
        if (mayKeep)
            if (auto kept = UnchangedSource(resource.Source, scrambler, staged.Target() / name);
                keepable(resource, kept))
                return *kept;
        return CopySource(resource.Source, scrambler, staged.Path() / name);
    };
    ToolWork::RunInOrder(
        manifest.Resources.size(), ToolWork::ThreadCount(options.Jobs), make,
        [&](std::size_t index, Made&& made)
        {
            const Resource& resource = manifest.Resources[index];
            if (progress)
                progress(index + 1, manifest.Resources.size(), resource);
            if (made.Size > kMaxStoredSize)
                throw ManifestError("the stored form of \"" + resource.Path +
                                    "\" is larger than a store entry can record (2^31 - 1 bytes)");
            record(StringHash::HashedFileName(resource.Key), made.Size, made.Kept);
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(made.Size);
            info.Md5 = Platform::Bytes(made.Digest.begin(), made.Digest.end());
            if (!resource.Dependencies.empty())
                info.Dependencies.emplace(resource.Dependencies.begin(), resource.Dependencies.end());
            list.AssetDict.emplace(resource.Hash, std::move(info));
        },
        // Each item opens and closes its own files (the code signer holds its key in memory).
        ToolWork::WorkerFiles::OwnTable);

    // Each form of the list goes as soon as the next is made: at a million entries each is
    // tens of megabytes.
    Platform::Bytes payload = LoadUtils::SaveFileListPayload(list);
    list = LoadUtils::FileListInfo();
    Platform::Bytes encoded =
        FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload, &defaultScrambler);
    payload = Platform::Bytes();
    const std::string listName = StringHash::HashedFileName(kFileListPath);
    StoredFile listFile(staged.Path() / listName);
    listFile.Write(encoded);
    encoded = Platform::Bytes();
    record(listName, listFile.Finish().first, false);

    if (options.BeforeCommit)
        options.BeforeCommit(staged.Path());
    if (archive)
        archive->Commit();
    if (summary.Kept == 0)
        staged.Commit();
    else
        staged.CommitInPlace([&](std::string_view name) { return IsStoredFileOf(manifest, name); }, listName);
    return summary;
}
} // namespace Pack
