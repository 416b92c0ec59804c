// An object-template asset: a hierarchy of scene objects described by TemplateNode, which
// Instantiate builds into the scene. Instantiating creates every object and component at
// once (components by their registered type name, given their property values), wakes the
// active ones at once, and their first-frame start comes with the next frame, as for any
// new object.
// Thread rules of Asset; Instantiate on the main thread.
#pragma once

#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Assets/TemplateNode.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Export.h"

#include <memory>

namespace Platform
{
class APPBRIDGE_PLATFORM_API ObjectTemplate final : public Asset
{
public:
    /// The asset takes the root's name.
    explicit ObjectTemplate(TemplateNode root);

    /// The description (an empty root once destroyed).
    const TemplateNode& Root() const noexcept { return m_Root; }

    /// Builds the hierarchy as the last child of `parent` (null: as a root object) with the
    /// template's own local values, and returns its root. Raises ArgumentError for a component
    /// type the registry does not know and InvalidOperationError for a destroyed template;
    /// a failure leaves nothing of the hierarchy behind.
    std::shared_ptr<SceneObject> Instantiate(Transform* parent) const;

private:
    void FreeData() noexcept override { m_Root = TemplateNode{}; }
    TemplateNode m_Root;
};
} // namespace Platform
