// A game's hot code module, built against AppBridge from outside the project: its entry point
// registers the game's component type by name.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

namespace ConsumerGame
{
class Root : public Platform::Behaviour
{
};
} // namespace ConsumerGame

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<ConsumerGame::Root, Platform::Behaviour>();
}
