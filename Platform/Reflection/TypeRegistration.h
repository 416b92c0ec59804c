// One-line type registration, written next to the type's definition at namespace scope:
//
//   APPBRIDGE_REGISTER_CLASS(Sword, Weapon, IDamage);   // class Sword : Weapon, IDamage
//   APPBRIDGE_REGISTER_CLASS(Weapon, void);             // no base class
//   APPBRIDGE_REGISTER_INTERFACE(IDamage, IHit);        // interface IDamage extends IHit
//   APPBRIDGE_REGISTER_VALUE_TYPE(Hit, IComparable);    // value type implementing IComparable
//
// The base and the interfaces must be registered too (in any module, in any order). A class
// is abstract when C++ says so. Component types also get an instance test and, unless
// abstract, a factory. The registration runs when the module initialises and files the type
// under that module's assembly. Put registrations in a source file, not in a header.
#pragma once

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace Platform::TypeRegistration
{
inline std::string DemangledName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

template <class T> TypeDescription Describe(TypeKind kind, const void* anchor)
{
    TypeDescription description;
    description.NativeType = typeid(T);
    description.FullName = DemangledName(typeid(T));
    description.Kind = kind;
    description.ModuleAnchor = anchor;
    if constexpr (std::is_base_of_v<Component, T>)
    {
        if constexpr (std::is_same_v<T, Component>)
            description.IsInstance = [](const Component&) { return true; };
        else
            description.IsInstance = [](const Component& component)
            { return dynamic_cast<const T*>(&component) != nullptr; };
        // Every scene object has its one transform already; no factory makes another.
        if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T> &&
                      !std::is_same_v<T, Transform>)
            if (kind == TypeKind::Class)
                description.Create = []
                { return std::static_pointer_cast<Component>(std::make_shared<T>()); };
    }
    return description;
}

template <class T, class... Implemented> void CheckInterfaces()
{
    static_assert((std::is_base_of_v<Implemented, T> && ...),
                  "a registered interface is not a base of the type");
}

template <class T, class Base, class... Implemented> struct ClassRegistrar
{
    ClassRegistrar()
    {
        static_assert(std::is_class_v<T>, "only class types can be registered as classes");
        static_assert(std::is_void_v<Base> || std::is_base_of_v<Base, T>,
                      "the base class is not a base of the type");
        CheckInterfaces<T, Implemented...>();
        TypeDescription description =
            Describe<T>(std::is_abstract_v<T> ? TypeKind::AbstractClass : TypeKind::Class, this);
        if constexpr (!std::is_void_v<Base>)
            description.Base = typeid(Base);
        description.Interfaces = std::vector<std::type_index>{typeid(Implemented)...};
        TypeRegistry::Register(std::move(description));
    }
};

template <class T, class... Extended> struct InterfaceRegistrar
{
    InterfaceRegistrar()
    {
        static_assert(std::is_class_v<T>, "an interface is a class type");
        CheckInterfaces<T, Extended...>();
        TypeDescription description = Describe<T>(TypeKind::Interface, this);
        description.Interfaces = std::vector<std::type_index>{typeid(Extended)...};
        TypeRegistry::Register(std::move(description));
    }
};

template <class T, class... Implemented> struct ValueTypeRegistrar
{
    ValueTypeRegistrar()
    {
        static_assert(!std::is_abstract_v<T>, "a value type cannot be abstract");
        CheckInterfaces<T, Implemented...>();
        TypeDescription description = Describe<T>(TypeKind::ValueType, this);
        description.Interfaces = std::vector<std::type_index>{typeid(Implemented)...};
        TypeRegistry::Register(std::move(description));
    }
};
} // namespace Platform::TypeRegistration

#define APPBRIDGE_TYPE_REGISTRAR_CONCAT_(a, b) a##b
#define APPBRIDGE_TYPE_REGISTRAR_NAME_(n) APPBRIDGE_TYPE_REGISTRAR_CONCAT_(s_TypeRegistrar_, n)
#define APPBRIDGE_TYPE_REGISTRAR_(Registrar, ...)                                                            \
    [[maybe_unused]] static const ::Platform::TypeRegistration::Registrar<__VA_ARGS__>                       \
    APPBRIDGE_TYPE_REGISTRAR_NAME_(__COUNTER__)

/// Registers a class: the type, its base class (void for none), then its interfaces.
#define APPBRIDGE_REGISTER_CLASS(...) APPBRIDGE_TYPE_REGISTRAR_(ClassRegistrar, __VA_ARGS__)
/// Registers an interface: the type, then the interfaces it extends.
#define APPBRIDGE_REGISTER_INTERFACE(...) APPBRIDGE_TYPE_REGISTRAR_(InterfaceRegistrar, __VA_ARGS__)
/// Registers a value type: the type, then the interfaces it implements.
#define APPBRIDGE_REGISTER_VALUE_TYPE(...) APPBRIDGE_TYPE_REGISTRAR_(ValueTypeRegistrar, __VA_ARGS__)
