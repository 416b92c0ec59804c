// The transform of a scene object: its parent, its ordered children and its local
// placement (position, rotation, scale relative to the parent). Every scene object has
// exactly one, as its first component.
// Main thread only.
#pragma once

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Math/Vector.h"

#include <cstddef>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Transform final : public Component
{
public:
    Transform() = default;

    Transform* Parent() const noexcept { return m_Parent; }
    /// Moves this transform under `parent` (null: to the root), appended as the last child.
    /// With worldPositionStays the world placement is kept by adjusting the local one;
    /// otherwise the local placement is kept. Refuses to make a transform its own ancestor.
    void SetParent(Transform* parent, bool worldPositionStays = false);

    std::size_t ChildCount() const noexcept { return m_Children.size(); }
    /// Raises ArgumentOutOfRangeError for an index outside 0..ChildCount()-1.
    Transform& GetChild(std::size_t index) const;
    const std::vector<Transform*>& Children() const noexcept { return m_Children; }
    /// The position of this transform among its parent's children (0 for a root).
    std::size_t SiblingIndex() const noexcept;
    /// The direct child with this name, or null. A name with "/" walks down the hierarchy.
    Transform* Find(std::string_view path) const;

    const Vector3& LocalPosition() const noexcept { return m_LocalPosition; }
    const Quaternion& LocalRotation() const noexcept { return m_LocalRotation; }
    const Vector3& LocalScale() const noexcept { return m_LocalScale; }
    void SetLocalPosition(const Vector3& position) noexcept { m_LocalPosition = position; }
    void SetLocalRotation(const Quaternion& rotation) noexcept { m_LocalRotation = rotation; }
    void SetLocalScale(const Vector3& scale) noexcept { m_LocalScale = scale; }

    /// World placement, composed through the parents.
    Vector3 Position() const noexcept;
    Quaternion Rotation() const noexcept;
    Vector3 LossyScale() const noexcept;
    /// A point in this transform's local space, in world space.
    Vector3 TransformPoint(const Vector3& local) const noexcept;

    std::string TypeName() const override { return "Transform"; }

private:
    friend class SceneObject;
    friend class Scene;
    void DetachFromParent() noexcept;

    Transform* m_Parent = nullptr;
    std::vector<Transform*> m_Children;
    Vector3 m_LocalPosition = Vector3::Zero();
    Quaternion m_LocalRotation = Quaternion::Identity();
    Vector3 m_LocalScale = Vector3::One();
};
} // namespace Platform
