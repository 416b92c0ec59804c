// The description of one scene object in an object template or a scene: its name, active
// flag, local placement, components (by registered type name, with property values) and
// children. Templates and scenes are trees of these; instantiating one builds the objects.
// Plain values; any thread.
#pragma once

#include "appbridge/Platform/Assets/PropertyValue.h"
#include "appbridge/Platform/Math/Vector.h"

#include <string>
#include <utility>
#include <vector>

namespace Platform
{
struct TemplateComponent
{
    /// The full name the type registry knows the component type by ("Game::Spinner").
    std::string TypeName;
    /// In the order the template gives them.
    std::vector<std::pair<std::string, PropertyValue>> Properties;
    bool operator==(const TemplateComponent&) const = default;
};

struct TemplateNode
{
    std::string Name;
    bool Active = true;
    Vector3 LocalPosition = Vector3::Zero();
    Quaternion LocalRotation = Quaternion::Identity();
    Vector3 LocalScale = Vector3::One();
    std::vector<TemplateComponent> Components;
    std::vector<TemplateNode> Children;
    bool operator==(const TemplateNode&) const = default;
};

/// Templates nest at most this deep (the root is depth 1).
inline constexpr int kMaxTemplateDepth = 64;
} // namespace Platform
