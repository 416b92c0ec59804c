// The sample's picture: its background tiled over a render target, its icon drawn over it in a
// row of growing sizes, read back from the target and encoded as PNG.
// Main thread only (it draws into the engine's render targets).
#pragma once

#include "appbridge/Platform/Types.h"

namespace Platform
{
class Texture;
}

namespace SampleGame
{
inline constexpr int kPictureWidth = 160;
inline constexpr int kPictureHeight = 96;

/// The picture as a PNG file (RGBA, kPictureWidth x kPictureHeight).
Platform::Bytes ComposePicture(const Platform::Texture& background, const Platform::Texture& icon);
} // namespace SampleGame
