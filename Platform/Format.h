// Text formatting with numbered placeholders ("{0}", "{1}"), as the system's message
// templates are written. fmt reads those templates as they stand.
#pragma once

#include <fmt/format.h>
#include <string>
#include <utility>

namespace Platform
{
template <class... Args> std::string Format(fmt::format_string<Args...> format, Args&&... args)
{
    return fmt::format(format, std::forward<Args>(args)...);
}
} // namespace Platform
