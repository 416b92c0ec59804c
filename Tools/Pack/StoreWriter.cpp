#include "StoreWriter.h"

#include "Utils/EncryptionUtils.h"
#include "Utils/FileUtils.h"
#include "Utils/LoadUtils.h"
#include "Utils/StringHash.h"

#include "Platform/Archive/ZipArchive.h"
#include "Platform/Codec/Md5.h"
#include "Platform/Errors.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <vector>

namespace Pack
{
namespace
{
constexpr std::int16_t kCodeFileVersion = 438;
constexpr std::string_view kFileListPath = "filelist.json";

Platform::Bytes ReadSource(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw ManifestError("cannot read the source file " + path.string());
    const std::streamoff size = in.tellg();
    if (size > std::numeric_limits<std::int32_t>::max())
        throw ManifestError("the source file " + path.string() + " is larger than a store entry can record (2 GiB)");
    Platform::Bytes bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        throw ManifestError("cannot read the source file " + path.string());
    return bytes;
}

void WriteFile(const std::filesystem::path& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())) ||
        !out.flush())
        throw Platform::IoError("cannot write " + path.string());
}

// Builds "files/" in a fresh directory beside the output and swaps it in at the end, so that
// a failure halfway leaves the previous store (or none) in place.
class StagedFolder
{
public:
    explicit StagedFolder(const std::filesystem::path& output)
        : m_Target(output / "files"), m_Staging(output / (".files.staging-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(output);
        std::filesystem::remove_all(m_Staging);
        std::filesystem::create_directory(m_Staging);
    }
    ~StagedFolder()
    {
        std::error_code ignored;
        if (!m_Committed)
            std::filesystem::remove_all(m_Staging, ignored);
    }

    const std::filesystem::path& Path() const { return m_Staging; }

    void Commit()
    {
        const auto previous = m_Target.parent_path() / (".files.previous-" + std::to_string(::getpid()));
        std::error_code ignored;
        std::filesystem::remove_all(previous, ignored);
        if (std::filesystem::exists(m_Target))
            std::filesystem::rename(m_Target, previous);
        std::filesystem::rename(m_Staging, m_Target);
        m_Committed = true;
        std::filesystem::remove_all(previous, ignored);
    }

private:
    std::filesystem::path m_Target;
    std::filesystem::path m_Staging;
    bool m_Committed = false;
};
} // namespace

StoreSummary WriteStore(const Manifest& manifest, const StoreOptions& options, const Progress& progress)
{
    const EncryptionUtils::XOR defaultScrambler(options.Seeds.DefaultFiles);
    const EncryptionUtils::XOR bundleScrambler(options.Seeds.AssetBundles);
    const EncryptionUtils::XOR codeScrambler(options.Seeds.HotCode);

    StagedFolder staged(options.Output);
    std::optional<Platform::ZipWriter> archive;
    if (options.Archive)
        archive.emplace(options.Archive->string());
    const std::string archivePrefix = options.ArchiveFolder.empty() ? "files/" : options.ArchiveFolder + "/files/";

    StoreSummary summary;
    auto store = [&](const std::string& name, Platform::ByteView bytes) {
        WriteFile(staged.Path() / name, bytes);
        if (archive)
            archive->Add(archivePrefix + name, bytes);
        ++summary.Files;
        summary.Bytes += bytes.size();
    };

    LoadUtils::FileListInfo list;
    list.PackageVersion = manifest.PackageVersion;
    list.ResourceVersion = manifest.ResourceVersion;
    list.AOTMetaAssemblyNames = manifest.AOTMetaAssemblyNames;
    list.HotDllList = manifest.HotDllList;
    list.AssetDict.reserve(manifest.Resources.size());

    std::size_t position = 0;
    for (const Resource& resource : manifest.Resources)
    {
        if (progress)
            progress(++position, manifest.Resources.size(), resource);
        Platform::Bytes stored = ReadSource(resource.Source);
        switch (resource.Kind)
        {
        case ResourceKind::Data:
            break;
        case ResourceKind::Code:
            stored = FileUtils::EncodeFileContents(kCodeFileVersion, stored, &codeScrambler);
            break;
        case ResourceKind::Bundle:
            bundleScrambler.D(stored);
            break;
        }
        if (stored.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw ManifestError("the stored form of \"" + resource.Path + "\" is larger than 2 GiB");

        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(stored.size());
        const Platform::Md5::Digest digest = Platform::Md5::Of(stored);
        info.Md5 = Platform::Bytes(digest.begin(), digest.end());
        if (!resource.Dependencies.empty())
            info.Dependencies.emplace(resource.Dependencies.begin(), resource.Dependencies.end());
        list.AssetDict.emplace(resource.Hash, std::move(info));
        store(StringHash::HashedFileName(resource.Key), stored);
    }

    const Platform::Bytes payload = LoadUtils::SaveFileListPayload(list);
    store(StringHash::HashedFileName(kFileListPath),
          FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload, &defaultScrambler));

    if (archive)
        archive->Commit();
    staged.Commit();
    return summary;
}
} // namespace Pack
