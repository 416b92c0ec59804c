// A scene object: a name, its own active flag, a transform and components. Objects made with
// Create live in the scene (their behaviours are woken and updated); objects made with
// CreateTemplate are templates (assets) that Scene::Instantiate copies into the scene.
// Main thread only.
#pragma once

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Export.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API SceneObject final : public Object
{
public:
    /// A new active root object in the scene.
    static std::shared_ptr<SceneObject> Create(std::string name);
    /// A new template object, outside the scene: its behaviours are never called.
    static std::shared_ptr<SceneObject> CreateTemplate(std::string name);

    ~SceneObject() override;

    Transform& GetTransform() noexcept { return *m_Transform; }
    const Transform& GetTransform() const noexcept { return *m_Transform; }

    bool ActiveSelf() const noexcept { return m_ActiveSelf; }
    /// Active itself and every ancestor active.
    bool ActiveInHierarchy() const noexcept;
    /// Activating an object wakes the behaviours in it that were not woken yet.
    void SetActive(bool active);

    bool IsInScene() const noexcept { return m_InScene; }
    /// Survives scene loads (set on the root of the object's hierarchy).
    bool IsPersistent() const noexcept;

    /// Adds a new component of type T, constructed with `args`. A behaviour of an object
    /// active in the scene is woken at once.
    template <class T, class... Args> std::shared_ptr<T> AddComponent(Args&&... args)
    {
        static_assert(std::is_base_of_v<Component, T>, "AddComponent needs a component type");
        static_assert(!std::is_same_v<T, Transform>, "every scene object has exactly one transform");
        auto component = std::make_shared<T>(std::forward<Args>(args)...);
        Attach(component);
        return component;
    }
    /// Adds a component made elsewhere (by a type factory). Raises ArgumentError for a null
    /// component, a transform or one already attached.
    void AddComponent(const std::shared_ptr<Component>& component);

    /// The first component of type T (or derived from T), or null.
    template <class T> std::shared_ptr<T> GetComponent() const
    {
        for (const auto& component : m_Components)
            if (auto typed = std::dynamic_pointer_cast<T>(component); typed && !typed->IsDestroyed())
                return typed;
        return nullptr;
    }
    template <class T> std::vector<std::shared_ptr<T>> GetComponents() const
    {
        std::vector<std::shared_ptr<T>> found;
        for (const auto& component : m_Components)
            if (auto typed = std::dynamic_pointer_cast<T>(component); typed && !typed->IsDestroyed())
                found.push_back(std::move(typed));
        return found;
    }
    /// Every component, the transform first.
    const std::vector<std::shared_ptr<Component>>& Components() const noexcept { return m_Components; }

    std::shared_ptr<SceneObject> shared_from_this()
    {
        return std::static_pointer_cast<SceneObject>(Object::shared_from_this());
    }

private:
    friend class Scene;
    struct PrivateTag
    {
    };

public:
    SceneObject(PrivateTag, std::string name, bool inScene);

private:
    void Attach(const std::shared_ptr<Component>& component);

    std::shared_ptr<Transform> m_Transform;
    std::vector<std::shared_ptr<Component>> m_Components;
    bool m_ActiveSelf = true;
    bool m_InScene = false;
    bool m_Persistent = false;
    bool m_DestroyPending = false;
};
} // namespace Platform
