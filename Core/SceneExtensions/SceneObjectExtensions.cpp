/*
 * Wraps common scene-graph steps into single calls that check their object first. Operations that
 * change a given object go through RequireAlive, which raises for a missing one, while the
 * searches go through FindDescendant, which answers null instead. The shorter AddEmptyChild
 * overloads fill in default placement values and end in the one that takes a scale, where the
 * child is built. No state is kept between calls.
 */
#include "appbridge/SceneExtensions/SceneObjectExtensions.h"

#include "appbridge/Platform/Engine/ComponentByType.h"
#include "appbridge/Platform/Engine/DefaultObjectName.h"
#include "appbridge/Platform/Engine/Transform.h"

void SceneObjectExtensions::RequireAlive(const std::shared_ptr<Platform::SceneObject>& object,
                                         const char* operation)
{
    // `operation` is the calling method's name, put into the error text so that the message tells
    // which call failed.
    if (Platform::IsMissing(object))
        throw Platform::NullReferenceError(std::string("SceneObjectExtensions.") + operation +
                                           ": the scene object is null or destroyed.");
}

bool SceneObjectExtensions::SetActiveIfDifferent(const std::shared_ptr<Platform::SceneObject>& self,
                                                 bool active)
{
    RequireAlive(self, "SetActiveIfDifferent");
    if (self->ActiveSelf() == active)
        return false;
    // Reached only when the flag differs, so a result of false also means that SetActive was not
    // called.
    self->SetActive(active);
    return true;
}

std::shared_ptr<Platform::SceneObject> SceneObjectExtensions::CreateEmptyObject(std::string_view name)
{
    return Platform::SceneObject::Create(std::string(name));
}

std::shared_ptr<Platform::SceneObject>
SceneObjectExtensions::AddEmptyChild(const std::shared_ptr<Platform::SceneObject>& parent,
                                     const Platform::OptionalString& name)
{
    // Zero, identity and one make the child coincide with its parent.
    return AddEmptyChild(parent, Platform::Vector3::Zero(), Platform::Quaternion::Identity(),
                         Platform::Vector3::One(), name);
}

std::shared_ptr<Platform::SceneObject> SceneObjectExtensions::AddEmptyChild(
    const std::shared_ptr<Platform::SceneObject>& parent, const Platform::Vector3& localPosition,
    const Platform::Quaternion& localRotation, const Platform::OptionalString& name)
{
    return AddEmptyChild(parent, localPosition, localRotation, Platform::Vector3::One(), name);
}

std::shared_ptr<Platform::SceneObject> SceneObjectExtensions::AddEmptyChild(
    const std::shared_ptr<Platform::SceneObject>& parent, const Platform::Vector3& localPosition,
    const Platform::Quaternion& localRotation, const Platform::Vector3& localScale,
    const Platform::OptionalString& name)
{
    // Checked first, so that a failed call leaves no stray object at the root of the scene.
    RequireAlive(parent, "AddEmptyChild");
    auto child = Platform::SceneObject::Create(std::string(Platform::kDefaultSceneObjectName));
    Platform::Transform& transform = child->GetTransform();
    // Attached before the placement is set: the three setters then work relative to the new parent
    // and overwrite whatever local values the attachment left.
    transform.SetParent(&parent->GetTransform());
    transform.SetLocalPosition(localPosition);
    transform.SetLocalRotation(localRotation);
    transform.SetLocalScale(localScale);
    // A missing name and an empty one are treated alike: the child keeps the default name it was
    // created with.
    if (name && !name->empty())
        child->SetName(*name);
    return child;
}

std::shared_ptr<Platform::Component>
SceneObjectExtensions::GetOrAddComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                                         const Platform::TypeInfo* componentType)
{
    RequireAlive(sceneObject, "GetOrAddComponent");
    if (!componentType)
        throw Platform::NullArgumentError("SceneObjectExtensions.GetOrAddComponent: componentType is null.");
    // An existing component wins, so repeated calls give back the same one instead of adding
    // another.
    if (auto existing = Platform::GetComponentOfType(*sceneObject, *componentType))
        return existing;
    return Platform::AddComponentOfType(*sceneObject, *componentType);
}

Platform::SceneObject*
SceneObjectExtensions::FindDescendant(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                                      std::string_view path)
{
    // A missing object is an ordinary "not found" here, unlike in RequireAlive.
    if (Platform::IsMissing(sceneObject))
        return nullptr;
    Platform::Transform* found = sceneObject->GetTransform().Find(path);
    return found ? found->Owner() : nullptr;
}

std::shared_ptr<Platform::Component>
SceneObjectExtensions::FindChildComponent(const std::shared_ptr<Platform::SceneObject>& sceneObject,
                                          std::string_view path, const Platform::TypeInfo* componentType)
{
    Platform::SceneObject* found = FindDescendant(sceneObject, path);
    if (!found)
        return nullptr;
    // Checked after the search, so a null descriptor raises only when the path leads to an object;
    // otherwise the result is null.
    if (!componentType)
        throw Platform::NullArgumentError("SceneObjectExtensions.FindChildComponent: componentType is null.");
    return Platform::GetComponentOfType(*found, *componentType);
}
