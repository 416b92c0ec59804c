/*
 * Keeps one module's list of registered types behind a mutex: the registry appends, while readers
 * get a copy or a linear search by full name.
 */
#include "appbridge/Platform/Reflection/Assembly.h"

#include "appbridge/Platform/Reflection/TypeInfo.h"

namespace Platform
{
Assembly::Assembly(std::string name, std::string location)
    : m_Name(std::move(name)), m_Location(std::move(location))
{
}

std::vector<const TypeInfo*> Assembly::GetTypes() const
{
    std::lock_guard lock(m_Lock);
    return m_Types;
}

const TypeInfo* Assembly::GetType(std::string_view fullName) const
{
    std::lock_guard lock(m_Lock);
    for (const TypeInfo* type : m_Types)
        if (type->FullName() == fullName)
            return type;
    return nullptr;
}

void Assembly::Add(const TypeInfo& type)
{
    std::lock_guard lock(m_Lock);
    // Stores only the address, so the descriptor must outlive this object.
    m_Types.push_back(&type);
}
} // namespace Platform
