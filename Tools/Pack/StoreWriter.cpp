#include "StoreWriter.h"

#include "BundleBuilder.h"
#include "CodeSigner.h"
#include "Common/OrderedWork.h"
#include "appbridge/Platform/Archive/ZipArchive.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <mutex>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace Pack
{
namespace
{
constexpr std::int16_t kCodeFileVersion = 438;
constexpr std::string_view kFileListPath = "filelist.json";
constexpr std::string_view kStagingPrefix = ".files.staging-";
constexpr std::string_view kPreviousPrefix = ".files.previous-";
// A multiple of the scrambler's 256-byte key period, so that each piece scrambles alone.
constexpr std::size_t kPieceSize = 256 * 256;
constexpr std::uint64_t kMaxStoredSize = std::numeric_limits<std::int32_t>::max();
// A resource made whole in memory from a source above this size waits for the others of its
// kind; below it, as many are made at once as there are threads.
constexpr std::uint64_t kLargeWholeSource = 16 * 1024 * 1024;

Platform::Bytes ReadSource(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw ManifestError("cannot read the source file " + path.string());
    const std::streamoff size = in.tellg();
    if (static_cast<std::uint64_t>(size) > kMaxStoredSize)
        throw ManifestError("the source file " + path.string() +
                            " is larger than a store entry can record (2^31 - 1 bytes)");
    Platform::Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!bytes.empty() &&
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw ManifestError("cannot read the source file " + path.string());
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
        if (!m_Out.flush())
            throw Platform::IoError("cannot write " + m_Path.string());
        m_Out.close();
        return {m_Size, m_Digest.Final()};
    }

private:
    std::filesystem::path m_Path;
    std::ofstream m_Out;
    Platform::Md5 m_Digest;
    std::uint64_t m_Size = 0;
};

// Copies a data or bundle source piece by piece, scrambling each piece when asked, so that a
// file of any size passes through a fixed buffer.
void CopySource(const std::filesystem::path& source, const EncryptionUtils::XOR* scrambler,
                StoredFile& stored)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw ManifestError("cannot read the source file " + source.string());
    // One buffer a thread: a store of small files would otherwise clear a fresh one per file.
    thread_local Platform::Bytes piece(kPieceSize);
    std::uint64_t total = 0;
    while (in)
    {
        in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        total += got;
        if (total > kMaxStoredSize)
            throw ManifestError("the source file " + source.string() +
                                " is larger than a store entry can record (2^31 - 1 bytes)");
        const Platform::MutableByteView view(piece.data(), got);
        if (scrambler)
            scrambler->D(view);
        stored.Write(view);
    }
    if (in.bad())
        throw ManifestError("cannot read the source file " + source.string());
}

// The process id in a staging or previous folder's name, if it has one of those names.
std::optional<pid_t> LeftoverOwner(const std::string& name)
{
    for (const std::string_view prefix : {kStagingPrefix, kPreviousPrefix})
        if (name.starts_with(prefix))
        {
            pid_t pid = 0;
            const char* first = name.data() + prefix.size();
            const char* last = name.data() + name.size();
            const auto [end, error] = std::from_chars(first, last, pid);
            if (error == std::errc() && end == last && pid > 0)
                return pid;
        }
    return std::nullopt;
}

// Builds "files/" in a fresh directory beside the output and swaps it in at the end, so that
// a failure halfway leaves the previous store (or none) in place. Folders that an earlier,
// killed run left behind are removed; those of a run still going are not. Directories made
// for the output are removed again when the store is not committed.
class StagedFolder
{
public:
    explicit StagedFolder(const std::filesystem::path& output)
        : m_Target(output / "files"),
          m_Staging(output / (std::string(kStagingPrefix) + std::to_string(::getpid())))
    {
        CreateOutput(output);
        RemoveLeftovers(output);
        std::filesystem::create_directory(m_Staging);
    }
    ~StagedFolder()
    {
        if (m_Committed)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(m_Staging, ignored);
        for (auto made = m_Made.rbegin(); made != m_Made.rend(); ++made)
            std::filesystem::remove(*made, ignored); // only while empty
    }

    const std::filesystem::path& Path() const { return m_Staging; }

