#include "appbridge/Platform/Assets/StrictJson.h"

#include "appbridge/Platform/Errors.h"

#include <set>
#include <string>
#include <vector>

namespace Platform
{
namespace
{
using Json = nlohmann::ordered_json;

// Follows the parser through the document: one frame per open object or array, with the keys
// an object has had so far, or the index of an array's current item. The parser itself keeps
// no recursion, and neither does this.
class KeyTracker
{
public:
    bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed)
    {
        switch (event)
        {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            CountItem();
            m_Frames.push_back({event == Json::parse_event_t::object_start, {}, {}, 0});
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            m_Frames.pop_back();
            break;
        case Json::parse_event_t::key:
        {
            Frame& object = m_Frames.back();
            object.Key = parsed.get<std::string>();
            if (!object.Keys.insert(object.Key).second)
                throw FormatError("the key \"" + object.Key + "\" is given twice in " + Where());
            break;
        }
        case Json::parse_event_t::value:
            CountItem();
            break;
        }
        return true;
    }

private:
    struct Frame
    {
        bool IsObject;
        std::set<std::string> Keys;
        std::string Key;   // of an object: the member being read
        std::size_t Items; // of an array: the items begun so far
    };

    void CountItem()
    {
        if (!m_Frames.empty() && !m_Frames.back().IsObject)
            ++m_Frames.back().Items;
    }

    // The innermost open object, by its JSON pointer.
    std::string Where() const
    {
        std::string pointer;
        for (std::size_t i = 0; i + 1 < m_Frames.size(); ++i)
        {
            pointer += '/';
            if (!m_Frames[i].IsObject)
                pointer += std::to_string(m_Frames[i].Items - 1);
            else
                for (const char c : m_Frames[i].Key)
                    pointer += c == '~'   ? std::string("~0")
                               : c == '/' ? std::string("~1")
                                          : std::string(1, c);
        }
        return pointer.empty() ? "the top-level object" : "the object at " + pointer;
    }

    std::vector<Frame> m_Frames;
};
} // namespace

nlohmann::ordered_json StrictJson::Parse(std::string_view text)
{
    KeyTracker tracker;
    return Json::parse(text, [&](int depth, Json::parse_event_t event, Json& parsed)
                       { return tracker(depth, event, parsed); });
}
} // namespace Platform
