// The Java runtime of a desktop platform: there is none, so every call raises JavaError
// "no Java runtime".
// Thread-safe: holds no state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Java/JavaBridge.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API NoJavaRuntime final : public IJavaBridge
{
public:
    static constexpr const char* kMessage = "no Java runtime";

    JavaObject FindClass(std::string_view className) override;
    JavaObject NewObject(std::string_view className, const JavaArgs& args) override;
    JavaValue CallStatic(const JavaObject& javaClass, std::string_view method, const JavaArgs& args) override;
    JavaValue GetStatic(const JavaObject& javaClass, std::string_view field) override;
    JavaValue Call(const JavaObject& object, std::string_view method, const JavaArgs& args) override;
};
} // namespace Platform
