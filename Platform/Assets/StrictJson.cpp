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

// Builds the document as the library's own parser does and follows it: one frame per open
// object or array, with the keys an object has had so far, or the index of an array's current
// item. Neither keeps any recursion. (The library's parse with a callback would do the same,
// but it searches the enclosing array for discarded values at the end of every object, which
// grows with the square of a long array of objects such as a manifest's resources.)
class KeyTracker
{
public:
    explicit KeyTracker(Json& document, std::string_view member = {},
                        const StrictJson::ElementHandler* element = nullptr)
        : m_Document(document), m_Member(member), m_Element(element), m_Dom(document)
    {
    }

    bool null() { return CountItem(), Handed(m_Dom.null()); }
    bool boolean(bool value) { return CountItem(), Handed(m_Dom.boolean(value)); }
    bool number_integer(Json::number_integer_t value)
    {
        return CountItem(), Handed(m_Dom.number_integer(value));
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return CountItem(), Handed(m_Dom.number_unsigned(value));
    }
    bool number_float(Json::number_float_t value, const Json::string_t& text)
    {
        return CountItem(), Handed(m_Dom.number_float(value, text));
    }
    bool string(Json::string_t& value) { return CountItem(), Handed(m_Dom.string(value)); }
    bool binary(Json::binary_t& value) { return CountItem(), Handed(m_Dom.binary(value)); }
    bool start_object(std::size_t size)
    {
        Open(true);
        return m_Dom.start_object(size);
    }
    bool key(Json::string_t& name)
    {
        Frame& object = m_Frames.back();
        object.Key = name;
        if (!object.Keys.insert(object.Key).second)
            throw FormatError("the key \"" + object.Key + "\" is given twice in " + Where());
        return m_Dom.key(name);
    }
    bool end_object()
    {
        m_Frames.pop_back();
        return Handed(m_Dom.end_object());
    }
    bool start_array(std::size_t size)
    {
        Open(false);
        return m_Dom.start_array(size);
    }
    bool end_array()
    {
        m_Frames.pop_back();
        return Handed(m_Dom.end_array());
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error)
    {
        return m_Dom.parse_error(position, token, error);
    }

private:
    struct Frame
    {
        bool IsObject;
        std::set<std::string> Keys;
        std::string Key;   // of an object: the member being read
        std::size_t Items; // of an array: the items begun so far
    };

    void Open(bool isObject)
    {
        CountItem();
        m_Frames.push_back({isObject, {}, {}, 0});
    }

    // After a value is complete: when it is an element of the array read one at a time, it
    // goes to the handler and leaves the document.
    bool Handed(bool result)
    {
        if (!m_Element || m_Frames.size() != 2 || !m_Frames[0].IsObject || m_Frames[1].IsObject ||
            m_Frames[0].Key != m_Member)
            return result;
        auto& array = m_Document[m_Frames[0].Key].get_ref<Json::array_t&>();
        Json element = std::move(array.back());
        array.pop_back();
        (*m_Element)(std::move(element), m_Frames[1].Items - 1);
        return result;
    }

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

    Json& m_Document;
    std::string_view m_Member;
    const StrictJson::ElementHandler* m_Element;
    std::vector<Frame> m_Frames;
    nlohmann::detail::json_sax_dom_parser<Json> m_Dom;
};
} // namespace

nlohmann::ordered_json StrictJson::Parse(std::string_view text)
{
    Json document;
    KeyTracker tracker(document);
    Json::sax_parse(text, &tracker);
    return document;
}

nlohmann::ordered_json StrictJson::Parse(std::string_view text, std::string_view member,
                                         const ElementHandler& element)
{
    Json document;
    KeyTracker tracker(document, member, &element);
    Json::sax_parse(text, &tracker);
    return document;
}
} // namespace Platform
