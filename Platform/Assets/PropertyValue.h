// One property value of a component in an object template: a bool, an integer, a number, a
// string, a reference to another asset by its path, or a list of such values (vectors,
// colours, names). Lists hold no lists.
// Plain value; any thread.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Platform
{
/// The path of another asset, as a template names it (a texture an image shows).
struct AssetReference
{
    std::string Path;
    bool operator==(const AssetReference&) const = default;
};

class APPBRIDGE_PLATFORM_API PropertyValue
{
public:
    // The order of the alternatives is the kind code of the binary form minus one.
    using Storage =
        std::variant<bool, std::int64_t, double, std::string, AssetReference, std::vector<PropertyValue>>;
    enum class Kind : std::uint8_t
    {
        Bool = 1,
        Integer = 2,
        Number = 3,
        String = 4,
        Asset = 5,
        List = 6,
    };

    PropertyValue() : m_Value(false) {}
    PropertyValue(bool value) : m_Value(value) {}
    PropertyValue(std::int64_t value) : m_Value(value) {}
    PropertyValue(double value) : m_Value(value) {}
    PropertyValue(std::string value) : m_Value(std::move(value)) {}
    PropertyValue(AssetReference value) : m_Value(std::move(value)) {}
    /// Raises ArgumentError when an item is itself a list.
    PropertyValue(std::vector<PropertyValue> items);

    Kind GetKind() const noexcept { return static_cast<Kind>(m_Value.index() + 1); }
    const Storage& Value() const noexcept { return m_Value; }

    /// Typed reads; each raises InvalidOperationError for another kind. AsNumber also reads
    /// an integer.
    bool AsBool() const;
    std::int64_t AsInteger() const;
    double AsNumber() const;
    const std::string& AsString() const;
    const AssetReference& AsAsset() const;
    const std::vector<PropertyValue>& AsList() const;

    bool operator==(const PropertyValue&) const = default;

private:
    Storage m_Value;
};
} // namespace Platform
