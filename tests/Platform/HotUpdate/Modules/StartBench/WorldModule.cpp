// A hot code module of about 1 MiB for the start benchmark: the app template's root component
// and a component with property values that a third of the template's objects carry.
#include "Ballast.h"
#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

#include <string>

START_BENCH_BALLAST(11);

namespace HotBenchWorld
{
class GameRoot : public Platform::Behaviour
{
};

class Spinner : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override
    {
        if (name == "speed")
            m_Speed = value.AsNumber();
        else if (name == "label")
            m_Label = value.AsString();
        else
            throw Platform::ArgumentError("HotBenchWorld::Spinner has no property " + std::string(name));
    }

private:
    double m_Speed = 0;
    std::string m_Label;
};
} // namespace HotBenchWorld

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    using namespace Platform::HotModule;
    RegisterClass<HotBenchWorld::GameRoot, Platform::Behaviour>();
    RegisterClass<HotBenchWorld::Spinner, Platform::Behaviour, Platform::IComponentProperties>();
}
