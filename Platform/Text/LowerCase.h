// Lower-casing that does not depend on the device language: the simple Unicode lower-case
// mapping of each code point (never the Turkish dotted/dotless i rules), as under the fixed
// culture "en-US". ASCII text takes a fast path.
// Thread-safe: a plain function over the read-only Unicode tables.
#pragma once

#include "appbridge/Platform/Export.h"

#include <string>
#include <string_view>

namespace Platform::Text
{
/// The text with every code point replaced by its simple lower-case mapping. Ill-formed UTF-8
/// bytes are kept as they are.
APPBRIDGE_PLATFORM_API std::string ToLowerInvariant(std::string_view utf8);
} // namespace Platform::Text
