// The source form ("*.prefab.json", "*.scene.json"; doc/AssetBundle.md) of a template or a
// scene taken out of a bundle, so that what is extracted packs again into the same asset.
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateNode.h"

#include <string>

namespace Inspect
{
std::string TemplateSourceText(const Platform::TemplateNode& root);
std::string SceneSourceText(const Platform::SceneDescription& scene);
} // namespace Inspect
