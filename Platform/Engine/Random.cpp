/*
 * Holds one process-wide xorshift state and turns its raw 32-bit draws into floats and bounded
 * integers. Every draw goes through NextUInt and advances the same sequence, so the order of calls
 * decides which value each caller gets.
 */
#include "appbridge/Platform/Engine/Random.h"

namespace Platform
{
namespace
{
struct State
{
    std::uint32_t x, y, z, w;
    std::int32_t seed;
};

State MakeState(std::int32_t seed) noexcept
{
    // Spreads the seed over the four words with the Knuth multiplier, so that nearby seeds
    // give unrelated sequences and no word is left zero.
    State s{};
    s.seed = seed;
    s.x = static_cast<std::uint32_t>(seed);
    s.y = s.x * 1812433253u + 1u;
    s.z = s.y * 1812433253u + 1u;
    s.w = s.z * 1812433253u + 1u;
    return s;
}

State g_State = MakeState(0);
} // namespace

void Random::InitState(std::int32_t seed) noexcept
{
    g_State = MakeState(seed);
}

std::int32_t Random::Seed() noexcept
{
    return g_State.seed;
}

std::uint32_t Random::NextUInt() noexcept
{
    std::uint32_t t = g_State.x ^ (g_State.x << 11);
    g_State.x = g_State.y;
    g_State.y = g_State.z;
    g_State.z = g_State.w;
    g_State.w = g_State.w ^ (g_State.w >> 19) ^ t ^ (t >> 8);
    return g_State.w;
}

float Random::Value() noexcept
{
    // Keeps 23 bits, which a float holds exactly, so both 0 and 1 can come out.
    return static_cast<float>(NextUInt() & 0x7FFFFFu) / static_cast<float>(0x7FFFFFu);
}

std::int32_t Random::Range(std::int32_t minInclusive, std::int32_t maxExclusive) noexcept
{
    // An empty range returns without a draw, so the sequence does not advance.
    if (maxExclusive <= minInclusive)
        return minInclusive;
    // The span can exceed the signed 32-bit range, hence 64 bits. Range(-2, 3) has span 5; a raw
    // 12 gives -2 + 12 % 5 = 0.
    const std::uint64_t span =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(maxExclusive) - minInclusive);
    return static_cast<std::int32_t>(minInclusive + static_cast<std::int64_t>(NextUInt() % span));
}

float Random::Range(float minInclusive, float maxInclusive) noexcept
{
    return minInclusive + (maxInclusive - minInclusive) * Value();
}
} // namespace Platform
