// Convenience operations on scene objects for the hot code: empty objects and children with
// a given local placement, switching the own active flag only when it differs, and finding
// or adding components by type or type descriptor.
// Main thread only, like every scene-graph call.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Math/Vector.h"
#include "appbridge/Platform/Reflection/TypeInfo.h"
#include "appbridge/Platform/Types.h"

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

class APPBRIDGE_API SceneObjectExtensions
{
public:
    SceneObjectExtensions() = delete;

    /// Sets the object's own active flag (not the one inherited from its parents) if it
    /// differs from `active`; returns whether it changed. Raises NullReferenceError for a
    /// missing object.
    static bool SetActiveIfDifferent(const std::shared_ptr<Platform::SceneObject>& self, bool active);

    /// A new object holding only its transform, at the root of the scene.
    static std::shared_ptr<Platform::SceneObject> CreateEmptyObject(std::string_view name);

    /// A new object holding only its transform, placed under `parent` at exactly the given
    /// local position, rotation and scale. Without a name (missing or empty) it keeps the
    /// engine's default name. Raises NullReferenceError for a missing parent, before any
    /// object is made.
    static std::shared_ptr<Platform::SceneObject>
    AddEmptyChild(const std::shared_ptr<Platform::SceneObject>& parent,
                  const Platform::OptionalString& name = std::nullopt);
    static std::shared_ptr<Platform::SceneObject>
    AddEmptyChild(const std::shared_ptr<Platform::SceneObject>& parent,
                  const Platform::Vector3& localPosition, const Platform::Quaternion& localRotation,
                  const Platform::OptionalString& name = std::nullopt);
    static std::shared_ptr<Platform::SceneObject>
    AddEmptyChild(const std::shared_ptr<Platform::SceneObject>& parent,
                  const Platform::Vector3& localPosition, const Platform::Quaternion& localRotation,
                  const Platform::Vector3& localScale, const Platform::OptionalString& name = std::nullopt);

    /// The object's own live component of type T, or a new one added to it. Raises
    /// NullReferenceError for a missing object.
    template <class T>
    static std::shared_ptr<T> GetOrAddComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject)
    {
        static_assert(std::is_base_of_v<Platform::Component, T>, "GetOrAddComponent needs a component type");
        RequireAlive(sceneObject, "GetOrAddComponent");
        if (auto existing = sceneObject->GetComponent<T>())
            return existing;
        return sceneObject->AddComponent<T>();
    }
    /// The same by type descriptor. Raises NullArgumentError for a null descriptor and
    /// ArgumentError for a type that is not a component type.
    static std::shared_ptr<Platform::Component>
    GetOrAddComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                      const Platform::TypeInfo* componentType);

    /// The component of type T of the descendant at the slash-separated `path` of child
    /// names, or null when the object is missing, there is no such descendant or it has no
    /// such component.
    template <class T>
    static std::shared_ptr<T> FindChildComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                                                 std::string_view path)
    {
        Platform::SceneObject* found = FindDescendant(sceneObject, path);
        return found ? found->GetComponent<T>() : nullptr;
    }
    static std::shared_ptr<Platform::Component>
    FindChildComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject, std::string_view path,
                       const Platform::TypeInfo* componentType);

private:
    static void RequireAlive(const std::shared_ptr<Platform::SceneObject>& object, const char* operation);
    static Platform::SceneObject* FindDescendant(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                                                 std::string_view path);
};
