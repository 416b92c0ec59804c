/*
 * Builds scene objects and keeps their component lists. Both factories attach a fresh transform
 * before handing the object out, so m_Transform is set by the time a caller can use it. Attach is
 * the shared path for adding components, and for objects in the scene it also tells Scene::Main.
 * Active and persistent state are worked out on demand by walking up the transform parents.
 */
#include "appbridge/Platform/Engine/SceneObject.h"

#include "appbridge/Platform/Engine/Scene.h"

#include <algorithm>

namespace Platform
{
SceneObject::SceneObject(PrivateTag, std::string name, bool inScene) : m_InScene(inScene)
{
    SetName(std::move(name));
}

SceneObject::~SceneObject() = default;

std::shared_ptr<SceneObject> SceneObject::Create(std::string name)
{
    auto object = std::make_shared<SceneObject>(PrivateTag{}, std::move(name), true);
    object->Attach(std::make_shared<Transform>());
    Scene::Main().Register(object);
    return object;
}

std::shared_ptr<SceneObject> SceneObject::CreateTemplate(std::string name)
{
    auto object = std::make_shared<SceneObject>(PrivateTag{}, std::move(name), false);
    object->Attach(std::make_shared<Transform>());
    return object;
}

bool SceneObject::ActiveInHierarchy() const noexcept
{
    // The walk starts at the object's own transform, so its own flag counts as well.
    for (const Transform* t = m_Transform.get(); t; t = t->Parent())
        if (!t->Owner()->m_ActiveSelf)
            return false;
    return true;
}

void SceneObject::SetActive(bool active)
{
    if (m_ActiveSelf == active)
        return;
    m_ActiveSelf = active;
    // Only activation is reported; deactivation just changes the flag, which ActiveInHierarchy
    // reads on its next call.
    if (active)
        Scene::Main().OnHierarchyChanged(*this);
}

bool SceneObject::IsPersistent() const noexcept
{
    const Transform* root = m_Transform.get();
    while (root->Parent())
        root = root->Parent();
    // Only the root's flag counts, so a flag set on a child has no effect here.
    return root->Owner()->m_Persistent;
}

void SceneObject::AddComponent(const std::shared_ptr<Component>& component)
{
    if (!component)
        throw ArgumentError("Cannot add a null component.");
    // Attach would let a second transform replace m_Transform while the first stayed in the list.
    if (std::dynamic_pointer_cast<Transform>(component))
        throw ArgumentError("Every scene object has exactly one transform.");
    if (component->m_Owner)
        throw ArgumentError("The component already belongs to a scene object.");
    Attach(component);
}

void SceneObject::Attach(const std::shared_ptr<Component>& component)
{
    if (IsDestroyed())
        throw InvalidOperationError("Cannot add a component to a destroyed scene object.");
    component->m_Owner = this;
    if (auto transform = std::dynamic_pointer_cast<Transform>(component))
        m_Transform = transform;
    m_Components.push_back(component);
    if (m_InScene)
        Scene::Main().OnComponentAdded(*this, component);
}
} // namespace Platform
