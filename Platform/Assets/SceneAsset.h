// A scene asset: the scene's name and its root objects. Scenes ship in bundles flagged as
// holding scenes; SceneLoader builds them into the engine's scene.
// Thread rules of Asset.
#pragma once

#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Assets/TemplateNode.h"
#include "appbridge/Platform/Export.h"

#include <string>
#include <vector>

namespace Platform
{
struct SceneDescription
{
    std::string Name;
    std::vector<TemplateNode> Roots;
    bool operator==(const SceneDescription&) const = default;
};

class APPBRIDGE_PLATFORM_API SceneAsset final : public Asset
{
public:
    explicit SceneAsset(SceneDescription description) : m_Description(std::move(description))
    {
        SetName(m_Description.Name);
    }
    const SceneDescription& Description() const noexcept { return m_Description; }

private:
    void FreeData() noexcept override { m_Description.Roots.clear(); }
    SceneDescription m_Description;
};
} // namespace Platform
