/*
 * Saves download size by rebuilding the new file list, and picking deltas for single files, from
 * what the client already holds. CoFetchIndex fills m_Index, on which the later steps depend;
 * CoFetchList may rebuild the list from it, KeepIndexFor drops it if it belongs to another list,
 * and CoFindBases maps the digests its deltas start from to local paths. Choose then joins index
 * and map for one file. Failures are mostly logged and leave m_Index, m_Bases or the output list
 * empty, which the next step reads as "fetch the whole thing". Long work runs on a pool task that
 * the frame task polls once a frame.
 */
#include "appbridge/Update/UpdateDeltas.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Threading/JoinedPoolTask.h"
#include "appbridge/Update/ResourceUpdate.h"
#include "appbridge/Update/UpdateFetch.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <exception>
#include <filesystem>
#include <set>

namespace
{
namespace fs = std::filesystem;

// The most a list payload may grow to from a delta (a list file of the largest accepted size
// inflates to about this much).
constexpr std::uint64_t kMaxListPayload = 256ull * 1024 * 1024;

Platform::Md5::Digest AssetDigest(const LoadUtils::AssetInfo& info)
{
    // A stored MD5 of another length leaves the digest all zeros, so callers check the length
    // first.
    Platform::Md5::Digest digest{};
    const auto bytes = info.Md5.view();
    if (bytes.size() == digest.size())
        std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

bool IsRegularFile(const std::string& path)
{
    // The overload with an error code does not throw for a path that cannot be examined: such a
    // file just counts as absent.
    std::error_code error;
    return fs::is_regular_file(path, error);
}
} // namespace

UpdateDeltas::UpdateDeltas(std::string baseUrl, std::string listName, const LoadUtils::FileListInfo& inForce,
                           const UpdateFolders& folders)
    : m_BaseUrl(std::move(baseUrl)), m_ListName(std::move(listName)), m_InForce(inForce), m_Folders(folders)
{
}

Platform::FrameTask UpdateDeltas::CoFetchIndex()
{
    const std::string name = m_ListName + std::string(DeltaIndex::kSuffix);
    UpdateFetch::Fetched index, signature;
    co_await UpdateFetch::CoFetch(m_BaseUrl + name, DeltaIndex::kMaxBytes, index);
    if (!index.Body)
    {
        // An update folder without deltas is as good as one with them.
        if (!index.NotFound())
            LogUtils::Warning("ResourceUpdate -> no delta index (" + index.Error + "); fetching whole files");
        co_return;
    }
    // The index is decoded only after its signature has been verified over the raw bytes, so
    // unsigned content never reaches the decoder or m_Index.
    co_await UpdateFetch::CoFetch(m_BaseUrl + name + std::string(UpdateSignature::kSignatureSuffix),
                                  ResourceUpdate::kMaxSignatureBytes, signature);
    std::string why;
    if (!signature.Body)
        why = "its signature cannot be downloaded: " + signature.Error;
    else if (!UpdateSignature::Verify(*index.Body, *signature.Body, why, UpdateSignature::kDeltaIndex))
        why = "its signature is refused: " + why;
    else
        try
        {
            m_Index = DeltaIndex::Decode(*index.Body);
        }
        catch (const std::exception& error)
        {
            why = error.what();
        }
    if (!why.empty())
        LogUtils::Warning("ResourceUpdate -> the delta index is not used (" + why +
                          "); fetching whole files");
}

Platform::Bytes UpdateDeltas::RebuildList(const LoadUtils::FileListInfo& inForce, Platform::ByteView delta,
                                          std::uint64_t listSize)
{
    // The size the delta declares is checked before Apply is given it as the output size, so a
    // small delta cannot ask for an arbitrarily large payload.
    const std::optional<std::uint64_t> size = Platform::ZstdPatch::TargetSize(delta);
    if (!size || *size > kMaxListPayload)
        throw Platform::FormatError("the list delta names no size, or one too large");
    const Platform::Bytes payload = Platform::ZstdPatch::Apply(LoadUtils::SaveFileListPayload(inForce), delta,
                                                               static_cast<std::size_t>(*size));
    // The delta works on the payload, while the index describes the encoded list file, so the
    // payload is encoded before its size is compared. The digest is compared by CoFetchList.
    Platform::Bytes list = FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload);
    if (list.size() != listSize)
        throw Platform::FormatError("the rebuilt list has " + std::to_string(list.size()) +
                                    " bytes, the index says " + std::to_string(listSize));
    return list;
}

