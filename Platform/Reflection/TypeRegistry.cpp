/*
 * Holds the process-wide tables of types and of the modules that registered them. Registration
 * finds the module from an address inside it, creates that module's Assembly on its first type,
 * then stores the descriptor and indexes it by native type and by name. Look-ups take the same
 * single lock for a moment and return plain pointers, which stay usable because nothing is ever
 * removed from the tables.
 */
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include "appbridge/Platform/Errors.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Platform
{
namespace
{
struct RegistryState
{
    std::mutex Lock;                                   // guards everything below
    std::vector<std::unique_ptr<Assembly>> Assemblies; // load order
    // Keyed by the module's load address; null stands for modules that could not be identified,
    // which share one assembly.
    std::unordered_map<const void*, Assembly*> AssemblyByModule;
    std::vector<std::unique_ptr<TypeInfo>> Types;
    std::unordered_map<std::type_index, const TypeInfo*> TypeByNative;
    std::unordered_map<std::string, const TypeInfo*> TypeByName; // the first of each name
};

// The function-local static is built on first use, so registrars running during a module's static
// initialisation find it ready.
RegistryState& State()
{
    // Never destroyed: descriptors are referenced from static data of every module, which
    // may be torn down after this library's statics.
    static RegistryState* state = new RegistryState;
    return *state;
}

struct ModuleIdentity
{
    const void* Base = nullptr;
    std::string Location;
};

ModuleIdentity IdentifyModule(const void* address)
{
    Dl_info info{};
    if (address && dladdr(address, &info) != 0 && info.dli_fname)
        return {info.dli_fbase, info.dli_fname};
    return {};
}

std::string ModuleName(const std::string& location)
{
    if (location.empty())
        return "(unknown)";
    std::string name = std::filesystem::path(location).filename().string();
    // "libm.so.6" becomes "libm" here and "m" below; cutting at ".so" drops a version suffix too.
    if (const std::size_t so = name.find(".so"); so != std::string::npos)
        name.erase(so);
    // The length test keeps a file called just "lib.so" from ending up with an empty name.
    if (name.size() > 3 && name.compare(0, 3, "lib") == 0)
        name.erase(0, 3);
    return name;
}

// Caller holds the registry lock.
Assembly& AssemblyFor(RegistryState& state, const void* address)
{
    ModuleIdentity module = IdentifyModule(address);
    if (auto found = state.AssemblyByModule.find(module.Base); found != state.AssemblyByModule.end())
        return *found->second;
    auto assembly = std::make_unique<Assembly>(ModuleName(module.Location), module.Location);
    Assembly& result = *assembly;
    state.Assemblies.push_back(std::move(assembly));
    state.AssemblyByModule.emplace(module.Base, &result);
    return result;
}
} // namespace

const TypeInfo& TypeRegistry::Register(TypeDescription description)
{
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    // Tested before AssemblyFor, so a repeated registration changes no table.
    if (auto found = state.TypeByNative.find(description.NativeType); found != state.TypeByNative.end())
        return *found->second;
    Assembly& assembly = AssemblyFor(state, description.ModuleAnchor);
    auto type = std::make_unique<TypeInfo>(std::move(description), assembly);
    // The reference stays valid when Types grows, because the vector moves the owning pointers and
    // not the descriptors.
    const TypeInfo& result = *type;
    state.Types.push_back(std::move(type));
    state.TypeByNative.emplace(result.NativeType(), &result);
    // emplace does nothing when the name is taken, so a later type of the same name is reachable
    // through Find but not through FindType.
    state.TypeByName.emplace(result.FullName(), &result);
    // Takes the assembly's own lock inside the registry's; Assembly never calls the registry, so
    // the order cannot reverse.
    assembly.Add(result);
    return result;
}

const TypeInfo* TypeRegistry::Find(std::type_index type)
{
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    auto found = state.TypeByNative.find(type);
    return found == state.TypeByNative.end() ? nullptr : found->second;
}

const TypeInfo* TypeRegistry::FindType(std::string_view fullName)
{
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    auto found = state.TypeByName.find(std::string(fullName));
    return found == state.TypeByName.end() ? nullptr : found->second;
}

std::vector<const Assembly*> TypeRegistry::GetAssemblies()
{
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    std::vector<const Assembly*> assemblies;
    assemblies.reserve(state.Assemblies.size());
    for (const auto& assembly : state.Assemblies)
        assemblies.push_back(assembly.get());
    return assemblies;
}

const Assembly* TypeRegistry::FindAssembly(std::string_view name)
{
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    for (const auto& assembly : state.Assemblies)
        if (assembly->Name() == name)
            return assembly.get();
    return nullptr;
}

const Assembly* TypeRegistry::AssemblyOf(const void* address)
{
    const ModuleIdentity module = IdentifyModule(address);
    RegistryState& state = State();
    std::lock_guard lock(state.Lock);
    auto found = state.AssemblyByModule.find(module.Base);
    return found == state.AssemblyByModule.end() ? nullptr : found->second;
}

// FindType has released the lock by the time the factory runs, so a component's constructor may
// use the registry itself.
std::shared_ptr<Component> TypeRegistry::CreateComponent(std::string_view fullName)
{
    const TypeInfo* type = FindType(fullName);
    if (!type || !type->IsComponentType())
        throw ArgumentError("There is no component type named '" + std::string(fullName) + "'.");
    return type->CreateComponent();
}
} // namespace Platform
