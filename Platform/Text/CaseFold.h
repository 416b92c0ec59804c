// Ordinal comparison that ignores letter case: two texts are equal when they have the same
// code points after each is mapped to its simple upper-case form (the invariant mapping, for
// every letter, not ASCII only), so "/Ä" and "/ä" are equal. Nothing depends on the device
// language, and no normalisation is applied: "é" and "e" + combining acute differ.
// Thread-safe: a plain function over the read-only Unicode tables.
#pragma once

#include "appbridge/Platform/Export.h"

#include <string_view>

namespace Platform::Text
{
/// True when the two UTF-8 texts are equal ignoring case. Ill-formed bytes compare as bytes.
APPBRIDGE_PLATFORM_API bool EqualsOrdinalIgnoreCase(std::string_view a, std::string_view b) noexcept;
} // namespace Platform::Text
