// Implemented by a component type whose object-template entries carry property values:
// instantiating a template creates the component by its type name and hands it each value
// before the object is woken.
// Main thread only (called during instantiation).
#pragma once

#include "appbridge/Platform/Assets/PropertyValue.h"
#include "appbridge/Platform/Export.h"

#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API IComponentProperties
{
public:
    virtual ~IComponentProperties() = default;
    /// Takes one property value. Raises ArgumentError for a name the type does not have and
    /// InvalidOperationError (from PropertyValue's reads) for a value of the wrong kind.
    virtual void SetProperty(std::string_view name, const PropertyValue& value) = 0;
};
} // namespace Platform
