// appbridge-inspect update: what an update folder offers (doc/Update.md): its version, its whole
// files, its deltas and their bases, and what a player on a given store downloads from it.
#include "CodeImageCheck.h"
#include "Commands.h"
#include "Common/ToolCommandLine.h"
#include "ToolFiles.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Update/DeltaIndex.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace Inspect
{
namespace
{
namespace fs = std::filesystem;

std::string DigestHex(const DeltaIndex::Digest& digest)
{
    return FileUtils::Md5BytesToString(digest);
}

// Copies the entry's MD5 into the fixed-size digest the delta index works with. The sizes are
// compared first, so a value of another length is not copied and the digest stays zeroed.
DeltaIndex::Digest AssetDigest(const LoadUtils::AssetInfo& info)
{
    DeltaIndex::Digest digest{};
    const auto bytes = info.Md5.view();
    if (bytes.size() == digest.size())
        std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

// Hands the decoded list to the caller, who owns it. The loader reports bad data with a null
// pointer, which becomes an exception here, so callers can use the result without a test.
std::unique_ptr<LoadUtils::FileListInfo> ReadUpdateList(const fs::path& path)
{
    auto list = LoadUtils::LoadFileListFromBytes(ReadWholeFile(path.string()));
    if (!list)
        throw Platform::FormatError(path.string() + " does not decode as a file list");
    return list;
}

// "verified", or why not, for a signature file beside `signed`.
std::string UpdateSignatureState(const Platform::Bytes& signedBytes, const fs::path& signature, bool check,
                                 std::string_view subject)
{
    // The error code overload does not throw, so a path that cannot be examined also counts as
    // "missing" and the rest of the report still appears.
    std::error_code error;
    if (!fs::is_regular_file(signature, error))
        return "missing";
    // Presence is tested before this, so a missing signature is reported even when no keys were
    // given to check with.
    if (!check)
        return "not checked (no --trusted-code-key)";
    std::string why;
    // Verify has to run before `why` is read, and the conditional operator guarantees it: the
    // condition is complete before the REFUSED text is put together.
    return UpdateSignature::Verify(signedBytes, ReadWholeFile(signature.string()), why, subject)
               ? "verified"
               : "REFUSED: " + why;
}

int RunUpdate(const std::string& folder, const std::string& from, const std::vector<std::string>& keyFiles)
{
    try
    {
        FileUtils::Initialize();
        const auto keys = ReadTrustedKeys(keyFiles);
        // Verify is handed no keys, so the ones from the command line are installed for the whole
        // process first. With none given, the set is left as it is and the signatures are not
        // checked at all.
        if (!keys.empty())
            Platform::TrustedCodeKeys::SetKeys(keys);
        const fs::path dir(folder);
        // The list is stored under the hash of its name. The names of its signature, the delta
        // index and the index's signature are built from this one by adding suffixes, so they all
        // change with it.
        const std::string listName = StringHash::HashedFileName("filelist.json");
        const std::string sigSuffix(UpdateSignature::kSignatureSuffix);
        const Platform::Bytes listFile = ReadWholeFile((dir / listName).string());
        const auto next = ReadUpdateList(dir / listName);
        // The report runs to its end even after a failed check. Each failure lowers this status,
        // and none of the later steps sets it back to success.
        int status = ToolCommandLine::ExitSuccess;
        const std::string listSignature = UpdateSignatureState(listFile, dir / (listName + sigSuffix),
                                                               !keys.empty(), UpdateSignature::kFileList);
        // The exit status is read from the text that UpdateSignatureState returns, so rewording
        // "REFUSED" or "missing" there would turn these failures into successes. The "not checked"
        // text does not fail the command.
        if (listSignature.starts_with("REFUSED") || listSignature == "missing")
            status = ToolCommandLine::ExitFailure;
        std::printf("update folder %s\n", folder.c_str());
        std::printf("version %d (package version %s), %zu entries; list %zu bytes, signature %s\n",
                    next->ResourceVersion, next->PackageVersion ? next->PackageVersion->c_str() : "(none)",
                    next->AssetDict.size(), listFile.size(), listSignature.c_str());

        // Whole files: those of the list that the folder holds.
        std::size_t whole = 0;
        std::uint64_t wholeBytes = 0;
        for (const auto& [key, info] : next->AssetDict)
        {
            std::error_code error;
            // A whole file is named by its decimal key and the bundle extension. One that is not
            // in the folder is simply not counted: an update may offer that file as a delta
            // instead.
            const fs::path path = dir / (std::to_string(key) + std::string(LoadUtils::AssetBundleExt));
            if (fs::is_regular_file(path, error))
            {
                ++whole;
                wholeBytes += fs::file_size(path, error);
            }
        }
        std::printf("whole files: %zu, %llu bytes\n", whole, static_cast<unsigned long long>(wholeBytes));

        // Deltas.
        const std::string indexName = listName + std::string(DeltaIndex::kSuffix);
        std::optional<DeltaIndex> index;
        std::uint64_t indexBytes = 0;
        std::error_code error;
        // An update folder without an index is a normal one: `index` stays empty, the costs below
        // fall back to whole files, and the status is not touched.
        if (fs::is_regular_file(dir / indexName, error))
        {
            const Platform::Bytes indexFile = ReadWholeFile((dir / indexName).string());
            index = DeltaIndex::Decode(indexFile);
            indexBytes = indexFile.size() + fs::file_size(dir / (indexName + sigSuffix), error);
            const std::string state = UpdateSignatureState(indexFile, dir / (indexName + sigSuffix),
                                                           !keys.empty(), UpdateSignature::kDeltaIndex);
            // The index belongs to one exact list file, bound by the size and MD5 of its raw
            // bytes. Writing the list again, even with the same entries, breaks the tie if a
            // single byte differs.
            const bool forThisList =
                index->ListSize == listFile.size() && index->ListMd5 == Platform::Md5::Of(listFile);
            std::printf("delta index: %zu file deltas, %zu list deltas, %zu bytes, signature %s%s\n",
                        index->Files.size(), index->Lists.size(), indexFile.size(), state.c_str(),
                        forThisList ? "" : "; MADE FOR ANOTHER LIST (clients ignore it)");
            if (state.starts_with("REFUSED") || state == "missing" || !forThisList)
                status = ToolCommandLine::ExitFailure;
            for (const DeltaIndex::ListDelta& list : index->Lists)
                std::printf("  list delta from the list whose payload has MD5 %s: %llu bytes\n",
                            DigestHex(list.FromPayload).c_str(), static_cast<unsigned long long>(list.Size));
            for (const DeltaIndex::FileDelta& delta : index->Files)
            {
                // The size is asked for before `error` is read, and && keeps that order. On
                // failure file_size returns the largest possible value and sets the error, so a
                // missing delta is told apart from one of the right size.
                const bool there = fs::file_size(dir / DeltaIndex::FileDeltaName(delta.From, delta.To),
                                                 error) == delta.Size &&
                                   !error;
                std::printf("  %s (%llu bytes) from %s: %llu bytes%s\n", DigestHex(delta.To).c_str(),
                            static_cast<unsigned long long>(delta.ToSize), DigestHex(delta.From).c_str(),
                            static_cast<unsigned long long>(delta.Size),
                            there ? "" : " (MISSING or another size)");
                if (!there)
                    status = ToolCommandLine::ExitFailure;
            }
        }
        else
            std::printf("delta index: none (whole files only)\n");

        if (!from.empty())
        {
            // What a player whose store is `from` downloads: the cheapest way to each file.
            fs::path listPath(from);
            // Accepts either form of --from: a store folder, recognised by its "files" subfolder,
            // where the list lies under the same hashed name, or else the path of a list file
            // itself.
            if (fs::is_directory(listPath / "files", error))
                listPath = listPath / "files" / listName;
            const auto base = ReadUpdateList(listPath);
            std::size_t files = 0, asDeltas = 0;
            std::uint64_t bytes = 0;
            // Content already counted, by digest. Two entries with the same bytes under different
            // keys cost one download.
            std::set<DeltaIndex::Digest> fetched;
            for (const auto& [key, info] : next->AssetDict)
            {
                const LoadUtils::AssetInfo* old = base->AssetDict.find(key);
                // An entry is skipped when the store has it with the same size and MD5, or when
                // its content was counted before. The order matters: an unchanged entry returns
                // early and is not put into `fetched`, so it cannot hide a changed entry with the
                // same digest.
                if ((old && old->FileSize == info.FileSize && old->Md5 == info.Md5) ||
                    !fetched.insert(AssetDigest(info)).second)
                    continue;
                ++files;
                // The whole file is the price to beat. The size is a signed number in the list, so
                // a negative one is raised to 0 here instead of wrapping to a huge count.
                std::uint64_t cost = static_cast<std::uint64_t>(std::max(info.FileSize, 0));
                bool delta = false;
                // Only a delta that starts from the very content the player has is usable, so a
                // new key without an old entry is fetched whole. For a file of 1000 bytes with
                // usable deltas of 300 and 200, the cost falls to 300, then 200. A delta as large
                // as the file is not chosen.
                if (index && old)
                    for (const DeltaIndex::FileDelta& d :
                         index->DeltasTo(AssetDigest(info), static_cast<std::uint64_t>(info.FileSize)))
                        if (d.From == AssetDigest(*old) && d.Size < cost)
                        {
                            cost = d.Size;
                            delta = true;
                        }
                asDeltas += delta ? 1 : 0;
                bytes += cost;
            }
            // List deltas are keyed by the MD5 of the base list's payload, not of its file, so the
            // decoded base is encoded again to get the bytes to hash. No match gives null, and the
            // list is counted whole.
            const DeltaIndex::ListDelta* listDelta =
                index ? index->ListDeltaFrom(Platform::Md5::Of(LoadUtils::SaveFileListPayload(*base)))
                      : nullptr;
            const std::uint64_t listCost = (listDelta ? listDelta->Size : listFile.size()) +
                                           fs::file_size(dir / (listName + sigSuffix), error);
            // The offered version has to be strictly higher: 7 against a store at 7 prints NOT
            // NEWER. The amounts are worked out all the same, and the exit status does not change.
            const bool newer = next->ResourceVersion > base->ResourceVersion;
            std::printf(
                "from version %d: %s%zu files to fetch (%zu as deltas), %llu bytes; the list %s, %llu bytes; "
                "%llu bytes to download in all\n",
                base->ResourceVersion, newer ? "" : "NOT NEWER (nothing is taken); ", files, asDeltas,
                static_cast<unsigned long long>(bytes), listDelta ? "as a delta" : "whole",
                static_cast<unsigned long long>(listCost),
                static_cast<unsigned long long>(bytes + listCost + indexBytes));
        }
        return status;
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "appbridge-inspect update: %s\n", error.what());
        return ToolCommandLine::ExitFailure;
    }
}
} // namespace

Command AddUpdateCommand(CLI::App& app)
{
    struct State
    {
        std::string Folder;
        std::string From;
        std::vector<std::string> KeyFiles;
    };
    // Shared with the returned callback, because parsing fills the fields after this function has
    // ended and RunUpdate reads them later still.
    auto state = std::make_shared<State>();
    CLI::App* parser = ToolCommandLine::AddSubcommand(
        app, "update", "show an update folder: version, files, deltas, bytes to download",
        "Shows the update folder DIR as appbridge-pack --base writes it: the offered version, the\n"
        "whole files it holds, its delta index (each delta with its base and target digests and\n"
        "sizes) and, with --from, what a player whose store (or file list) is STORE downloads from\n"
        "it: each changed file as the smallest delta from the version it has, or whole; the list\n"
        "as a delta or whole; the signatures and the index. With --trusted-code-key the list's and\n"
        "the index's signatures are checked. Exits with 1 when a signature is refused or missing,\n"
        "the index was made for another list, or a delta it names is missing.\n"
        "See doc/Update.md, \"Deltas\".");
    parser->add_option("DIR", state->Folder, "the update folder")->required()->type_name("");
    parser->add_option("--from", state->From, "a player's store (its folder) or its file list")
        ->type_name("STORE");
    AddTrustedCodeKeyOption(*parser, state->KeyFiles);
    return {parser, [state] { return RunUpdate(state->Folder, state->From, state->KeyFiles); }};
}
} // namespace Inspect
