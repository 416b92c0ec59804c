/*
 * Maintains the parent and child links between transforms and derives world values from local
 * ones. World values are not stored: the getters recurse through the parents on each call, so
 * their cost grows with depth. SetParent changes the links, can recompute the local values to hold
 * the world pose, and then notifies the scene.
 */
#include "appbridge/Platform/Engine/Transform.h"

#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"

#include <algorithm>

namespace Platform
{
void Transform::SetParent(Transform* parent, bool worldPositionStays)
{
    // The walk includes the proposed parent itself. A cycle would make the recursive world getters
    // run without end.
    for (Transform* ancestor = parent; ancestor; ancestor = ancestor->m_Parent)
        if (ancestor == this)
            throw ArgumentError("A transform cannot become a child of itself or of its descendants.");
    if (parent == m_Parent)
        return;

    // These must be read before relinking, because the getters go through m_Parent.
    const Vector3 worldPosition = Position();
    const Quaternion worldRotation = Rotation();
    const Vector3 worldScale = LossyScale();

    DetachFromParent();
    m_Parent = parent;
    if (parent)
        parent->m_Children.push_back(this);

    // Without this flag the local values are kept, so the world pose follows the new parent.
    if (worldPositionStays)
    {
        if (parent)
        {
            const Quaternion parentRotation = parent->Rotation();
            const Vector3 parentScale = parent->LossyScale();
            // Undoes the parent's steps in reverse: translation, rotation, then scale. With an
            // unrotated root parent at x = 10 and scale 2, world x 16 gives offset 6 and local 3.
            const Vector3 offset = parentRotation.Inverse().Rotate(worldPosition - parent->Position());
            // An axis on which the parent's scale is zero gets 0 instead of a division by zero, so
            // its world value is not preserved.
            m_LocalPosition = {parentScale.x != 0 ? offset.x / parentScale.x : 0,
                               parentScale.y != 0 ? offset.y / parentScale.y : 0,
                               parentScale.z != 0 ? offset.z / parentScale.z : 0};
            m_LocalRotation = parentRotation.Inverse() * worldRotation;
            m_LocalScale = {parentScale.x != 0 ? worldScale.x / parentScale.x : 0,
                            parentScale.y != 0 ? worldScale.y / parentScale.y : 0,
                            parentScale.z != 0 ? worldScale.z / parentScale.z : 0};
        }
        else
        {
            m_LocalPosition = worldPosition;
            m_LocalRotation = worldRotation;
            m_LocalScale = worldScale;
        }
    }
    // The scene is told last, once the links and local values are final.
    if (SceneObject* owner = Owner())
        Scene::Main().OnHierarchyChanged(*owner);
}

Transform& Transform::GetChild(std::size_t index) const
{
    if (index >= m_Children.size())
        throw ArgumentOutOfRangeError("Child index " + std::to_string(index) + " is out of range.");
    return *m_Children[index];
}

std::size_t Transform::SiblingIndex() const noexcept
{
    // A root reports 0, the same as a first child.
    if (!m_Parent)
        return 0;
    const auto& siblings = m_Parent->m_Children;
    return static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), this) - siblings.begin());
}

Transform* Transform::Find(std::string_view path) const
{
    const Transform* current = this;
    while (current)
    {
        const std::size_t slash = path.find('/');
        // Without a slash, this takes the whole remaining path. For "a/b" the first pass matches
        // "a" and the second looks for "b" among its children.
        const std::string_view name = path.substr(0, slash);
        Transform* next = nullptr;
        for (Transform* child : current->m_Children)
        {
            if (child->Owner() && child->Owner()->Name() == name)
            {
                // The first match wins; later siblings with the same name are not tried, even if
                // the rest of the path fails below this one.
                next = child;
                break;
            }
        }
        if (slash == std::string_view::npos)
            return next;
        path.remove_prefix(slash + 1);
        current = next;
    }
    return nullptr;
}

Vector3 Transform::Position() const noexcept
{
    return TransformPoint(Vector3::Zero());
}

Quaternion Transform::Rotation() const noexcept
{
    return m_Parent ? m_Parent->Rotation() * m_LocalRotation : m_LocalRotation;
}

Vector3 Transform::LossyScale() const noexcept
{
    // Scales multiply axis by axis, without regard to rotations between the levels.
    return m_Parent ? m_Parent->LossyScale().Scale(m_LocalScale) : m_LocalScale;
}

Vector3 Transform::TransformPoint(const Vector3& local) const noexcept
{
    // Scale, then rotate, then translate; then the same in each parent.
    Vector3 point = m_LocalRotation.Rotate(local.Scale(m_LocalScale)) + m_LocalPosition;
    return m_Parent ? m_Parent->TransformPoint(point) : point;
}

void Transform::DetachFromParent() noexcept
{
    if (!m_Parent)
        return;
    auto& siblings = m_Parent->m_Children;
    // Removal keeps the remaining siblings in order, but each one after this transform moves down
    // an index.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    m_Parent = nullptr;
}
} // namespace Platform
