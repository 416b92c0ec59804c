// The game's hot code module: the runtime calls its entry point once, on the main thread,
// right after loading it. It registers the component types that the app template and the
// scenes name, each with its direct base class, so that they can be created by full name.
#include "GameRoot.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"
#include "appbridge/Utils/LogUtils.h"

#include <string>

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<MyGame::GameRoot, Platform::Behaviour>();
    Platform::HotModule::RegisterClass<MyGame::Flag, Platform::Behaviour>();
    LogUtils::Info(std::string("MyGame: module ") + context.ModuleName + " registered its types");
}