Platform::FrameTask UpdateDeltas::CoFetchList(Platform::OptionalBytes& list)
{
    list.reset();
    if (!m_Index || m_Index->Lists.empty())
        co_return;
    // The payload of the list in force is made again on a worker (it is what the packer made the
    // delta from); at a million entries that takes a while.
    Platform::Md5::Digest inForce{};
    {
        // The worker writes inForce through a reference, so it is read only once the task has
        // completed without a fault. A fault ends the attempt without a log line, and the list
        // stays empty.
        const Platform::JoinedPoolTask hashing(
            [&] { inForce = Platform::Md5::Of(LoadUtils::SaveFileListPayload(m_InForce)); });
        while (!hashing->IsCompleted())
            co_await Platform::NextFrame();
        if (hashing->IsFaulted())
            co_return;
    }
    const DeltaIndex::ListDelta* entry = m_Index->ListDeltaFrom(inForce);
    if (!entry)
        co_return;
    UpdateFetch::Fetched delta;
    // The size named by the index is also the download limit: a longer body is cut off by the
    // fetch, and a shorter one fails the size comparison below.
    co_await UpdateFetch::CoFetch(m_BaseUrl + DeltaIndex::ListDeltaName(m_ListName, entry->FromPayload),
                                  entry->Size, delta);
    std::string why;
    if (!delta.Body)
        why = "cannot download it: " + delta.Error;
    else if (delta.Body->size() != entry->Size || Platform::Md5::Of(*delta.Body) != entry->Md5)
        why = "it is not the delta the index names";
    else
    {
        Platform::Bytes rebuilt;
        const std::uint64_t listSize = m_Index->ListSize;
        const Platform::JoinedPoolTask rebuilding(
            [&] { rebuilt = RebuildList(m_InForce, *delta.Body, listSize); });
        while (!rebuilding->IsCompleted())
            co_await Platform::NextFrame();
        // RebuildList reports a bad delta by throwing, which arrives here as a faulted task. A
        // delta can also apply and still give other bytes, so the digest is compared before the
        // list is handed out.
        if (rebuilding->IsFaulted())
            why = "it does not apply: " + rebuilding->FaultText();
        else if (Platform::Md5::Of(rebuilt) != m_Index->ListMd5)
            why = "the rebuilt list is not the one the index names";
        else
            list = std::move(rebuilt);
    }
    if (!why.empty())
        LogUtils::Warning("ResourceUpdate -> the file list's delta is not used (" + why +
                          "); fetching the whole list");
}

void UpdateDeltas::KeepIndexFor(Platform::ByteView verifiedList)
{
    if (!m_Index)
        return;
    // Runs on the verified list's exact file bytes, so even a different encoding of the same
    // entries drops the index.
    if (m_Index->ListSize != verifiedList.size() || m_Index->ListMd5 != Platform::Md5::Of(verifiedList))
    {
        LogUtils::Warning(
            "ResourceUpdate -> the delta index was made for another file list; fetching whole files");
        m_Index.reset();
    }
}

// Runs on a worker and needs m_Index set, which CoFindBases checks. The map is created before the
// scan, so "searched and found nothing" is an empty map, not an unset one.
void UpdateDeltas::IndexBases(const Platform::OptionalString& package)
{
    m_Bases.emplace();
    // Collecting the wanted digests first keeps the disk checks to entries that some delta starts
    // from, instead of one or two for each entry in the list.
    std::set<Platform::Md5::Digest> wanted;
    for (const DeltaIndex::FileDelta& delta : m_Index->Files)
        wanted.insert(delta.From);
    for (const auto& [key, info] : m_InForce.AssetDict)
    {
        if (info.Md5.view().size() != 16)
            continue;
        const Platform::Md5::Digest digest = AssetDigest(info);
        // Entries with the same content share a digest; the first one found on disk serves for
        // all, and the rest are skipped.
        if (!wanted.contains(digest) || m_Bases->contains(digest))
            continue;
        // The update in force first, then the package when its files lie on disk (not inside an
        // archive). A base that is not what the list says shows when the result is checked.
        const std::string name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
        if (const std::string path = m_Folders.Files() + "/" + name; IsRegularFile(path))
            m_Bases->emplace(digest, path);
        else if (package && !package->empty())
        {
            // Roots "/app" and "/app/" both lead to "/app/files/<name>".
            std::string root = *package;
            if (root.back() != '/')
                root += '/';
            if (const std::string packaged = root + "files/" + name; IsRegularFile(packaged))
                m_Bases->emplace(digest, packaged);
        }
    }
}

Platform::FrameTask UpdateDeltas::CoFindBases()
{
    if (!m_Index || m_Index->Files.empty())
        co_return;
    // The package path is asked for here, before the worker starts, and the worker just reads this
    // local, which lives until the task is done.
    const Platform::OptionalString package = AppBridge::ResourceInAppPath();
    const Platform::JoinedPoolTask finding([this, &package] { IndexBases(package); });
    while (!finding->IsCompleted())
        co_await Platform::NextFrame();
    if (finding->IsFaulted())
    {
        LogUtils::Warning("ResourceUpdate -> cannot look for the bases of deltas (" + finding->FaultText() +
                          "); fetching whole files");
        // A fault can leave the map half filled, so it is dropped together with the index, and
        // Choose then returns nothing for every file.
        m_Bases.reset();
        m_Index.reset();
    }
}

std::optional<UpdateDeltas::Choice> UpdateDeltas::Choose(const Platform::Md5::Digest& to, std::uint64_t size)
{
    if (!m_Index)
        return std::nullopt;
    const auto deltas = m_Index->DeltasTo(to, size);
    if (deltas.empty())
        return std::nullopt;
    if (!m_Bases)
        return std::nullopt;
    std::optional<Choice> best;
    for (const DeltaIndex::FileDelta& delta : deltas)
    {
        const auto base = m_Bases->find(delta.From);
        // With size 1000 and held bases for deltas of 1200, 400, 300 and 300 bytes, 1200 is
        // skipped as no smaller than the file, 400 is taken, the first 300 replaces it, and the
        // second is skipped because a tie keeps the earlier one.
        if (base == m_Bases->end() || delta.Size >= size || (best && best->Delta.Size <= delta.Size))
            continue;
        best = Choice{delta, base->second};
    }
    return best;
}
