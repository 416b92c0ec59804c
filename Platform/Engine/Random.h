// The engine's global random generator, the one game code draws from (xorshift128). It is
// seeded by InitState; the bridge seeds it at wake.
// Main thread only.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Random
{
public:
    Random() = delete;

    static void InitState(std::int32_t seed) noexcept;
    /// The seed last given to InitState (0 before any).
    static std::int32_t Seed() noexcept;
    /// The next raw 32-bit value.
    static std::uint32_t NextUInt() noexcept;
    /// Uniform in [0, 1].
    static float Value() noexcept;
    /// Uniform integer in [minInclusive, maxExclusive); minInclusive when the range is empty.
    static std::int32_t Range(std::int32_t minInclusive, std::int32_t maxExclusive) noexcept;
    /// Uniform float in [minInclusive, maxInclusive].
    static float Range(float minInclusive, float maxInclusive) noexcept;
};
} // namespace Platform
