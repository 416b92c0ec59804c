// A hot code module of about 1 MiB for the start benchmark: a component without property
// values that a third of the app template's objects carry.
#include "Ballast.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

START_BENCH_BALLAST(37);

namespace HotBenchAudio
{
class Emitter : public Platform::Behaviour
{
};
} // namespace HotBenchAudio

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<HotBenchAudio::Emitter, Platform::Behaviour>();
}
