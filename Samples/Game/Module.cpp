// The sample game's hot code module: its entry point registers the game's component types, so
// that the app template can create them by name.
#include "GameRoot.h"
#include "Platform/HotUpdate/HotModule.h"

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<SampleGame::GameRoot, Platform::Behaviour>();
}
