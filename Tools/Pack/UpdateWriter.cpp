/*
 * Compares two file lists and gathers the stored files that differ, the new list and its signature
 * in a staging folder that takes the target's place at the end. WriteUpdate drives the work: it
 * decodes the new list, checks its version, copies files, signs the list, has WriteDeltas add to
 * the same folder when earlier stores are given, and commits last. An exception before the commit
 * leaves the target untouched, as the staging folder's destructor removes what was gathered.
 */
#include "UpdateWriter.h"

#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace Pack
{
namespace
{
namespace fs = std::filesystem;

const std::string kListName = StringHash::HashedFileName("filelist.json");

// A folder written beside `target` that replaces it whole at Commit; removed otherwise.
class StagedUpdate
{
public:
    // The process id in the name keeps two runs for the same target from sharing a staging folder.
    explicit StagedUpdate(fs::path target)
        : m_Target(std::move(target)), m_Staging(m_Target.string() + ".staging-" + std::to_string(::getpid()))
    {
        // A killed run with the same process id may have left files here, and fs::copy_file with
        // its default options fails on a file that exists.
        fs::remove_all(m_Staging);
        fs::create_directories(m_Staging);
    }
    ~StagedUpdate()
    {
        // The error_code overload reports a failed removal without throwing, since an exception
        // leaving a destructor ends the program.
        std::error_code ignored;
        if (!m_Committed)
            fs::remove_all(m_Staging, ignored);
    }
    const fs::path& Path() const noexcept { return m_Staging; }
    void Commit()
    {
        const fs::path previous = m_Target.string() + ".previous-" + std::to_string(::getpid());
        const bool had = fs::exists(m_Target);
        // A folder cannot be renamed onto one that has content, so the old one is moved aside
        // first and deleted only once the new one is in place.
        if (had)
            fs::rename(m_Target, previous);
        fs::rename(m_Staging, m_Target);
        m_Committed = true;
        if (had)
            fs::remove_all(previous);
    }

private:
    // Must stay declared before m_Staging, whose initialiser reads it after `target` has been
    // moved from.
    fs::path m_Target;
    fs::path m_Staging;
    bool m_Committed = false;
};

void WriteFile(const fs::path& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors still hidden in the buffer; a failed open or write has already
    // set the stream's state, so this one test covers all three.
    if (!out.flush())
        throw ManifestError("cannot write " + path.string());
}

LoadUtils::FileListInfo ReadFileList(const fs::path& path)
{
    auto list = LoadUtils::LoadFileListFromBytes(FileUtils::FileReadAllBytes(path.string()));
    if (!list)
        throw ManifestError("the base store's file list does not decode (" + path.string() +
                            "): it may have been packed with another default seed");
    // `*list` is not the name of a local, so without the move the whole list would be copied.
    return std::move(*list);
}
} // namespace

LoadUtils::FileListInfo ReadStoreList(const fs::path& store)
{
    const fs::path path = store / "files" / kListName;
    // With an error code, a path that cannot be examined counts as no file and ends in the
    // ManifestError below, not in a filesystem_error.
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        throw ManifestError("the base store has no file list (" + path.string() + ")");
    return ReadFileList(path);
}

void CheckUpdateVersion(const LoadUtils::FileListInfo& base, std::int32_t version)
{
    // An equal version is refused too: over a base of 7, 7 raises and 8 passes.
    if (version <= base.ResourceVersion)
        throw ManifestError("the ResourceVersion " + std::to_string(version) +
                            " is not higher than the base's " + std::to_string(base.ResourceVersion) +
                            ": players would never take the update");
}

UpdateSummary WriteUpdate(const LoadUtils::FileListInfo& base, const fs::path& newFiles,
                          const fs::path& updateDir, const std::string& privateKeyPem,
                          const std::vector<EarlierStore>& earlier, std::optional<std::int64_t> listExpires)
{
    const LoadUtils::FileListInfo next = ReadFileList(newFiles / kListName);
    CheckUpdateVersion(base, next.ResourceVersion);
    UpdateSummary summary;
    summary.BaseVersion = base.ResourceVersion;
    summary.Version = next.ResourceVersion;

    StagedUpdate staged(updateDir);
    for (const auto& [key, info] : next.AssetDict)
    {
        const LoadUtils::AssetInfo* old = base.AssetDict.find(key);
        // Named for the lambdas: a structured binding cannot be captured before clang 16.
        const LoadUtils::AssetInfo& entry = info;
        const auto entryKey = key;
        // A null entry, meaning that store lacks the key, counts as different.
        const auto same = [&](const LoadUtils::AssetInfo* earlier)
        { return earlier && earlier->FileSize == entry.FileSize && earlier->Md5 == entry.Md5; };
        // False when `earlier` is empty, so the base alone then decides what is copied.
        const bool forEarlier = std::any_of(earlier.begin(), earlier.end(),
                                            [&](const EarlierStore& store)
                                            { return !same(store.List.AssetDict.find(entryKey)); });
        if (same(old) && !forEarlier)
            continue;
        const std::string name = std::to_string(key) + ".tt";
        fs::copy_file(newFiles / name, staged.Path() / name);
        if (same(old))
            continue; // only for players of another earlier store
        ++(old ? summary.Changed : summary.Added);
        summary.BytesToDownload += static_cast<std::uint64_t>(info.FileSize);
    }
    for (const auto& [key, info] : base.AssetDict)
        if (!next.AssetDict.contains(key))
            ++summary.Removed;

    // Read again as raw bytes, because the signature must cover exactly the bytes written out, not
    // the decoded list.
    const Platform::Bytes list = FileUtils::FileReadAllBytes((newFiles / kListName).string());
    const Platform::Bytes signature = UpdateSignature::Sign(list, privateKeyPem, listExpires);
    WriteFile(staged.Path() / kListName, list);
    WriteFile(staged.Path() / (kListName + std::string(UpdateSignature::kSignatureSuffix)), signature);
    summary.BytesToDownload += list.size() + signature.size();
    if (!earlier.empty())
    {
        summary.Deltas =
            WriteDeltas(earlier, next, newFiles, list, staged.Path(), privateKeyPem, 0, listExpires);
        // This figure replaces the sum of whole files and list made above, with only the list's
        // signature added; at zero the earlier sum stands.
        if (summary.Deltas.BytesFromFirst > 0)
            summary.BytesToDownload = summary.Deltas.BytesFromFirst + signature.size();
    }
    staged.Commit();
    return summary;
}
} // namespace Pack
