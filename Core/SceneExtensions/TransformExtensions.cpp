/*
 * Empties a transform in two passes over its children, first requesting their destruction and then
 * detaching them.
 */
#include "appbridge/SceneExtensions/TransformExtensions.h"

#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Errors.h"

#include <vector>

void TransformExtensions::DestroyChildren(Platform::Transform* trans)
{
    if (Platform::IsMissing(trans))
        throw Platform::NullReferenceError(
            "TransformExtensions.DestroyChildren: the transform is null or destroyed.");
    // A copy of the list, because each SetParent below removes a child from the transform's own
    // list, which must not change under the loop.
    const std::vector<Platform::Transform*> children = trans->Children();
    for (auto child = children.rbegin(); child != children.rend(); ++child)
        if (Platform::SceneObject* owner = (*child)->Owner())
            Platform::Destroy(owner->shared_from_this());
    // Detached to the root keeping their world placement, as the engine detaches children.
    for (Platform::Transform* child : children)
        child->SetParent(nullptr, true);
}
