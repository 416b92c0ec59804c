/*
 * Finds or adds a component through a run-time type descriptor, leaving the type test and the
 * construction to the descriptor.
 */
#include "appbridge/Platform/Engine/ComponentByType.h"

#include "appbridge/Platform/Errors.h"

namespace Platform
{
std::shared_ptr<Component> GetComponentOfType(const SceneObject& object, const TypeInfo& type)
{
    for (const auto& component : object.Components())
        if (!component->IsDestroyed() && type.IsInstance(*component))
            return component;
    return nullptr;
}

std::shared_ptr<Component> AddComponentOfType(SceneObject& object, const TypeInfo& type)
{
    // Checked before anything is created, so a refused type leaves the object as it was.
    if (!type.IsComponentType())
        throw ArgumentError("The type " + type.FullName() + " is not a component type.");
    std::shared_ptr<Component> component = type.CreateComponent();
    object.AddComponent(component);
    return component;
}
} // namespace Platform
