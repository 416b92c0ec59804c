// JSON that people write by hand and the packer reads (its manifest, templates and scenes),
// parsed strictly: a key given twice in one object is refused, where a plain parse keeps the
// last value and drops the earlier one without a word (a resource list given twice would lose
// its first half from the store).
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/Export.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API StrictJson
{
public:
    StrictJson() = delete;

    /// The document in `text`, members in the order written. Raises FormatError naming the key
    /// and the object that holds it twice (the top-level object, or one by its JSON pointer:
    /// "/Resources/2"), and nlohmann's parse_error for text that is not JSON.
    static nlohmann::ordered_json Parse(std::string_view text);
};
} // namespace Platform
