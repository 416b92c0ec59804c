#include "DeltaWriter.h"

#include "Common/OrderedWork.h"
#include "Manifest.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Codec/ZstdPatch.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <tuple>

namespace Pack
{
namespace
{
namespace fs = std::filesystem;

const std::string kDeltaListName = StringHash::HashedFileName("filelist.json");
// An index entry's bytes, which a delta must also pay for.
constexpr std::uint64_t kIndexEntryBytes = 64;

DeltaIndex::Digest AssetDigest(const LoadUtils::AssetInfo& info)
{
    DeltaIndex::Digest digest{};
    const auto bytes = info.Md5.view();
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

bool DeltaWorthIt(std::uint64_t delta, std::uint64_t whole)
{
    return static_cast<double>(delta + kIndexEntryBytes) <= kDeltaWorthIt * static_cast<double>(whole);
}

void WriteDeltaFile(const fs::path& path, Platform::ByteView bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw ManifestError("cannot write " + path.string());
}

// One delta to try: the stored file `key` of the new version from an earlier store's version.
struct DeltaCandidate
{
    std::uint32_t Key;
    std::size_t Store;
    DeltaIndex::FileDelta Entry;
};

// A delta written to its file: what its index entry needs of it (nothing when not worth it).
struct MadeDelta
{
    std::optional<std::uint64_t> Size;
    DeltaIndex::Digest Md5{};
};
} // namespace

DeltaSummary WriteDeltas(const std::vector<EarlierStore>& earlier, const LoadUtils::FileListInfo& next,
                         const fs::path& newFiles, const Platform::Bytes& listFile, const fs::path& dir,
                         const std::string& privateKeyPem, unsigned jobs,
                         std::optional<std::int64_t> listExpires)
{
    DeltaSummary summary;
    DeltaIndex index;
    index.Version = next.ResourceVersion;
    index.ListSize = listFile.size();
    index.ListMd5 = Platform::Md5::Of(listFile);

    // What the deltas save against whole files, and the delta files written: each is written as
    // it is made, so that only the one being made is in memory (and the index entries), and
    // removed again should the deltas not be offered after all.
    std::uint64_t saved = 0;
    std::vector<fs::path> written;

    // The file deltas: one per pair of digests, whichever stores and keys share it.
    std::vector<DeltaCandidate> candidates;
    std::set<std::pair<DeltaIndex::Digest, DeltaIndex::Digest>> seen;
    for (const auto& [key, info] : next.AssetDict)
    {
        if (!info.Md5.has_value() || info.Md5.view().size() != 16 || info.FileSize <= 0)
            continue;
        for (std::size_t store = 0; store < earlier.size(); ++store)
        {
            const LoadUtils::AssetInfo* old = earlier[store].List.AssetDict.find(key);
            if (!old || !old->Md5.has_value() || old->Md5.view().size() != 16 ||
                (old->FileSize == info.FileSize && old->Md5 == info.Md5))
                continue;
            DeltaIndex::FileDelta entry;
            entry.From = AssetDigest(*old);
            entry.To = AssetDigest(info);
            entry.ToSize = static_cast<std::uint64_t>(info.FileSize);
            if (seen.emplace(entry.From, entry.To).second)
                candidates.push_back({key, store, entry});
        }
    }
    const auto make = [&](std::size_t i) -> MadeDelta
    {
        const DeltaCandidate& candidate = candidates[i];
        const std::string name = std::to_string(candidate.Key) + ".tt";
        const fs::path basePath = earlier[candidate.Store].Files / name;
        std::error_code error;
        if (!fs::is_regular_file(basePath, error))
            return {}; // the earlier store keeps it in no file of its own (a package-only file)
        const Platform::Bytes base = FileUtils::FileReadAllBytes(basePath.string());
        if (Platform::Md5::Of(base) != candidate.Entry.From)
            throw ManifestError("the earlier store's " + basePath.string() +
                                " is not the file its list names");
        const Platform::Bytes target = FileUtils::FileReadAllBytes((newFiles / name).string());
        const Platform::Bytes delta =
            Platform::ZstdPatch::Make(base, target, DeltaLevel(std::max(base.size(), target.size())));
        if (!DeltaWorthIt(delta.size(), target.size()))
            return {};
        // Each pair of digests is one candidate, so no two jobs write one file.
        WriteDeltaFile(dir / DeltaIndex::FileDeltaName(candidate.Entry.From, candidate.Entry.To), delta);
        return {delta.size(), Platform::Md5::Of(delta)};
    };
    // The files are written by the jobs, the index entries taken in order: the folder is the
    // same at any thread count. A job that raises ends the run, and the caller's staged folder
    // goes with what was written.
    ToolWork::RunInOrder(candidates.size(), ToolWork::ThreadCount(jobs), make,
                         [&](std::size_t i, MadeDelta&& made)
                         {
                             if (!made.Size)
                                 return;
                             DeltaIndex::FileDelta entry = candidates[i].Entry;
                             entry.Size = *made.Size;
                             entry.Md5 = made.Md5;
                             saved += entry.ToSize - entry.Size;
                             written.push_back(dir / DeltaIndex::FileDeltaName(entry.From, entry.To));
                             index.Files.push_back(entry);
                             summary.Bytes += entry.Size;
                             ++summary.FileDeltas;
                         });

    // The list, as a delta between payloads: the client rebuilds the earlier payload from the
    // list in force and encodes the result, so the list file must be what encoding gives.
    const Platform::Bytes payload = LoadUtils::SaveFileListPayload(next);
    const bool encodable = FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, payload) == listFile;
    std::set<DeltaIndex::Digest> listBases;
    for (const EarlierStore& store : encodable ? earlier : std::vector<EarlierStore>{})
    {
        const Platform::Bytes basePayload = LoadUtils::SaveFileListPayload(store.List);
        DeltaIndex::ListDelta entry;
        entry.FromPayload = Platform::Md5::Of(basePayload);
        if (!listBases.insert(entry.FromPayload).second)
            continue;
        const Platform::Bytes delta = Platform::ZstdPatch::Make(
            basePayload, payload, DeltaLevel(std::max(basePayload.size(), payload.size())));
        if (!DeltaWorthIt(delta.size(), listFile.size()))
            continue;
        entry.Size = delta.size();
        entry.Md5 = Platform::Md5::Of(delta);
        saved += listFile.size() - entry.Size;
        written.push_back(dir / DeltaIndex::ListDeltaName(kDeltaListName, entry.FromPayload));
        WriteDeltaFile(written.back(), delta);
        index.Lists.push_back(entry);
        summary.Bytes += entry.Size;
        ++summary.ListDeltas;
    }

