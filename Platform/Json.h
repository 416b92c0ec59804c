// The platform's JSON document model: parse, members by key, typed conversions, compact
// rendering. nlohmann-json is that model; this header is the one place that names it.
#pragma once

#include <nlohmann/json.hpp>

namespace Platform
{
using JsonValue = nlohmann::json;
using JsonError = nlohmann::json::exception;
} // namespace Platform
