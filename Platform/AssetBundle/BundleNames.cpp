/*
 * Tests bundle paths for length and UTF-8, and asset names also for being unchanged by
 * lower-casing.
 */
#include "appbridge/Platform/AssetBundle/BundleNames.h"

#include "appbridge/Platform/AssetBundle/BundleFormat.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Platform/Text/Utf8.h"

namespace Platform::BundleNames
{
bool IsWellFormedPath(std::string_view text) noexcept
{
    // The limit counts bytes, not characters.
    if (text.empty() || text.size() > BundleFormat::kMaxNameBytes)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
    {
        const Text::Utf8Sequence sequence = Text::ScanUtf8(p, end);
        if (!sequence.Valid)
            return false;
        p += sequence.Length;
    }
    return true;
}

bool IsWellFormedAssetName(std::string_view name)
{
    // The path test comes first, so only non-empty, well-formed text of limited length is
    // lower-cased.
    return IsWellFormedPath(name) && Text::ToLowerInvariant(name) == name;
}
} // namespace Platform::BundleNames
