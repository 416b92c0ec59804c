#include "TemplateSource.h"

#include "appbridge/Platform/Json.h"

#include <variant>

namespace Inspect
{
namespace
{
using Json = nlohmann::ordered_json;

// Picks the JSON form by the type the variant holds: a reference to "a.png" becomes {"asset":
// "a.png"}, which keeps it distinct from the plain string "a.png". Lists recurse, so they may
// nest, and other types convert directly.
Json ValueJson(const Platform::PropertyValue& value)
{
    return std::visit(
        [](const auto& v) -> Json
        {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Platform::AssetReference>)
                return Json{{"asset", v.Path}};
            else if constexpr (std::is_same_v<T, std::vector<Platform::PropertyValue>>)
            {
                // Starting from an explicit array makes an empty list print as [] and not as null.
                Json items = Json::array();
                for (const auto& item : v)
                    items.push_back(ValueJson(item));
                return items;
            }
            else
                return Json(v);
        },
        value.Value());
}

Json NodeJson(const Platform::TemplateNode& node)
{
    Json out;
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of keys in the text.
    out["name"] = node.Name;
    out["active"] = node.Active;
    const auto& p = node.LocalPosition;
    const auto& r = node.LocalRotation;
    const auto& s = node.LocalScale;
    out["position"] = {p.x, p.y, p.z};
    out["rotation"] = {r.x, r.y, r.z, r.w};
    out["scale"] = {s.x, s.y, s.z};
    Json components = Json::array();
    for (const auto& component : node.Components)
    {
        // Likewise, a component without properties gives {} and not null.
        Json properties = Json::object();
        for (const auto& [name, value] : component.Properties)
            properties[name] = ValueJson(value);
        components.push_back({{"type", component.TypeName}, {"properties", std::move(properties)}});
    }
    out["components"] = std::move(components);
    Json children = Json::array();
    for (const auto& child : node.Children)
        children.push_back(NodeJson(child));
    out["children"] = std::move(children);
    return out;
}
} // namespace

std::string TemplateSourceText(const Platform::TemplateNode& root)
{
    return NodeJson(root).dump(2) + "\n";
}

std::string SceneSourceText(const Platform::SceneDescription& scene)
{
    Json out;
    out["name"] = scene.Name;
    Json objects = Json::array();
    for (const auto& root : scene.Roots)
        objects.push_back(NodeJson(root));
    out["objects"] = std::move(objects);
    return out.dump(2) + "\n";
}
} // namespace Inspect
