// What a hot code module includes: its entry point and the registration of its types.
//
//   #include "appbridge/Platform/HotUpdate/HotModule.h"
//
//   APPBRIDGE_HOT_MODULE_ENTRY(context)
//   {
//       Platform::HotModule::RegisterInterface<Game::IScore>();
//       Platform::HotModule::RegisterClass<Game::ScoreBoard, Platform::Behaviour, Game::IScore>();
//   }
//
// The runtime calls the entry point once, on the main thread, right after it has loaded the
// module; a fault raised there refuses the module (which stays mapped: code of it may already
// be referenced). Types registered here belong to the module's assembly, so type discovery
// lists them and object templates create its component types by full name. The module's
// build (appbridge_add_hot_module in cmake/HotCode.cmake) writes the module record that
// names the module and the resident interfaces it was built against.
#pragma once

#include "appbridge/Platform/Reflection/TypeRegistration.h"

#include <cstdint>

namespace Platform
{
/// What the runtime hands the entry point. Later entry point versions only add members.
struct HotModuleContext
{
    std::uint32_t Size = sizeof(HotModuleContext);
    std::uint16_t EntryPointVersion = 1;
    /// The module's name as its record and envelope give it.
    const char* ModuleName = nullptr;
};

/// The signature of entry point version 1, exported as kHotModuleEntryV1.
using HotModuleEntryV1 = void(const HotModuleContext& context);
inline constexpr const char* kHotModuleEntryV1 = "AppBridgeHotModuleEntry_v1";

namespace HotModule
{
// Each registrar is a static of the module's own instantiation, so the registry files the
// type under the module that calls these.
template <class T, class Base, class... Implemented> void RegisterClass()
{
    [[maybe_unused]] static const TypeRegistration::ClassRegistrar<T, Base, Implemented...> registrar;
}
template <class T, class... Extended> void RegisterInterface()
{
    [[maybe_unused]] static const TypeRegistration::InterfaceRegistrar<T, Extended...> registrar;
}
template <class T, class... Implemented> void RegisterValueType()
{
    [[maybe_unused]] static const TypeRegistration::ValueTypeRegistrar<T, Implemented...> registrar;
}
} // namespace HotModule
} // namespace Platform

/// Defines the module's entry point (version 1).
#define APPBRIDGE_HOT_MODULE_ENTRY(context)                                                                  \
    extern "C" __attribute__((visibility("default"))) void AppBridgeHotModuleEntry_v1(                       \
        const ::Platform::HotModuleContext& context)
