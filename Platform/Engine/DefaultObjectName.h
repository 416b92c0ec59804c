// The name the engine gives a scene object that is created without one.
// Any thread (a constant).
#pragma once

#include <string_view>

namespace Platform
{
inline constexpr std::string_view kDefaultSceneObjectName = "New Scene Object";
} // namespace Platform
