// Run-time type information: what the engine knows about a registered type — its full
// name, kind, base class, implemented interfaces, the code module (assembly) that defines
// it, and for component types a test for instances and a factory.
// Thread-safe: descriptors never change once registered; the relations are looked up in
// the registry, which any thread may read.
#pragma once

#include "appbridge/Platform/Export.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace Platform
{
class Assembly;
class Component;

enum class TypeKind
{
    Class,
    AbstractClass,
    Interface,
    ValueType,
};

APPBRIDGE_PLATFORM_API const char* ToString(TypeKind kind) noexcept;

/// Everything a registration says about a type; TypeRegistry turns it into a TypeInfo.
struct TypeDescription
{
    std::type_index NativeType = typeid(void);
    std::string FullName;
    TypeKind Kind = TypeKind::Class;
    std::optional<std::type_index> Base;
    std::vector<std::type_index> Interfaces;
    /// Set for component types: whether a component is an instance of the type.
    std::function<bool(const Component&)> IsInstance;
    /// Set for component types that can be created with no arguments.
    std::function<std::shared_ptr<Component>()> Create;
    /// An address inside the code module that registers the type; it tells the assembly.
    const void* ModuleAnchor = nullptr;
};

class APPBRIDGE_PLATFORM_API TypeInfo
{
public:
    TypeInfo(TypeDescription description, const Assembly& assembly);
    TypeInfo(const TypeInfo&) = delete;
    TypeInfo& operator=(const TypeInfo&) = delete;

    /// The qualified C++ name, for example "Game::Weapons::Sword".
    const std::string& FullName() const noexcept { return m_Description.FullName; }
    /// The name without its namespaces.
    std::string Name() const;
    TypeKind Kind() const noexcept { return m_Description.Kind; }
    std::type_index NativeType() const noexcept { return m_Description.NativeType; }
    const Assembly& GetAssembly() const noexcept { return m_Assembly; }

    /// Classes, abstract ones included; not interfaces or value types.
    bool IsClass() const noexcept { return Kind() == TypeKind::Class || Kind() == TypeKind::AbstractClass; }
    /// Abstract classes and interfaces.
    bool IsAbstract() const noexcept
    {
        return Kind() == TypeKind::AbstractClass || Kind() == TypeKind::Interface;
    }
    bool IsInterface() const noexcept { return Kind() == TypeKind::Interface; }
    bool IsValueType() const noexcept { return Kind() == TypeKind::ValueType; }

    /// The base class, or null for none (and for a base that was never registered).
    const TypeInfo* BaseType() const;
    /// Every interface the type implements: its own, those of its base classes and those
    /// the interfaces extend, each once. An interface does not list itself.
    std::vector<const TypeInfo*> GetInterfaces() const;
    /// Derives from `other` directly or through its base classes; false for the type itself.
    bool IsSubclassOf(const TypeInfo& other) const;

    /// A type derived from the engine's Component.
    bool IsComponentType() const noexcept { return static_cast<bool>(m_Description.IsInstance); }
    /// True if `component` is of this type or of a type derived from it.
    bool IsInstance(const Component& component) const;
    /// A component type that can be created with no arguments (not abstract, not an interface).
    bool CanCreateComponent() const noexcept { return static_cast<bool>(m_Description.Create); }
    /// A new component of this type, not yet attached. Raises InvalidOperationError for a
    /// type that cannot be created.
    std::shared_ptr<Component> CreateComponent() const;

private:
    TypeDescription m_Description;
    const Assembly& m_Assembly;
};
} // namespace Platform
