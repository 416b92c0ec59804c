// Bundles for the bundle tests: a few assets of every kind, with texts that compress and
// bytes that do not.
#pragma once

#include "appbridge/Platform/AssetBundle/BundleWriter.h"

#include <cstdint>
#include <random>
#include <string>

namespace BundleSamples
{
inline Platform::Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    Platform::Bytes bytes(size);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline Platform::Bytes TextBytes(std::string_view text)
{
    return Platform::Bytes(text.begin(), text.end());
}

/// Two dependencies; a text that compresses, random bytes that do not, an empty asset.
inline Platform::Bytes MixedBundle()
{
    Platform::BundleWriter writer;
    writer.AddDependency("UI/Common/atlas.png");
    writer.AddDependency("Fonts/main.ttf");
    std::string table;
    for (int i = 0; i < 400; ++i)
        table += "greeting_" + std::to_string(i) + "=Hello, traveller number " + std::to_string(i) + "\n";
    writer.AddAsset("Strings", Platform::BundleFormat::AssetType::Text, TextBytes(table));
    writer.AddAsset("noise", Platform::BundleFormat::AssetType::Binary, RandomBytes(3000, 7));
    writer.AddAsset("empty", Platform::BundleFormat::AssetType::Binary, {});
    return writer.Build();
}
} // namespace BundleSamples
