/*
 * Answers each bridge operation by throwing JavaError with one shared message, whatever the
 * arguments, so a caller never gets a null handle or empty value that could pass for a result.
 */
#include "appbridge/Platform/Java/NoJavaRuntime.h"

#include "appbridge/Platform/Errors.h"

namespace Platform
{
JavaObject NoJavaRuntime::FindClass(std::string_view)
{
    throw JavaError(kMessage);
}

JavaObject NoJavaRuntime::NewObject(std::string_view, const JavaArgs&)
{
    throw JavaError(kMessage);
}

JavaValue NoJavaRuntime::CallStatic(const JavaObject&, std::string_view, const JavaArgs&)
{
    throw JavaError(kMessage);
}

JavaValue NoJavaRuntime::GetStatic(const JavaObject&, std::string_view)
{
    throw JavaError(kMessage);
}

JavaValue NoJavaRuntime::Call(const JavaObject&, std::string_view, const JavaArgs&)
{
    throw JavaError(kMessage);
}
} // namespace Platform
