// The sample game's hot code module: its entry point registers the game's component types, so
// that the app template can create them by name.
#include "GameRoot.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

#include <string>

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
#if SAMPLE_GAME_FAULTS_AT_START
    // The broken code update of the update demo: the hot-code stage fails at every start.
    throw Platform::InvalidOperationError("edition " + std::to_string(SAMPLE_GAME_EDITION) +
                                          " of the sample game's code faults at start");
#endif
    Platform::HotModule::RegisterClass<SampleGame::GameRoot, Platform::Behaviour>();
}
