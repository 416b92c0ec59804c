// Builds the update that takes a player's store from a base version to the one just packed: a
// folder of static files (any HTTP server, object store or CDN serves it) holding the stored
// files whose digest differs from the base or that are new, the new file list, and its detached
// signature (doc/Update.md).
#pragma once

#include "DeltaWriter.h"
#include "Manifest.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Pack
{
struct UpdateSummary
{
    std::int32_t BaseVersion = 0;
    std::int32_t Version = 0;
    std::size_t Added = 0;
    std::size_t Changed = 0;
    std::size_t Removed = 0;
    /// The bytes a player on the base version downloads (the file list and signature included,
    /// and the deltas where there are any).
    std::uint64_t BytesToDownload = 0;
    /// The deltas written for the earlier stores.
    DeltaSummary Deltas;
};

/// The file list of the store in `store` (its "files/"). Raises ManifestError when it is
/// missing or does not decode (for instance packed with another default seed).
LoadUtils::FileListInfo ReadStoreList(const std::filesystem::path& store);

/// Raises ManifestError unless `version` is higher than the base's.
void CheckUpdateVersion(const LoadUtils::FileListInfo& base, std::int32_t version);

/// Writes the update from `base` to the store whose stored files are in `newFiles` (a
/// store's "files/", or one still being built) into `updateDir` (replacing it whole; nothing
/// changes there on failure), the list signed with `privateKeyPem`. With `earlier` (the stores
/// players may have, the base's first), the folder also serves the players of each of them:
/// the whole files that differ from any, and the deltas from their stored bytes (DeltaWriter).
/// With `listExpires` (seconds since 1970 UTC) the signatures of the list and of the delta
/// index say when they turn stale.
UpdateSummary WriteUpdate(const LoadUtils::FileListInfo& base, const std::filesystem::path& newFiles,
                          const std::filesystem::path& updateDir, const std::string& privateKeyPem,
                          const std::vector<EarlierStore>& earlier = {},
                          std::optional<std::int64_t> listExpires = std::nullopt);
} // namespace Pack
