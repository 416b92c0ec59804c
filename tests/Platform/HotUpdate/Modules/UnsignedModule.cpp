// A hot code module the tests load without a signature, with unsigned code allowed.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

namespace HotTestUnsigned
{
class Draft : public Platform::Behaviour
{
};
} // namespace HotTestUnsigned

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<HotTestUnsigned::Draft, Platform::Behaviour>();
}
