// A hot code module of about 1 MiB (mostly read-only data), for the loading benchmark.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

namespace HotTestLarge
{
[[gnu::used]] const unsigned char kBallast[1 << 20] = {1};

class Heavy : public Platform::Behaviour
{
};
} // namespace HotTestLarge

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<HotTestLarge::Heavy, Platform::Behaviour>();
}
