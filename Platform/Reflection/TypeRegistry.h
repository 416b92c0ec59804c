// The registry of every type registered by the loaded code modules: finds a type by its
// native type or full name, lists the assemblies in load order, and creates components by
// type name (what object templates use to build their components).
// Thread-safe: registration (at module initialisation) and look-ups may happen on any thread.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Reflection/Assembly.h"
#include "appbridge/Platform/Reflection/TypeInfo.h"

#include <memory>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Platform
{
class Component;

class APPBRIDGE_PLATFORM_API TypeRegistry
{
public:
    TypeRegistry() = delete;

    /// Adds a type to the assembly of the module that holds `description.ModuleAnchor`. A
    /// type registered again (the same native type) keeps its first descriptor.
    static const TypeInfo& Register(TypeDescription description);

    static const TypeInfo* Find(std::type_index type);
    template <class T> static const TypeInfo* Of() { return Find(typeid(T)); }
    /// The first registered type with this full name, or null.
    static const TypeInfo* FindType(std::string_view fullName);

    /// Every assembly that registered a type, in the order they first did (load order).
    static std::vector<const Assembly*> GetAssemblies();
    /// The assembly with this name, or null.
    static const Assembly* FindAssembly(std::string_view name);
    /// The assembly of the module that holds `address` (null if it registered no type).
    static const Assembly* AssemblyOf(const void* address);

    /// A new component of the registered component type `fullName`. Raises ArgumentError
    /// when there is no such component type and InvalidOperationError when it cannot be
    /// created (abstract).
    static std::shared_ptr<Component> CreateComponent(std::string_view fullName);
};
} // namespace Platform
