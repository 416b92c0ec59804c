#include "appbridge/Platform/Errors.h"

#include <new>
#include <typeinfo>

namespace Platform
{
std::string FullText(const std::exception& error)
{
    // Tested first, since Error derives from std::runtime_error and would otherwise lose its own
    // type name.
    if (const auto* own = dynamic_cast<const Error*>(&error))
    {
        return std::string(own->TypeName()) + ": " + own->what();
    }
    const char* kind = "std::exception";
    // Order matters below: out_of_range and invalid_argument derive from logic_error, so they must
    // be tested before it.
    if (dynamic_cast<const std::bad_alloc*>(&error))
        kind = "OutOfMemoryError";
    else if (dynamic_cast<const std::out_of_range*>(&error))
        kind = "ArgumentOutOfRangeError";
    else if (dynamic_cast<const std::invalid_argument*>(&error))
        kind = "ArgumentError";
    else if (dynamic_cast<const std::runtime_error*>(&error))
        kind = "RuntimeError";
    else if (dynamic_cast<const std::logic_error*>(&error))
        kind = "LogicError";
    return std::string(kind) + ": " + error.what();
}

std::string FullText(const std::exception_ptr& error)
{
    if (!error)
        return "Unknown error";
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
        return FullText(e);
    }
    catch (...)
    {
        return "Unknown error";
    }
}
} // namespace Platform
