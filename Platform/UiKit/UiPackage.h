// The UI kit's package object: one per loaded UI package, kept by the kit from AddPackage to
// RemovePackage. The app supplies the kind of object the kit makes (SetPackageFactory), so
// that a package can also be something of the app's own — a holder of the resources loaded on
// its behalf, which it gives back when it is destroyed. (Core's package kind derives from this
// class and from its resource pool.)
// Main thread only.
#pragma once

#include "appbridge/Platform/Export.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API UiPackage
{
public:
    using Factory = std::function<std::shared_ptr<UiPackage>(const std::string& name)>;

    explicit UiPackage(std::string name) : m_Name(std::move(name)) {}
    virtual ~UiPackage() = default;
    UiPackage(const UiPackage&) = delete;
    UiPackage& operator=(const UiPackage&) = delete;

    const std::string& Name() const noexcept { return m_Name; }

    /// Registers the factory of the app's package kind; an empty one restores the base kind.
    static void SetPackageFactory(Factory factory);
    /// The package named `name`, made and kept by the kit if it is not loaded yet.
    static std::shared_ptr<UiPackage> AddPackage(const std::string& name);
    /// The loaded package named `name`, or null.
    static std::shared_ptr<UiPackage> GetByName(std::string_view name);
    /// The kit lets go of the package (it is destroyed once nobody else holds it).
    static void RemovePackage(std::string_view name);
    static void RemoveAllPackages();
    static std::vector<std::shared_ptr<UiPackage>> Packages();

private:
    std::string m_Name;
};
} // namespace Platform