    void Commit()
    {
        const auto previous =
            m_Target.parent_path() / (std::string(kPreviousPrefix) + std::to_string(::getpid()));
        std::error_code ignored;
        std::filesystem::remove_all(previous, ignored);
        if (std::filesystem::exists(m_Target))
            std::filesystem::rename(m_Target, previous);
        std::filesystem::rename(m_Staging, m_Target);
        m_Committed = true;
        std::filesystem::remove_all(previous, ignored);
    }

private:
    void CreateOutput(const std::filesystem::path& output)
    {
        std::vector<std::filesystem::path> missing;
        for (auto at = std::filesystem::absolute(output); !at.empty() && !std::filesystem::exists(at);
             at = at.parent_path())
        {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        for (auto dir = missing.rbegin(); dir != missing.rend(); ++dir)
        {
            std::filesystem::create_directory(*dir);
            m_Made.push_back(*dir);
        }
    }

    static void RemoveLeftovers(const std::filesystem::path& output)
    {
        for (const auto& entry : std::filesystem::directory_iterator(output))
        {
            const auto owner = LeftoverOwner(entry.path().filename().string());
            if (owner && ::kill(*owner, 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path());
        }
    }

    std::filesystem::path m_Target;
    std::filesystem::path m_Staging;
    std::vector<std::filesystem::path> m_Made; // outermost first
    bool m_Committed = false;
};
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

    StagedFolder staged(options.Output);
    std::optional<Platform::ZipWriter> archive;
    if (options.Archive)
        archive.emplace(options.Archive->string());
    const std::string archivePrefix =
        options.ArchiveFolder.empty() ? "files/" : options.ArchiveFolder + "/files/";

    StoreSummary summary;
    // Writes one stored file with `fill`: its size and digest. Any thread.
    auto store = [&](const std::string& name, const std::function<void(StoredFile&)>& fill)
    {
        StoredFile stored(staged.Path() / name);
        fill(stored);
        return stored.Finish();
    };
    // Records a stored file, in key order; the archive reads it back from disk, so no stored
    // file is held in memory for it.
    auto record = [&](const std::string& name, std::uint64_t size)
    {
        if (archive)
            archive->AddFile(archivePrefix + name, (staged.Path() / name).string());
        ++summary.Files;
        summary.Bytes += size;
    };

    LoadUtils::FileListInfo list;
    list.PackageVersion = manifest.PackageVersion;
    list.ResourceVersion = manifest.ResourceVersion;
    list.AOTMetaAssemblyNames = manifest.AOTMetaAssemblyNames;
    list.HotDllList = manifest.HotDllList;
    list.AssetDict.reserve(manifest.Resources.size());

    // Stored files are made on several threads, each into its own file. A resource made whole
    // in memory (code, a built bundle) of a large source takes a turn of its own, so that memory
    // holds one such resource beside the small ones, not one a thread.
    std::mutex wholeTurn, codeTurn;
    const auto makeWhole =
        [&](const Resource& resource, const std::function<void(StoredFile&)>& write, StoredFile& stored)
    {
        std::error_code error;
        const auto sourceSize = std::filesystem::file_size(resource.Source, error);
        std::unique_lock turn(wholeTurn, std::defer_lock);
        if (error || sourceSize > kLargeWholeSource)
            turn.lock();
        write(stored);
    };
    const auto make = [&](std::size_t index)
    {
        const Resource& resource = manifest.Resources[index];
        return store(
            StringHash::HashedFileName(resource.Key),
            [&](StoredFile& stored)
            {
                if (resource.Kind == ResourceKind::Code)
                {
                    if (!options.Code)
                        throw ManifestError("the code file \"" + resource.Path + "\" needs a code signer");
                    makeWhole(
                        resource,
                        [&](StoredFile& out)
                        {
                            Platform::Bytes source = ReadSource(resource.Source);
                            Platform::Bytes image;
                            {
                                const std::lock_guard signing(codeTurn); // one signer
                                image = options.Code->MakeImage(resource, source);
                            }
                            source = Platform::Bytes();
                            out.Write(FileUtils::EncodeFileContents(kCodeFileVersion, image, &codeScrambler));
                        },
                        stored);
                }
                else if (resource.AssetType)
                    makeWhole(
                        resource,
                        [&](StoredFile& out)
                        {
                            Platform::Bytes bundle = BuildAssetBundle(resource, ReadSource(resource.Source));
                            bundleScrambler.D(bundle);
                            out.Write(bundle);
                        },
                        stored);
                else
                    CopySource(resource.Source,
                               resource.Kind == ResourceKind::Bundle ? &bundleScrambler : nullptr, stored);
            });
    };
    ToolWork::RunInOrder(
        manifest.Resources.size(), ToolWork::ThreadCount(options.Jobs), make,
        [&](std::size_t index, std::pair<std::uint64_t, Platform::Md5::Digest>&& made)
        {
            const Resource& resource = manifest.Resources[index];
            if (progress)
                progress(index + 1, manifest.Resources.size(), resource);
            const auto& [size, digest] = made;
            if (size > kMaxStoredSize)
                throw ManifestError("the stored form of \"" + resource.Path +
                                    "\" is larger than a store entry can record (2^31 - 1 bytes)");
            record(StringHash::HashedFileName(resource.Key), size);
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(size);
            info.Md5 = Platform::Bytes(digest.begin(), digest.end());
            if (!resource.Dependencies.empty())
                info.Dependencies.emplace(resource.Dependencies.begin(), resource.Dependencies.end());
            list.AssetDict.emplace(resource.Hash, std::move(info));
        });

    const Platform::Bytes payload = LoadUtils::SaveFileListPayload(list);
    const std::string listName = StringHash::HashedFileName(kFileListPath);
    const auto [listSize, listDigest] =
        store(listName,
              [&](StoredFile& stored) {
                  stored.Write(FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload,
                                                             &defaultScrambler));
              });
    record(listName, listSize);

    if (options.BeforeCommit)
        options.BeforeCommit(staged.Path());
    if (archive)
        archive->Commit();
    staged.Commit();
    return summary;
}
} // namespace Pack
