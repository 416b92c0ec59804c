// Writes the binary deltas of an update folder: for every stored file of the new version that
// an earlier store holds in another version, a delta from that version's stored bytes (where
// it is worth it), the new file list as a delta from each earlier list, and the signed delta
// index that names them (Core/Update/DeltaIndex.h, doc/Update.md).
// Each delta is written to its file as it is made: memory holds the few deltas being made and
// the index entries, not every delta of the update.
// Threads: one caller; WriteDeltas makes and writes the deltas on up to `jobs` threads.
#pragma once

#include "appbridge/Utils/LoadUtils.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Pack
{
/// A store players may have: its list and its "files/" folder.
struct EarlierStore
{
    LoadUtils::FileListInfo List;
    std::filesystem::path Files;
};

struct DeltaSummary
{
    std::size_t FileDeltas = 0;
    std::size_t ListDeltas = 0;
    std::uint64_t Bytes = 0; ///< of every delta and the index with its signature
    /// What a player on the first earlier store downloads with the deltas (the file list, its
    /// signature and the index included); 0 when there is no earlier store.
    std::uint64_t BytesFromFirst = 0;
};

/// zstd's level for a delta whose larger file has `size` bytes. Up to 16 MiB, 19 (the smallest
/// deltas, made in well under a second at that size). Above, 12 with long-distance matching:
/// measured on a 64 MiB file with 1 MiB changed it makes as small a delta as `zstd --patch-from`
/// at any level, in under a second, while 19 takes 15 s and, without the command's tuning of the
/// optimal parser, makes one 6% larger.
constexpr int DeltaLevel(std::uint64_t size)
{
    return size <= 16ull * 1024 * 1024 ? 19 : 12;
}

/// A delta counts only when it and its index entry take at most this share of the whole file.
constexpr double kDeltaWorthIt = 0.9;

/// Writes the deltas from `earlier` to the version whose stored files are in `newFiles` (its
/// list file `listFile`, decoded `next`) into `dir`, and the index signed with `privateKeyPem`
/// (with the same signature as the file list, and the list's expiry `listExpires`, seconds
/// since 1970 UTC, when given). Raises ManifestError or the platform's errors.
DeltaSummary WriteDeltas(const std::vector<EarlierStore>& earlier, const LoadUtils::FileListInfo& next,
                         const std::filesystem::path& newFiles, const Platform::Bytes& listFile,
                         const std::filesystem::path& dir, const std::string& privateKeyPem,
                         unsigned jobs = 0, std::optional<std::int64_t> listExpires = std::nullopt);
} // namespace Pack
