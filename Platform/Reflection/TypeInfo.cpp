/*
 * Answers questions about a registered type from its stored description. Relations to other types
 * are kept as native type ids and resolved through TypeRegistry at each call, so a base or
 * interface may be registered after the type that names it. Walks up the class chain build on
 * BaseType, and the component test and factory are optional functions whose presence tells what
 * the type supports.
 */
#include "appbridge/Platform/Reflection/TypeInfo.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <algorithm>

namespace Platform
{
const char* ToString(TypeKind kind) noexcept
{
    switch (kind)
    {
    case TypeKind::Class:
        return "class";
    case TypeKind::AbstractClass:
        return "abstract class";
    case TypeKind::Interface:
        return "interface";
    case TypeKind::ValueType:
        return "value type";
    }
    return "unknown";
}

TypeInfo::TypeInfo(TypeDescription description, const Assembly& assembly)
    : m_Description(std::move(description)), m_Assembly(assembly)
{
}

std::string TypeInfo::Name() const
{
    // Template arguments may hold "::" too; the name is what follows the last one outside them.
    const std::string& full = FullName();
    // In "A::B<C::D>" the first "::" sets start to 3 and the one inside the brackets, at depth 1,
    // is skipped, giving "B<C::D>".
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        if (full[i] == '<')
            ++depth;
        else if (full[i] == '>')
            --depth;
        else if (depth == 0 && full[i] == ':' && i + 1 < full.size() && full[i + 1] == ':')
            start = i + 2;
    }
    return full.substr(start);
}

const TypeInfo* TypeInfo::BaseType() const
{
    return m_Description.Base ? TypeRegistry::Find(*m_Description.Base) : nullptr;
}

// Gathers the interfaces declared by the type and its bases first, then expands them. Interfaces
// that are not registered are left out.
std::vector<const TypeInfo*> TypeInfo::GetInterfaces() const
{
    std::vector<const TypeInfo*> found;
    std::vector<const TypeInfo*> pending;
    for (const TypeInfo* type = this; type; type = type->BaseType())
        for (const std::type_index& native : type->m_Description.Interfaces)
            if (const TypeInfo* declared = TypeRegistry::Find(native))
                pending.push_back(declared);
    // Breadth first through what the interfaces extend.
    for (std::size_t i = 0; i < pending.size(); ++i)
    {
        // The loop goes by index and copies the pointer out because push_back below may reallocate
        // pending.
        const TypeInfo* candidate = pending[i];
        if (candidate == this || std::find(found.begin(), found.end(), candidate) != found.end())
            continue;
        found.push_back(candidate);
        for (const std::type_index& native : candidate->m_Description.Interfaces)
            if (const TypeInfo* extended = TypeRegistry::Find(native))
                pending.push_back(extended);
    }
    return found;
}

bool TypeInfo::IsSubclassOf(const TypeInfo& other) const
{
    for (const TypeInfo* base = BaseType(); base; base = base->BaseType())
        if (base == &other)
            return true;
    return false;
}

bool TypeInfo::IsInstance(const Component& component) const
{
    // The function is empty for types that are not components, and calling an empty std::function
    // would throw.
    return m_Description.IsInstance && m_Description.IsInstance(component);
}

std::shared_ptr<Component> TypeInfo::CreateComponent() const
{
    if (!m_Description.Create)
        throw InvalidOperationError(
            "The type " + FullName() + " (" + ToString(Kind()) +
            (IsComponentType() ? ") cannot be created." : ") is not a component type."));
    return m_Description.Create();
}
} // namespace Platform
