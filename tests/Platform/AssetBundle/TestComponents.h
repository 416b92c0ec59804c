// Component types that the template tests build by name: a behaviour that records its
// moments with the values it was given, and one that takes no property values.
#pragma once

#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/SceneObject.h"

#include <string>
#include <vector>

namespace AssetTests
{
/// Every moment of every Spinner, as "<object>.<moment>".
std::vector<std::string>& Moments();

class Spinner : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    double Speed = 0;
    std::string Icon;
    std::vector<double> Tint;
    std::size_t ChildCountAtAwake = 0;
    bool ParentSetAtAwake = false;

    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override;

protected:
    void Awake() override;
    void Start() override;
};

class Marker : public Platform::Behaviour
{
};
} // namespace AssetTests
