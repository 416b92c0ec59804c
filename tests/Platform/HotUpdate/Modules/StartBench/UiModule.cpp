// A hot code module of about 1 MiB for the start benchmark: a component with a property value
// that a third of the app template's objects carry.
#include "Ballast.h"
#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/HotModule.h"

#include <cstdint>
#include <string>

START_BENCH_BALLAST(23);

namespace HotBenchUi
{
class Widget : public Platform::Behaviour, public Platform::IComponentProperties
{
public:
    void SetProperty(std::string_view name, const Platform::PropertyValue& value) override
    {
        if (name == "width")
            m_Width = value.AsInteger();
        else
            throw Platform::ArgumentError("HotBenchUi::Widget has no property " + std::string(name));
    }

private:
    std::int64_t m_Width = 0;
};
} // namespace HotBenchUi

APPBRIDGE_HOT_MODULE_ENTRY(context)
{
    Platform::HotModule::RegisterClass<HotBenchUi::Widget, Platform::Behaviour,
                                       Platform::IComponentProperties>();
}
