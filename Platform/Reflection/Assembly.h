// A code module as the run-time type information sees it: the resident libraries now, each
// hot code module once it is loaded. It lists the types registered in it, in the order in
// which they were registered.
// Thread-safe: types may be added while the module initialises; readers get a snapshot.
#pragma once

#include "appbridge/Platform/Export.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class TypeInfo;

class APPBRIDGE_PLATFORM_API Assembly
{
public:
    Assembly(std::string name, std::string location);
    Assembly(const Assembly&) = delete;
    Assembly& operator=(const Assembly&) = delete;

    /// The module's file name without directory, "lib" prefix and extension
    /// ("libappbridge.so" -> "appbridge").
    const std::string& Name() const noexcept { return m_Name; }
    /// The module's file as the loader reports it.
    const std::string& Location() const noexcept { return m_Location; }

    /// The module's types in the module's own (registration) order.
    std::vector<const TypeInfo*> GetTypes() const;
    /// The module's type with this full name, or null.
    const TypeInfo* GetType(std::string_view fullName) const;

private:
    friend class TypeRegistry;
    void Add(const TypeInfo& type);

    std::string m_Name;
    std::string m_Location;
    mutable std::mutex m_Lock; // guards m_Types
    std::vector<const TypeInfo*> m_Types;
};
} // namespace Platform
