// The UI kit's package object as the app makes it: one per loaded UI package, and also the
// resource pool of the loads made on the package's behalf, so that what a package loaded is
// given back when the kit removes the package and the package is destroyed.
// RegisterFactory (run at application start) makes the kit create this kind.
// Main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/UiKit/UiPackage.h"
#include "appbridge/Utils/LoadUtils.h"

#include <string>

class APPBRIDGE_API UIPackage : public Platform::UiPackage, public LoadUtils::ResourcePool
{
public:
    explicit UIPackage(std::string name) : Platform::UiPackage(std::move(name)) {}

    /// Makes the kit create UIPackage for its packages. A start-up hook.
    static void RegisterFactory();
};
