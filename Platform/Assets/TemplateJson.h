// The source form of object templates ("*.prefab.json") and scenes ("*.scene.json") that the
// packer reads (doc/AssetBundle.md gives the schema). The parser also reports every asset
// the source names by path, so that the packer can make those bundles dependencies.
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateNode.h"
#include "appbridge/Platform/Export.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
struct ParsedTemplate
{
    TemplateNode Root;
    /// The asset paths the template names, each once, in the order they first appear.
    std::vector<std::string> References;
};

struct ParsedScene
{
    SceneDescription Scene;
    std::vector<std::string> References;
};

class APPBRIDGE_PLATFORM_API TemplateJson
{
public:
    TemplateJson() = delete;

    /// Raises FormatError naming what is wrong (and where) for text that is not a template.
    static ParsedTemplate ParseTemplate(std::string_view json);
    static ParsedScene ParseScene(std::string_view json);
};
} // namespace Platform
