/*
 * Records what happens to components built from templates: values arrive through SetProperty, then
 * Awake and Start append to one list shared by all tests. The registrations at the end let
 * templates create both types by name.
 */
#include "TestComponents.h"

#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"

namespace AssetTests
{
// Created on first use and kept until the process ends; callers get the list itself and clear it.
std::vector<std::string>& Moments()
{
    static std::vector<std::string> moments;
    return moments;
}

void Spinner::SetProperty(std::string_view name, const Platform::PropertyValue& value)
{
    if (name == "speed")
        Speed = value.AsNumber();
    else if (name == "icon")
        Icon = value.AsAsset().Path;
    else if (name == "tint")
        for (const auto& item : value.AsList())
            Tint.push_back(item.AsNumber());
    else
        throw Platform::ArgumentError("Spinner has no property " + std::string(name));
}

void Spinner::Awake()
{
    // Stored now because later checks could not tell what existed at this moment.
    ChildCountAtAwake = GetTransform().ChildCount();
    ParentSetAtAwake = GetTransform().Parent() != nullptr;
    // The cast drops the fraction, so 4.0 is written as "4" and not "4.000000".
    Moments().push_back(Owner()->Name() + ".Awake speed=" + std::to_string(static_cast<int>(Speed)));
}

void Spinner::Start()
{
    Moments().push_back(Owner()->Name() + ".Start");
}

APPBRIDGE_REGISTER_CLASS(Spinner, Platform::Behaviour, Platform::IComponentProperties);
APPBRIDGE_REGISTER_CLASS(Marker, Platform::Behaviour);
} // namespace AssetTests
