// The binary form of object templates and scenes, as bundles store them (doc/AssetBundle.md
// describes the layout): the objects as a list in which every object names its parent by an
// earlier index. A decoded template or scene holds up to about 20 times its bytes in memory
// (doc/AssetBundle.md says where that comes from).
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateNode.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API TemplateBinary
{
public:
    TemplateBinary() = delete;

    static Bytes EncodeTemplate(const TemplateNode& root);
    /// Raises FormatError for bytes that are not one template (one root, parents before
    /// children, at most kMaxTemplateDepth deep, nothing left over).
    static TemplateNode DecodeTemplate(ByteView bytes);

    static Bytes EncodeScene(const SceneDescription& scene);
    /// Raises FormatError as DecodeTemplate does; a scene may have any number of roots.
    static SceneDescription DecodeScene(ByteView bytes);
};
} // namespace Platform
