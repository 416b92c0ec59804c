// Writes a resource store from a checked manifest: every stored file under its hashed name in
// "files/", then the encoded file list; optionally the same store inside an app package
// archive. The store appears whole or not at all. Stored files are written piece by piece
// (code files and built bundles, which are made whole, excepted), so memory does not grow with
// the store. A stored file that the store already in the output holds byte for byte is kept
// there, not written again, so that a new version costs its changes and one pass of reading. They are made on
// StoreOptions::Jobs threads; the list, the archive and the progress follow in key order, so the output is
// the same at any count. Thread rules: WriteStore is called from one thread, which also gets every progress
// call.
#pragma once

#include "Manifest.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace Pack
{
class CodeSigner;

struct ScramblerSeedValues
{
    std::int32_t DefaultFiles;
    std::int32_t AssetBundles;
    std::int32_t HotCode;
};

struct StoreOptions
{
    std::filesystem::path Output;                 ///< the store root; "files/" is made under it
    std::optional<std::filesystem::path> Archive; ///< also write an app package archive here
    std::string ArchiveFolder = "assets";         ///< the folder of the store inside the archive
    ScramblerSeedValues Seeds{};
    /// Makes the code files' images; required when the manifest names code.
    const CodeSigner* Code = nullptr;
    /// How many stored files are made at once (0: one per core). The store is the same at any
    /// count: files are named by their keys and the list and archive are written in key order.
    unsigned Jobs = 0;
    /// The file list of the store an update is built from, if one is: every stored file whose
    /// size or digest differs from its entry there (or that it lacks) is written to the
    /// staging folder, even where the store in the output holds it already.
    const LoadUtils::FileListInfo* Base = nullptr;
    /// Called with the new "files/" folder being built beside the output, before it is put in
    /// place, for what is to be built from it: it holds the new file list and every stored file
    /// that was not kept from the store in the output, so every one that differs from Base.
    /// Whatever it raises is a failure of the whole store: the output is then left as it was.
    std::function<void(const std::filesystem::path& files)> BeforeCommit;
};

struct StoreSummary
{
    std::size_t Files = 0;   ///< stored files, the file list included
    std::uint64_t Bytes = 0; ///< their total size
    std::size_t Kept = 0;    ///< stored files kept as the store in the output held them
};

/// Called as each resource is stored, in key order on the calling thread: its position (from
/// 1), the count, the resource.
using Progress = std::function<void(std::size_t, std::size_t, const Resource&)>;

/// Raises ManifestError unless `folder` is a usable folder of an archive: empty (the top),
/// or relative "/"-separated names without ".", ".." or empty parts.
void CheckArchiveFolder(const std::string& folder);

/// Raises ManifestError or the platform's IoError; then the output is left as it was (an
/// OUTPUT_DIR that did not exist is not left behind).
StoreSummary WriteStore(const Manifest& manifest, const StoreOptions& options, const Progress& progress);
} // namespace Pack
