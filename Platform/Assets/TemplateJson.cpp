/*
 * Checks hand-written JSON against the template and scene schema and turns it into plain
 * description values. The text is first parsed strictly into a document, which a recursive parser
 * then walks object by object, with a readable path for error messages. Asset paths met in
 * property values are collected on the way, so the list is complete only once the last object has
 * been parsed. Failures, including malformed JSON, reach the caller as FormatError.
 */
#include "appbridge/Platform/Assets/TemplateJson.h"

#include "appbridge/Platform/Assets/StrictJson.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace Platform
{
namespace
{
// Ordered, so that properties reach components in the order the source gives them.
using Json = nlohmann::ordered_json;

// Gathers references across calls, so one instance serves one whole document: the roots of a scene
// share it, and a path that two of them name is listed once.
class Parser
{
public:
    std::vector<std::string> References;

    // `where` is the path of the parent, used in messages until this object's own name is known.
    // Depth is checked first, which also bounds the recursion.
    TemplateNode Node(const Json& json, const std::string& where, int depth)
    {
        if (depth > kMaxTemplateDepth)
            throw FormatError(where + ": templates nest at most 64 objects deep.");
        if (!json.is_object())
            throw FormatError(where + ": an object must be a JSON object.");
        // Unknown members are refused, so a misspelt "postion" is reported instead of leaving the
        // object at its default place.
        for (const auto& [key, value] : json.items())
            if (key != "name" && key != "active" && key != "position" && key != "rotation" &&
                key != "scale" && key != "components" && key != "children")
                throw FormatError(where + ": unknown member \"" + key + "\".");
        TemplateNode node;
        const Json* name = Member(json, "name");
        if (!name || !name->is_string())
            throw FormatError(where + ": \"name\" must be a string.");
        node.Name = name->get<std::string>();
        // For a child "Wheel" of the template root "Car" this gives "template/Car/Wheel".
        const std::string here = where + "/" + node.Name;
        if (const Json* active = Member(json, "active"))
        {
            if (!active->is_boolean())
                throw FormatError(here + ": \"active\" must be true or false.");
            node.Active = active->get<bool>();
        }
        if (const Json* position = Member(json, "position"))
        {
            auto v = Floats(*position, 3, here + ": \"position\"");
            node.LocalPosition = {v[0], v[1], v[2]};
        }
        if (const Json* rotation = Member(json, "rotation"))
        {
            auto v = Floats(*rotation, 4, here + ": \"rotation\"");
            node.LocalRotation = {v[0], v[1], v[2], v[3]};
        }
        if (const Json* scale = Member(json, "scale"))
        {
            auto v = Floats(*scale, 3, here + ": \"scale\"");
            node.LocalScale = {v[0], v[1], v[2]};
        }
        if (const Json* components = Member(json, "components"))
        {
            if (!components->is_array())
                throw FormatError(here + ": \"components\" must be an array.");
            for (const Json& component : *components)
                node.Components.push_back(Component(component, here));
        }
        if (const Json* children = Member(json, "children"))
        {
            if (!children->is_array())
                throw FormatError(here + ": \"children\" must be an array.");
            for (const Json& child : *children)
                node.Children.push_back(Node(child, here, depth + 1));
        }
        return node;
    }

private:
    // What References holds, for a look-up that does not grow with their number.
    std::unordered_set<std::string> m_Referenced;

    // Null means the member is absent. A member written as null is found and then fails the
    // caller's type check. The pointer leads into `json` and is valid as long as that is.
    static const Json* Member(const Json& json, const char* key)
    {
        auto it = json.find(key);
        return it == json.end() ? nullptr : &*it;
    }

    static std::vector<float> Floats(const Json& json, std::size_t count, const std::string& what)
    {
        if (!json.is_array() || json.size() != count ||
            !std::all_of(json.begin(), json.end(), [](const Json& v) { return v.is_number(); }))
            throw FormatError(what + " must be an array of " + std::to_string(count) + " numbers.");
        std::vector<float> values;
        for (const Json& v : json)
        {
            const double value = v.get<double>();
            // Converting a double outside the float range is undefined, so 1e39 must be stopped
            // here, as the largest float is about 3.4e38. Written as a negated comparison, the
            // test also refuses NaN.
            if (!(std::abs(value) <= std::numeric_limits<float>::max()))
                throw FormatError(what + " holds a number beyond the range of a float.");
            values.push_back(static_cast<float>(value));
        }
        return values;
    }

    TemplateComponent Component(const Json& json, const std::string& where)
    {
        if (!json.is_object())
            throw FormatError(where + ": a component must be a JSON object.");
        for (const auto& [key, value] : json.items())
            if (key != "type" && key != "properties")
                throw FormatError(where + ": unknown component member \"" + key + "\".");
        TemplateComponent component;
        const Json* type = Member(json, "type");
        if (!type || !type->is_string() || type->get_ref<const std::string&>().empty())
            throw FormatError(where + ": a component needs its \"type\", the registered type name.");
        component.TypeName = type->get<std::string>();
        if (const Json* properties = Member(json, "properties"))
        {
            if (!properties->is_object())
                throw FormatError(where + ": \"properties\" of " + component.TypeName +
                                  " must be an object.");
            for (const auto& [name, value] : properties->items())
                component.Properties.emplace_back(
                    name,
                    Value(value, where + ": property \"" + name + "\" of " + component.TypeName, false));
        }
        return component;
    }

    // The JSON type alone picks the kind of value: 5 becomes an integer, 5.0 a number. `inList` is
    // true for the items of an array, which may not be arrays themselves; TemplateBinary's reader
    // has the same limit.
    PropertyValue Value(const Json& json, const std::string& what, bool inList)
    {
        switch (json.type())
        {
        case Json::value_t::boolean:
            return PropertyValue(json.get<bool>());
        case Json::value_t::number_integer:
            return PropertyValue(json.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            // The library stores whole numbers without a minus sign as unsigned, so ordinary
            // values such as 5 come this way too. 9223372036854775807 still passes; one more would
            // turn negative in the signed type.
            if (json.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw FormatError(what + " is larger than a 64-bit integer.");
            return PropertyValue(json.get<std::int64_t>());
        case Json::value_t::number_float:
            return PropertyValue(json.get<double>());
        case Json::value_t::string:
            return PropertyValue(json.get<std::string>());
        case Json::value_t::object:
        {
            const Json* path = Member(json, "asset");
            // Exactly one member is allowed, so an "asset" with anything beside it is refused and
            // not silently trimmed.
            if (json.size() != 1 || !path || !path->is_string() ||
                path->get_ref<const std::string&>().empty())
                throw FormatError(what + ": an object value must be {\"asset\": \"path\"}.");
            std::string reference = path->get<std::string>();
            // insert reports whether the path is new: the paths a, b, a leave a, b in References,
            // in order of first appearance.
            if (m_Referenced.insert(reference).second)
                References.push_back(reference);
            return PropertyValue(AssetReference{std::move(reference)});
        }
        case Json::value_t::array:
        {
            if (inList)
                throw FormatError(what + ": a list cannot hold a list.");
            std::vector<PropertyValue> items;
            for (const Json& item : json)
                items.push_back(Value(item, what, true));
            return PropertyValue(std::move(items));
        }
        default:
            throw FormatError(what + " has no value (null is not a property value).");
        }
    }
};

// Turns the library's own exceptions into FormatError, so callers have one error type to handle.
// The FormatError that StrictJson raises for a repeated key is not a library exception and passes
// through with its message.
Json ParseJson(std::string_view text)
{
    try
    {
        return StrictJson::Parse(text);
    }
    catch (const Json::exception& error)
    {
        throw FormatError(std::string("The template is not JSON: ") + error.what());
    }
}
} // namespace

ParsedTemplate TemplateJson::ParseTemplate(std::string_view json)
{
    const Json document = ParseJson(json);
    Parser parser;
    ParsedTemplate parsed;
    parsed.Root = parser.Node(document, "template", 1);
    // Taken after Node has returned, since the list grows during the walk.
    parsed.References = std::move(parser.References);
    return parsed;
}

ParsedScene TemplateJson::ParseScene(std::string_view json)
{
    const Json document = ParseJson(json);
    if (!document.is_object())
        throw FormatError("scene: a scene must be a JSON object.");
    for (const auto& [key, value] : document.items())
        if (key != "name" && key != "objects")
            throw FormatError("scene: unknown member \"" + key + "\".");
    auto name = document.find("name");
    if (name == document.end() || !name->is_string())
        throw FormatError("scene: \"name\" must be a string.");
    // "objects" may be left out, which gives a scene without roots; when present it must be an
    // array.
    auto objects = document.find("objects");
    if (objects != document.end() && !objects->is_array())
        throw FormatError("scene: \"objects\" must be an array.");
    Parser parser;
    ParsedScene parsed;
    parsed.Scene.Name = name->get<std::string>();
    // Each entry is a root, so its depth starts again at 1. Messages begin with the scene's name,
    // as in "scene Main/Car".
    if (objects != document.end())
        for (const Json& object : *objects)
            parsed.Scene.Roots.push_back(parser.Node(object, "scene " + parsed.Scene.Name, 1));
    parsed.References = std::move(parser.References);
    return parsed;
}
} // namespace Platform
