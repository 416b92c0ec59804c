// The three scrambler seeds: the keys from which the XOR scramblers of the resource store
// derive their key tables. They are shared with the packaging tools, so a store only reads
// back with the values it was packed with.
//
//   DefaultFileSeed   the default scrambler of encoded files (the asset file list and every
//                     container operation given no scrambler)        default  795548733
//   AssetBundleSeed   the scrambler of asset-bundle files (no container) default 1641326887
//   HotCodeSeed       the scrambler of the hot code modules and their
//                     supplementary metadata files                      default  444486601
//
// The host (or a tool, from its command-line options) sets them before the application starts;
// the scramblers are built from them once at start and never see a later change.
// Thread-safe: values are atomics; a change while scramblers are being built is a host error.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API ScramblerSeeds
{
public:
    ScramblerSeeds() = delete;

    // The compiled-in values. They are the only place in the code base where a seed is written.
    static constexpr std::int32_t kDefaultFileSeed = 795548733;
    static constexpr std::int32_t kAssetBundleSeed = 1641326887;
    static constexpr std::int32_t kHotCodeSeed = 444486601;

    static std::int32_t DefaultFileSeed() noexcept;
    static std::int32_t AssetBundleSeed() noexcept;
    static std::int32_t HotCodeSeed() noexcept;

    static void SetDefaultFileSeed(std::int32_t seed) noexcept;
    static void SetAssetBundleSeed(std::int32_t seed) noexcept;
    static void SetHotCodeSeed(std::int32_t seed) noexcept;

    /// Puts all three back to the compiled-in values (for tests and tools that run several
    /// stores in one process).
    static void ResetToDefaults() noexcept;
};
} // namespace Platform
