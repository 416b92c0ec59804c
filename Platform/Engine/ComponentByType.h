// Component look-up and creation by run-time type descriptor, for callers that know a
// component type only as a descriptor (from a name, or from the type registry).
// Main thread only, like every scene-graph call.
#pragma once

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Reflection/TypeInfo.h"

#include <memory>

namespace Platform
{
/// The first live component of `object` that is of `type` or derived from it, or null.
APPBRIDGE_PLATFORM_API std::shared_ptr<Component> GetComponentOfType(const SceneObject& object,
                                                                     const TypeInfo& type);
/// Adds a new component of `type` to `object`. Raises ArgumentError for a type that is not a
/// component type and InvalidOperationError for one that cannot be created.
APPBRIDGE_PLATFORM_API std::shared_ptr<Component> AddComponentOfType(SceneObject& object,
                                                                     const TypeInfo& type);
} // namespace Platform
