// Writes a resource store from a checked manifest: every stored file under its hashed name in
// "files/", then the encoded file list; optionally the same store inside an app package
// archive. The store appears whole or not at all. Stored files are written piece by piece
// (code files and built bundles, which are made whole, excepted), so memory does not grow with
// the store. They are made on StoreOptions::Jobs threads; the list, the archive and the
// progress follow in key order, so the output is the same at any count.
// Thread rules: WriteStore is called from one thread, which also gets every progress call.
#pragma once

#include "Manifest.h"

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
    /// Called with the complete new "files/" folder (still beside the output) before it is
    /// moved into place, for what is to be built from it. Whatever it raises is a failure of
    /// the whole store: the output is then left as it was.
    std::function<void(const std::filesystem::path& files)> BeforeCommit;
};

struct StoreSummary
{
    std::size_t Files = 0;   ///< stored files, the file list included
    std::uint64_t Bytes = 0; ///< their total size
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
