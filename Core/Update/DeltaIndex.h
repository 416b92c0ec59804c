// The delta index of an update folder ("1400649656.tt.deltas", signed like the file list in
// "1400649656.tt.deltas.sig"): which binary deltas the folder offers, so that a client that
// holds an earlier version of a stored file fetches only what changed (doc/Update.md).
//
// Layout (little-endian):
//   "ABDX", format byte 1, the new ResourceVersion (int32), the new list's size (uint64) and
//   MD5 (16 bytes): the list this index belongs to;
//   uint32 n, then n list deltas: the MD5 of the earlier list's payload (16), the delta's size
//   (uint64) and MD5 (16);
//   uint32 m, then m file deltas, sorted by target and base digest: the base's MD5 (16), the
//   target's MD5 (16) and size (uint64), the delta's size (uint64) and MD5 (16).
// Nothing may follow. A file delta is served as "<base md5>-<target md5>.zd", a list delta as
// "1400649656.tt.<payload md5>.zd"; each is one zstd frame with the base as its prefix.
// Thread-safe: a value type; the functions are stateless.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class APPBRIDGE_API DeltaIndex
{
public:
    using Digest = Platform::Md5::Digest;

    struct ListDelta
    {
        Digest FromPayload{}; ///< the MD5 of the earlier list's payload (the decoded list file)
        std::uint64_t Size = 0;
        Digest Md5{};
        bool operator==(const ListDelta&) const = default;
    };
    struct FileDelta
    {
        Digest From{};
        Digest To{};
        std::uint64_t ToSize = 0;
        std::uint64_t Size = 0;
        Digest Md5{};
        bool operator==(const FileDelta&) const = default;
    };

    std::int32_t Version = 0;
    std::uint64_t ListSize = 0;
    Digest ListMd5{};
    std::vector<ListDelta> Lists;
    std::vector<FileDelta> Files; ///< sorted by To, then From (Encode sorts)

    bool operator==(const DeltaIndex&) const = default;

    /// The index file's name beside the file list, and its signature's.
    static constexpr std::string_view kSuffix = ".deltas";
    /// Largest index accepted (bytes): about 260,000 file deltas.
    static constexpr std::uint64_t kMaxBytes = 16ull * 1024 * 1024;

    static std::string FileDeltaName(const Digest& from, const Digest& to);
    static std::string ListDeltaName(std::string_view listName, const Digest& fromPayload);

    /// The index file (the deltas sorted first).
    Platform::Bytes Encode() const;
    /// Reads an index file; raises FormatError for anything but the layout above.
    static DeltaIndex Decode(Platform::ByteView bytes);

    /// The file deltas to `to` of `toSize` bytes, from any base.
    std::span<const FileDelta> DeltasTo(const Digest& to, std::uint64_t toSize) const;
    /// The list delta from the list whose payload has `fromPayload` as MD5, or null.
    const ListDelta* ListDeltaFrom(const Digest& fromPayload) const;
};
