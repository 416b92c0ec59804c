// The rules for names and paths in a bundle: non-empty, at most kMaxNameBytes, well-formed
// UTF-8, and for asset names lower-case (unchanged by the culture-independent lower-casing).
// Plain functions; any thread.
#pragma once

#include <string_view>

namespace Platform::BundleNames
{
bool IsWellFormedPath(std::string_view text) noexcept;
bool IsWellFormedAssetName(std::string_view name);
} // namespace Platform::BundleNames
