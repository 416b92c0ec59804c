// A two-way table between the members of an enumeration and display names, with per-member
// overrides. The members come from a small per-enumeration description: specialise
// TEnumDescription<T> with a static `Members` array of {value, declared name}, listed in
// ascending order of the values read as unsigned numbers (the APPBRIDGE_ENUM_DESCRIPTION
// macro writes it). Immutable after construction; one table may be shared by any threads.
#pragma once

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

template <class T> struct TEnumMember
{
    T Value;
    std::string_view Name;
};

/// Specialise for every enumeration used with TEnumNames.
template <class T> struct TEnumDescription;

/// Writes the description of an enumeration: APPBRIDGE_ENUM_DESCRIPTION(Fruit, {Fruit::B, "B"}, ...)
#define APPBRIDGE_ENUM_DESCRIPTION(EnumType, ...)                                                            \
    template <> struct TEnumDescription<EnumType>                                                            \
    {                                                                                                        \
        static constexpr TEnumMember<EnumType> Members[] = {__VA_ARGS__};                                    \
    };

template <class T> class TEnumNames
{
    static_assert(std::is_enum_v<T>, "TEnumNames needs an enumeration type");

public:
    using Underlying = std::underlying_type_t<T>;
    using Unsigned = std::make_unsigned_t<Underlying>;

    /// Names by position in the member list (ascending unsigned value); a missing or empty
    /// entry, or none at that position, keeps the declared name.
    explicit TEnumNames(const std::vector<std::optional<std::string>>* names)
    {
        const auto members = Members();
        if (names == nullptr && !members.empty())
            throw Platform::NullArgumentError("Value cannot be null. (Parameter 'names')");
        for (std::size_t i = 0; i < members.size(); ++i)
        {
            const std::optional<std::string>* given =
                names != nullptr && i < names->size() ? &(*names)[i] : nullptr;
            Add(members[i], given != nullptr && given->has_value() && !(*given)->empty()
                                ? std::string(**given)
                                : std::string(members[i].Name));
        }
    }
    explicit TEnumNames(const std::vector<std::optional<std::string>>& names) : TEnumNames(&names) {}

    /// Names by member value; values that are not members are ignored.
    explicit TEnumNames(const std::map<T, std::optional<std::string>>* names)
    {
        const auto members = Members();
        if (names == nullptr && !members.empty())
            throw Platform::NullArgumentError("Value cannot be null. (Parameter 'names')");
        for (const auto& member : members)
        {
            std::string name(member.Name);
            if (names != nullptr)
                if (const auto found = names->find(member.Value);
                    found != names->end() && found->second.has_value() && !found->second->empty())
                    name = *found->second;
            Add(member, std::move(name));
        }
    }
    explicit TEnumNames(const std::map<T, std::optional<std::string>>& names) : TEnumNames(&names) {}

    /// A new array of all names, in construction order.
    std::vector<std::string> GetNames() const
    {
        std::vector<std::string> names;
        names.reserve(m_NameToValueDict.size());
        for (const auto& entry : m_NameToValueDict)
            names.push_back(entry.first);
        return names;
    }

    /// The name of `v`, or the empty string if `v` is not a member.
    std::string GetName(T v) const
    {
        const auto found = m_ValutToNameDict.find(static_cast<Underlying>(v));
        return found == m_ValutToNameDict.end() ? std::string() : found->second;
    }

    /// The member named `name` (exact match), or the value 0 of T if there is none.
    T GetValue(std::string_view name) const
    {
        const auto found = m_NameIndex.find(std::string(name));
        return found == m_NameIndex.end() ? static_cast<T>(0) : m_NameToValueDict[found->second].second;
    }
    /// As above; a missing name is a caller error.
    T GetValue(const std::optional<std::string>& name) const
    {
        if (!name.has_value())
            throw Platform::NullArgumentError("Value cannot be null. (Parameter 'key')");
        return GetValue(std::string_view(*name));
    }
    T GetValue(const char* name) const
    {
        if (name == nullptr)
            throw Platform::NullArgumentError("Value cannot be null. (Parameter 'key')");
        return GetValue(std::string_view(name));
    }
    T GetValue(const std::string& name) const { return GetValue(std::string_view(name)); }

private:
    // The description is meant to be in ascending unsigned order already; sorting (stably)
    // keeps the table right if one is not.
    static std::vector<TEnumMember<T>> Members()
    {
        std::vector<TEnumMember<T>> members(std::begin(TEnumDescription<T>::Members),
                                            std::end(TEnumDescription<T>::Members));
        std::stable_sort(members.begin(), members.end(),
                         [](const TEnumMember<T>& a, const TEnumMember<T>& b)
                         {
                             return static_cast<Unsigned>(static_cast<Underlying>(a.Value)) <
                                    static_cast<Unsigned>(static_cast<Underlying>(b.Value));
                         });
        return members;
    }

    void Add(const TEnumMember<T>& member, std::string name)
    {
        const auto value = static_cast<Underlying>(member.Value);
        if (m_NameIndex.contains(name))
            throw Platform::ArgumentError("An item with the same key has already been added. Key: " + name);
        if (m_ValutToNameDict.contains(value))
            throw Platform::ArgumentError("An item with the same key has already been added. Key: " +
                                          std::to_string(static_cast<Unsigned>(value)));
        m_NameIndex.emplace(name, m_NameToValueDict.size());
        m_ValutToNameDict.emplace(value, name);
        m_NameToValueDict.emplace_back(std::move(name), member.Value);
    }

    // Name -> value in insertion order (the vector), with an index for the lookups.
    std::vector<std::pair<std::string, T>> m_NameToValueDict;
    std::unordered_map<std::string, std::size_t> m_NameIndex;
    std::unordered_map<Underlying, std::string> m_ValutToNameDict;
};
