// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
// Thread-safe: plain functions without state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform::Text
{
APPBRIDGE_PLATFORM_API std::string ToBase64(ByteView bytes);
/// Raises FormatError for text that is not padded standard Base64 (ASCII white space between
/// the groups is allowed, as the engine's decoder allows it).
APPBRIDGE_PLATFORM_API Bytes FromBase64(std::string_view text);
} // namespace Platform::Text
