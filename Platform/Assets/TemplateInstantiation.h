// Builds scene objects from template nodes: what instantiating an object template and
// loading a scene both do.
// Main thread only.
#pragma once

#include "appbridge/Platform/Assets/TemplateNode.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Export.h"

#include <memory>

namespace Platform
{
/// Creates the objects of `node` (and its children) with every component, hands property
/// values to the components, places the root under `parent` (null: a root object) and only
/// then wakes what is active, so that Awake sees the whole hierarchy with its values.
/// On a failure the objects made so far are destroyed at once and the error is raised.
APPBRIDGE_PLATFORM_API std::shared_ptr<SceneObject> InstantiateTemplateNode(const TemplateNode& node,
                                                                            Transform* parent);
} // namespace Platform
