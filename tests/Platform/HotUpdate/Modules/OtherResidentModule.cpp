// A hot code module whose record claims another build of the resident library: the runtime
// must refuse it before it is mapped, so its entry point must never run.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

namespace HotTestOther
{
class Stranger : public Platform::Behaviour
{
};
} // namespace HotTestOther

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<HotTestOther::Stranger, Platform::Behaviour>();
}
