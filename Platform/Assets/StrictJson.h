// JSON that people write by hand and the packer reads (its manifest, templates and scenes),
// parsed strictly: a key given twice in one object is refused, where a plain parse keeps the
// last value and drops the earlier one without a word (a resource list given twice would lose
// its first half from the store).
// Thread-safe: plain functions.
#pragma once

#include "appbridge/Platform/Export.h"

#include <functional>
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

    /// Called with each element of a long array and its index, as soon as it is read.
    using ElementHandler = std::function<void(nlohmann::ordered_json&& element, std::size_t index)>;
    /// The same for a top-level object one of whose members, `member`, is an array read one
    /// element at a time: each is handed to `element` and not kept, so that the document holds
    /// that array empty and no more than one of its elements is in memory at once.
    static nlohmann::ordered_json Parse(std::string_view text, std::string_view member,
                                        const ElementHandler& element);
};
} // namespace Platform
