// The check the targets of JSON read by the tools make: a text whose objects hold a key twice
// is never accepted (the last one would win silently, and what the first named would be lost).
#pragma once

#include "appbridge/Platform/Json.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace FuzzSupport
{
/// Whether `text` is a JSON document with some object that holds a key twice (keys compared
/// after unescaping, so "a" and "\u0061" are the same key).
inline bool HasDuplicateKeys(std::string_view text)
{
    using Event = Platform::JsonValue::parse_event_t;
    std::vector<std::set<std::string>> open; // the keys of each object being read, innermost last
    bool duplicate = false;
    const auto callback = [&](int, Event event, Platform::JsonValue& parsed)
    {
        if (event == Event::object_start)
            open.emplace_back();
        else if (event == Event::object_end && !open.empty())
            open.pop_back();
        else if (event == Event::key && !open.empty() &&
                 !open.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return true;
    };
    const Platform::JsonValue doc = Platform::JsonValue::parse(text, callback, /*allow_exceptions=*/false);
    return duplicate && !doc.is_discarded();
}
} // namespace FuzzSupport
