// Any text given as a template source, and any bytes given as a stored template or scene, are
// refused with a FormatError or parsed, never a crash. What parses must round-trip through the
// binary form: a parsed source encodes and decodes to the same template, with every asset it
// names reported; decoded bytes encode to a form that decodes and encodes to itself. A source
// with a key twice in one of its objects is refused.
// The first input byte picks the form (source template, source scene, stored template,
// stored scene).
#include "JsonDuplicateKeys.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace
{
void Fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

using namespace Platform;

void CollectReferences(const TemplateNode& node, std::vector<std::string>& found)
{
    for (const TemplateComponent& component : node.Components)
        for (const auto& [name, value] : component.Properties)
        {
            std::vector<const PropertyValue*> values{&value};
            if (value.GetKind() == PropertyValue::Kind::List)
                for (const PropertyValue& item : value.AsList())
                    values.push_back(&item);
            for (const PropertyValue* v : values)
                if (v->GetKind() == PropertyValue::Kind::Asset &&
                    std::find(found.begin(), found.end(), v->AsAsset().Path) == found.end())
                    found.push_back(v->AsAsset().Path);
        }
    for (const TemplateNode& child : node.Children)
        CollectReferences(child, found);
}

template <class Parse> bool Refused(Parse parse)
{
    try
    {
        parse();
        return false;
    }
    catch (const FormatError&)
    {
        return true;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0] % 4;
    const ByteView rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (mode)
    {
    case 0:
    {
        ParsedTemplate parsed;
        if (Refused([&] { parsed = TemplateJson::ParseTemplate(text); }))
            return 0;
        if (FuzzSupport::HasDuplicateKeys(text))
            Fail("a template source with a key twice in one object is accepted");
        if (TemplateBinary::DecodeTemplate(TemplateBinary::EncodeTemplate(parsed.Root)) != parsed.Root)
            Fail("a parsed template does not round-trip through the binary form");
        std::vector<std::string> references;
        CollectReferences(parsed.Root, references);
        if (references != parsed.References)
            Fail("the reported references are not the template's");
        return 0;
    }
    case 1:
    {
        ParsedScene parsed;
        if (Refused([&] { parsed = TemplateJson::ParseScene(text); }))
            return 0;
        if (FuzzSupport::HasDuplicateKeys(text))
            Fail("a scene source with a key twice in one object is accepted");
        if (TemplateBinary::DecodeScene(TemplateBinary::EncodeScene(parsed.Scene)) != parsed.Scene)
            Fail("a parsed scene does not round-trip through the binary form");
        return 0;
    }
    case 2:
    {
        TemplateNode root;
        if (Refused([&] { root = TemplateBinary::DecodeTemplate(rest); }))
            return 0;
        // Compared as bytes: stored floats may be NaN, which never equals itself.
        const Bytes encoded = TemplateBinary::EncodeTemplate(root);
        if (TemplateBinary::EncodeTemplate(TemplateBinary::DecodeTemplate(encoded)) != encoded)
            Fail("a decoded template does not round-trip");
        return 0;
    }
    default:
    {
        SceneDescription scene;
        if (Refused([&] { scene = TemplateBinary::DecodeScene(rest); }))
            return 0;
        const Bytes encoded = TemplateBinary::EncodeScene(scene);
        if (TemplateBinary::EncodeScene(TemplateBinary::DecodeScene(encoded)) != encoded)
            Fail("a decoded scene does not round-trip");
        return 0;
    }
    }
}
