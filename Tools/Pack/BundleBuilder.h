// Builds the asset bundle of a resource of kind "asset": the one asset made from its source (a
// template or scene parsed from its JSON form, a PNG decoded to RGBA8, a text, binary bytes),
// named as the loaders look it up, with the resource's dependencies in the bundle's table.
// Thread-safe: plain functions.
#pragma once

#include "Manifest.h"
#include "appbridge/Platform/Types.h"

namespace Pack
{
/// The bundle (not yet scrambled) for `resource`, whose source file holds `source`. Raises
/// ManifestError, naming the source, for a source that is not what its asset type needs.
/// The source is taken and freed as soon as the asset is made from it, so that a text or binary
/// asset is held at most twice while its bundle is built (the compressed asset, then the bundle).
Platform::Bytes BuildAssetBundle(const Resource& resource, Platform::Bytes source);
} // namespace Pack
