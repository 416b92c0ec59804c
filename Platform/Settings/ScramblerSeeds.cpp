/*
 * Keeps three process-wide seeds, each in its own atomic that starts at its compiled-in constant.
 * Setters store with release order and getters load with acquire order, so a thread that reads a
 * new seed also sees what the setting thread wrote before it.
 */
#include "appbridge/Platform/Settings/ScramblerSeeds.h"

#include <atomic>

namespace Platform
{
namespace
{
std::atomic<std::int32_t> g_DefaultFileSeed{ScramblerSeeds::kDefaultFileSeed};
std::atomic<std::int32_t> g_AssetBundleSeed{ScramblerSeeds::kAssetBundleSeed};
std::atomic<std::int32_t> g_HotCodeSeed{ScramblerSeeds::kHotCodeSeed};
} // namespace

std::int32_t ScramblerSeeds::DefaultFileSeed() noexcept
{
    return g_DefaultFileSeed.load(std::memory_order_acquire);
}

std::int32_t ScramblerSeeds::AssetBundleSeed() noexcept
{
    return g_AssetBundleSeed.load(std::memory_order_acquire);
}

std::int32_t ScramblerSeeds::HotCodeSeed() noexcept
{
    return g_HotCodeSeed.load(std::memory_order_acquire);
}

void ScramblerSeeds::SetDefaultFileSeed(std::int32_t seed) noexcept
{
    g_DefaultFileSeed.store(seed, std::memory_order_release);
}

void ScramblerSeeds::SetAssetBundleSeed(std::int32_t seed) noexcept
{
    g_AssetBundleSeed.store(seed, std::memory_order_release);
}

void ScramblerSeeds::SetHotCodeSeed(std::int32_t seed) noexcept
{
    g_HotCodeSeed.store(seed, std::memory_order_release);
}

void ScramblerSeeds::ResetToDefaults() noexcept
{
    // These are three separate stores, so a reader running alongside may see one seed reset and
    // another not yet.
    SetDefaultFileSeed(kDefaultFileSeed);
    SetAssetBundleSeed(kAssetBundleSeed);
    SetHotCodeSeed(kHotCodeSeed);
}
} // namespace Platform
