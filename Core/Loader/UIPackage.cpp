#include "appbridge/Loader/UIPackage.h"

#include "appbridge/Platform/Engine/Engine.h"

// The kit makes the app's package objects from application start on.
static const bool s_RegisterAtStart = Platform::StartupHooks::Register(&UIPackage::RegisterFactory);

void UIPackage::RegisterFactory()
{
    Platform::UiPackage::SetPackageFactory([](const std::string& name)
                                           { return std::make_shared<UIPackage>(name); });
}
