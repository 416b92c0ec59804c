/*
 * Holds a template's description and builds scene objects from it on demand; the description
 * itself is not changed by instantiating.
 */
#include "appbridge/Platform/Assets/ObjectTemplate.h"

#include "appbridge/Platform/Assets/TemplateInstantiation.h"
#include "appbridge/Platform/Errors.h"

namespace Platform
{
ObjectTemplate::ObjectTemplate(TemplateNode root) : m_Root(std::move(root))
{
    // Reads the member because the parameter has already been moved from.
    SetName(m_Root.Name);
}

std::shared_ptr<SceneObject> ObjectTemplate::Instantiate(Transform* parent) const
{
    if (IsDestroyed())
        throw InvalidOperationError("Cannot instantiate the destroyed template '" + Name() + "'.");
    return InstantiateTemplateNode(m_Root, parent);
}
} // namespace Platform
