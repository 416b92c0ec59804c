/*
 * Builds property values and reads them back by kind. The typed reads share one helper that raises
 * an error when the variant holds another alternative, so nothing is converted except integers
 * read as numbers.
 */
#include "appbridge/Platform/Assets/PropertyValue.h"

#include "appbridge/Platform/Errors.h"

namespace Platform
{
namespace
{
template <class T> const T& Get(const PropertyValue::Storage& value, const char* kind)
{
    if (const T* typed = std::get_if<T>(&value))
        return *typed;
    throw InvalidOperationError(std::string("The property value is not ") + kind + ".");
}
} // namespace

PropertyValue::PropertyValue(std::vector<PropertyValue> items)
{
    // Checked before the items are moved in, which keeps nesting to one level; an empty list
    // passes.
    for (const PropertyValue& item : items)
        if (item.GetKind() == Kind::List)
            throw ArgumentError("A property list cannot hold a list.");
    m_Value = std::move(items);
}

bool PropertyValue::AsBool() const
{
    return Get<bool>(m_Value, "a bool");
}

std::int64_t PropertyValue::AsInteger() const
{
    return Get<std::int64_t>(m_Value, "an integer");
}

double PropertyValue::AsNumber() const
{
    // An integer 3 reads as 3.0; magnitudes above 2^53 may be rounded. The reverse does not hold:
    // AsInteger refuses a stored 3.0.
    if (const auto* integer = std::get_if<std::int64_t>(&m_Value))
        return static_cast<double>(*integer);
    return Get<double>(m_Value, "a number");
}

const std::string& PropertyValue::AsString() const
{
    return Get<std::string>(m_Value, "a string");
}

const AssetReference& PropertyValue::AsAsset() const
{
    return Get<AssetReference>(m_Value, "an asset reference");
}

const std::vector<PropertyValue>& PropertyValue::AsList() const
{
    return Get<std::vector<PropertyValue>>(m_Value, "a list");
}
} // namespace Platform