    std::sort(index.Files.begin(), index.Files.end(),
              [](const auto& a, const auto& b)
              { return std::tie(a.To, a.ToSize, a.From) < std::tie(b.To, b.ToSize, b.From); });
    // What a player on the first store fetches: the cheapest way to each changed file.
    if (!earlier.empty())
    {
        const LoadUtils::FileListInfo& first = earlier.front().List;
        std::set<DeltaIndex::Digest> fetched;
        for (const auto& [key, info] : next.AssetDict)
        {
            const LoadUtils::AssetInfo* old = first.AssetDict.find(key);
            if ((old && old->FileSize == info.FileSize && old->Md5 == info.Md5) || !info.Md5.has_value() ||
                info.Md5.view().size() != 16 || !fetched.insert(AssetDigest(info)).second)
                continue;
            std::uint64_t cost = static_cast<std::uint64_t>(std::max(info.FileSize, 0));
            if (old && old->Md5.has_value() && old->Md5.view().size() == 16)
                for (const DeltaIndex::FileDelta& delta :
                     index.DeltasTo(AssetDigest(info), static_cast<std::uint64_t>(info.FileSize)))
                    if (delta.From == AssetDigest(*old))
                        cost = std::min(cost, delta.Size);
            summary.BytesFromFirst += cost;
        }
        const DeltaIndex::ListDelta* list =
            index.ListDeltaFrom(Platform::Md5::Of(LoadUtils::SaveFileListPayload(first)));
        summary.BytesFromFirst += list ? list->Size : listFile.size();
    }
    const Platform::Bytes indexFile = index.Encode();
    const Platform::Bytes signature = UpdateSignature::Sign(indexFile, privateKeyPem, listExpires);
    // The index and its signature are fetched by every player: deltas that save less than
    // them are not offered at all.
    if (saved <= indexFile.size() + signature.size())
    {
        for (const fs::path& path : written)
            fs::remove(path);
        return {};
    }
    const std::string indexName = kDeltaListName + std::string(DeltaIndex::kSuffix);
    WriteDeltaFile(dir / indexName, indexFile);
    WriteDeltaFile(dir / (indexName + std::string(UpdateSignature::kSignatureSuffix)), signature);
    summary.Bytes += indexFile.size() + signature.size();
    if (!earlier.empty())
        summary.BytesFromFirst += indexFile.size() + signature.size();
    return summary;
}
} // namespace Pack
