/*
 * Keeps one process-wide list of loaded UI packages beside the factory that makes them. Adding
 * looks the name up first and makes a new object only when none is found; lookup and removal walk
 * the list in the order added.
 */
#include "appbridge/Platform/UiKit/UiPackage.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>

namespace Platform
{
namespace
{
struct PackageState
{
    UiPackage::Factory Factory;
    std::vector<std::shared_ptr<UiPackage>> Loaded; // in the order added
};
PackageState& State()
{
    static PackageState state;
    return state;
}
} // namespace

void UiPackage::SetPackageFactory(Factory factory)
{
    State().Factory = std::move(factory);
}

std::shared_ptr<UiPackage> UiPackage::AddPackage(const std::string& name)
{
    if (auto existing = GetByName(name))
        return existing;
    PackageState& state = State();
    auto package = state.Factory ? state.Factory(name) : std::make_shared<UiPackage>(name);
    // Checked before the push, so the list holds no null and the loops can call Name() on an entry
    // without a test.
    if (!package)
        throw InvalidOperationError("The UI package factory made no package for '" + name + "'.");
    state.Loaded.push_back(package);
    return package;
}

std::shared_ptr<UiPackage> UiPackage::GetByName(std::string_view name)
{
    for (const auto& package : State().Loaded)
        if (package->Name() == name)
            return package;
    return nullptr;
}

void UiPackage::RemovePackage(std::string_view name)
{
    auto& loaded = State().Loaded;
    auto it = std::find_if(loaded.begin(), loaded.end(), [&](const auto& p) { return p->Name() == name; });
    if (it == loaded.end())
        return;
    // Destroyed after it left the list, so that its destructor may call back into the kit.
    auto removed = std::move(*it);
    loaded.erase(it);
}

void UiPackage::RemoveAllPackages()
{
    // The packages are destroyed when this local goes out of scope, after the list is empty, so a
    // destructor that calls GetByName finds none of them.
    auto removed = std::move(State().Loaded);
    State().Loaded.clear();
}

std::vector<std::shared_ptr<UiPackage>> UiPackage::Packages()
{
    // Returns a copy, so a caller can add or remove packages while walking it.
    return State().Loaded;
}
} // namespace Platform
