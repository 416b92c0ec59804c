/*
 * Checks the path of an object template from JSON source through the parsed node tree and the
 * binary form to live objects in the scene. The parser tests look at the tree, the collected asset
 * references and the error texts. The binary tests encode a tree, change single bytes at known
 * offsets and expect the decoder to refuse them. The last tests instantiate templates and use the
 * moments recorded by Spinner to see which components were woken, in which order and with what
 * values.
 */
#include "Support/EngineFixture.h"
#include "TestComponents.h"
#include "appbridge/Platform/AssetBundle/LittleEndian.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Assets/TemplateJson.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Errors.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace
{
// Several tests depend on details here: star.png is named twice but must be reported once, Hidden
// is inactive and so keeps itself and Deep asleep, and the properties are not in alphabetical
// order. The rotation is a quarter turn about z.
constexpr const char* kWindowJson = R"({
  "name": "Window",
  "position": [1, 2, 3],
  "rotation": [0, 0, 0.7071068, 0.7071068],
  "scale": [2, 2, 2],
  "components": [
    {"type": "AssetTests::Spinner",
     "properties": {"speed": 4, "icon": {"asset": "UI/Icons/star.png"}, "tint": [1, 0.5, 0.25, 1]}}
  ],
  "children": [
    {"name": "Title", "position": [0, 10, 0],
     "components": [{"type": "AssetTests::Spinner", "properties": {"speed": 1}}]},
    {"name": "Hidden", "active": false,
     "components": [{"type": "AssetTests::Spinner", "properties": {"icon": {"asset": "UI/Icons/star.png"}}}],
     "children": [{"name": "Deep", "components": [{"type": "AssetTests::Marker"}]}]},
    {"name": "Footer", "components": [
      {"type": "AssetTests::Spinner", "properties": {"icon": {"asset": "UI/back.png"}}}]}
  ]
})";

class TemplateTest : public TestSupport::EngineFixture
{
protected:
    // Empties the static list, so that each test sees just the moments of its own objects.
    TemplateTest() { AssetTests::Moments().clear(); }
};
} // namespace

TEST_F(TemplateTest, JsonSourceParsesIntoTheHierarchyAndReportsEveryReferenceOnce)
{
    const ParsedTemplate parsed = TemplateJson::ParseTemplate(kWindowJson);
    const TemplateNode& root = parsed.Root;
    EXPECT_EQ(root.Name, "Window");
    EXPECT_EQ(root.LocalPosition, (Vector3{1, 2, 3}));
    EXPECT_EQ(root.LocalScale, (Vector3{2, 2, 2}));
    ASSERT_EQ(root.Children.size(), 3u);
    EXPECT_EQ(root.Children[1].Name, "Hidden");
    EXPECT_FALSE(root.Children[1].Active);
    EXPECT_EQ(root.Children[1].Children[0].Components[0].TypeName, "AssetTests::Marker");
    const auto& properties = root.Components[0].Properties;
    ASSERT_EQ(properties.size(), 3u);
    // Index 1 is the icon because properties keep their source order: speed, icon, tint. Sorted by
    // name, speed would stand here.
    EXPECT_EQ(properties[1].second, PropertyValue(AssetReference{"UI/Icons/star.png"}));
    EXPECT_EQ(properties[2].second.AsList().size(), 4u);
    // star.png is mentioned by Window and again by Hidden; its place in the list comes from the
    // first mention.
    EXPECT_EQ(parsed.References, (std::vector<std::string>{"UI/Icons/star.png", "UI/back.png"}));
}

TEST_F(TemplateTest, ManyReferencesAreReportedOnceEachInOrderOfFirstMention)
{
    // 20,000 distinct paths, each named twice, in lists spread over the components of objects.
    constexpr int kPaths = 20'000;
    std::string json = R"({"name": "root", "children": [)";
    std::vector<std::string> expected;
    // Each pass writes one child object whose list holds 100 pairs of references, which makes 200
    // objects.
    for (int i = 0; i < kPaths; i += 100)
    {
        json += std::string(i ? "," : "") +
                R"({"name": "n", "components": [{"type": "T", "properties": {"list": [)";
        for (int k = i; k < i + 100; ++k)
        {
            expected.push_back("a/" + std::to_string(k) + ".png");
            // The first path of a pair is new. The second has an index from 0 to k, so it was
            // mentioned before and must not change the expected list. For k = 2 it is 15838 % 3 =
            // 1, and for k = 19999 it is 12081.
            json += std::string(k > i ? "," : "") + R"({"asset": "a/)" + std::to_string(k) + R"(.png"},)" +
                    R"({"asset": "a/)" + std::to_string((k * 7919) % (k + 1)) + R"(.png"})";
        }
        json += "]}}]}";
    }
    json += "]}";
    EXPECT_EQ(TemplateJson::ParseTemplate(json).References, expected);
}

TEST_F(TemplateTest, JsonSourceErrorsSayWhatIsWrong)
{
    // A source that must be refused, and a piece of text that the error message must contain.
    struct Case
    {
        const char* Json;
        const char* Says;
    };
    // The root and 70 nested children make 71 levels, above the limit of 64. All brackets are
    // closed again, so the depth is the only thing wrong with the text. The string must outlive
    // the table below, which keeps just a pointer to its characters.
    std::string deep = R"({"name":"n")";
    for (int i = 0; i < 70; ++i)
        deep += R"(,"children":[{"name":"n")";
    for (int i = 0; i < 70; ++i)
        deep += "}]";
    deep += "}";
    const Case cases[] = {
        {"{", "not JSON"},
        {R"({"active": true})", "\"name\""},
        {R"({"name": "a", "colour": 1})", "unknown member \"colour\""},
        {R"({"name": "a", "position": [1, 2]})", "\"position\" must be an array of 3"},
        {R"({"name": "a", "scale": [1, 2, 1e300]})", "range of a float"},
        {R"({"name": "a", "components": [{"properties": {}}]})", "\"type\""},
        {R"({"name": "a", "components": [{"type": "T", "properties": {"p": null}}]})", "null"},
        {R"({"name": "a", "components": [{"type": "T", "properties": {"p": [[1]]}}]})",
         "list cannot hold a list"},
        {R"({"name": "a", "components": [{"type": "T", "properties": {"p": {"path": "x"}}}]})", "{\"asset\""},
        {deep.c_str(), "64 objects deep"},
        // A key given twice would otherwise keep its last value and drop the first unseen.
        {R"({"name": "a", "name": "b"})", "the key \"name\" is given twice in the top-level object"},
        {R"({"name": "a", "components": [{"type": "T", "properties": {"p": 1, "q": 2, "p": 3}}]})",
         "the key \"p\" is given twice in the object at /components/0/properties"},
        {R"({"name": "a", "children": [{"name": "b"}, {"name": "c", "active": true, "active": false}]})",
         "the key \"active\" is given twice in the object at /children/1"},
        {R"({"name": "a", "components": [{"type": "T", "type": "U"}]})",
         "the key \"type\" is given twice in the object at /components/0"},
        {R"({"name": "a", "components": [{"type": "T", "properties": {"a/b~": {"asset": "x", "asset": "y"}}}]})",
         "the key \"asset\" is given twice in the object at /components/0/properties/a~1b~0"},
    };
    // A source that is accepted is reported without ending the loop, so the remaining cases still
    // run. An exception of another type is not caught here and fails the test.
    for (const Case& c : cases)
    {
        try
        {
            TemplateJson::ParseTemplate(c.Json);
            ADD_FAILURE() << "accepted " << c.Json;
        }
        catch (const FormatError& error)
        {
            EXPECT_NE(std::string(error.what()).find(c.Says), std::string::npos) << error.what();
        }
    }
}

TEST_F(TemplateTest, JsonSceneSourceRefusesAKeyGivenTwice)
{
    // One duplicate sits in the scene object itself, the other in an object of its list.
    for (const char* json : {R"({"name": "s", "objects": [], "name": "t"})",
                             R"({"name": "s", "objects": [{"name": "a"}, {"name": "b", "name": "c"}]})"})
    {
        try
        {
            TemplateJson::ParseScene(json);
            ADD_FAILURE() << "accepted " << json;
        }
        catch (const FormatError& error)
        {
            EXPECT_NE(std::string(error.what()).find("the key \"name\" is given twice"), std::string::npos)
                << error.what();
        }
    }
    // The same key in different objects is no duplicate.
    EXPECT_EQ(TemplateJson::ParseScene(R"({"name": "s", "objects": [{"name": "a"}, {"name": "a"}]})")
                  .Scene.Roots.size(),
              2u);
}

TEST_F(TemplateTest, BinaryFormRoundTripsTemplatesAndScenes)
{
    const TemplateNode root = TemplateJson::ParseTemplate(kWindowJson).Root;
    EXPECT_EQ(TemplateBinary::DecodeTemplate(TemplateBinary::EncodeTemplate(root)), root);

    // Two roots, one with a deep hierarchy and one without children, show that the decoder assigns
    // each object to the right parent.
    SceneDescription scene{"Battle", {root, root.Children[0]}};
    EXPECT_EQ(TemplateBinary::DecodeScene(TemplateBinary::EncodeScene(scene)), scene);
    SceneDescription empty{"Empty", {}};
    EXPECT_EQ(TemplateBinary::DecodeScene(TemplateBinary::EncodeScene(empty)), empty);

    // A template has one root; a scene's bytes with two roots are not a template.
    Bytes twoRoots = TemplateBinary::EncodeScene(scene);
    // The name is stored as a 4-byte length and the six letters of "Battle". Without these ten
    // bytes the rest starts with the object count, as a template does, so that the second root is
    // what remains to be refused.
    twoRoots.erase(twoRoots.begin(), twoRoots.begin() + 4 + 6); // drop the scene name
    EXPECT_THROW(TemplateBinary::DecodeTemplate(twoRoots), FormatError);
    Bytes bytes = TemplateBinary::EncodeTemplate(root);
    // Cut to nothing, inside the 4-byte object count, in the middle, and just before the last
    // byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, bytes.size() / 2, bytes.size() - 1})
        EXPECT_THROW(TemplateBinary::DecodeTemplate(ByteView(bytes.data(), cut)), FormatError) << cut;
    // Data left over after the last object is an error too, even a single zero byte.
    bytes.push_back(0);
    EXPECT_THROW(TemplateBinary::DecodeTemplate(bytes), FormatError);
    // An object naming itself as its parent.
    Bytes selfParent = TemplateBinary::EncodeTemplate(root);
    // Bytes 4 to 7 hold the parent index of the first object, right after the object count. Zero
    // is the index of that object itself.
    selfParent[4] = 0;
    selfParent[5] = selfParent[6] = selfParent[7] = 0;
    EXPECT_THROW(TemplateBinary::DecodeTemplate(selfParent), FormatError);
}

namespace
{
// One root "r" with one component "T" whose property "p" is a list of two booleans. Its bytes:
constexpr std::size_t kObjectCountAt = 0;     // then parent, name "r", active flag
// 4 bytes of object count, 4 of parent index, 4 of name length and 1 for "r" make 13.
constexpr std::size_t kActiveAt = 13;         // then ten floats
// 13 + 1 for the flag + 10 * 4 for position, rotation and scale = 54.
constexpr std::size_t kComponentCountAt = 54; // then the type name "T"
// 54 + 4 for the count + 4 for the name length + 1 for "T" = 63.
constexpr std::size_t kPropertyCountAt = 63;  // then the name "p" and the kind (a list)
// 63 + 4 for the count + 4 for the name length + 1 for "p" + 1 for the kind = 73.
constexpr std::size_t kListCountAt = 73;      // then two items: kind and value
// 73 + 4 for the count + 2 for the first item + 1 for the kind of the second = 80, the value of
// the second boolean and the last byte of the data.
constexpr std::size_t kLastFlagAt = 80;

// Must stay in step with the offsets above: a longer name or another component, property or list
// item moves them.
TemplateNode ListTemplate()
{
    TemplateNode root;
    root.Name = "r";
    root.Components.push_back({"T", {{"p", PropertyValue(std::vector<PropertyValue>{true, false})}}});
    return root;
}

// A chain of `depth` objects, each the only child of the one before.
TemplateNode Chain(int depth)
{
    // Names count down from the root: Chain(3) gives n3, n2, n1. A depth below 1 still gives one
    // object.
    TemplateNode node;
    node.Name = "n" + std::to_string(depth);
    if (depth > 1)
        node.Children.push_back(Chain(depth - 1));
    return node;
}

// Returns the decoder's message, or "accepted" when it throws nothing, so a comparison with the
// expected message fails readably in that case. Other exception types pass through to the test.
std::string DecodeError(const Bytes& bytes)
{
    try
    {
        TemplateBinary::DecodeTemplate(bytes);
    }
    catch (const FormatError& error)
    {
        return error.what();
    }
    return "accepted";
}
} // namespace

// A count is checked against the bytes left (at the least each item takes) before anything is
// reserved for it: one item more than could fit is refused as such.
TEST_F(TemplateTest, BinaryFormRefusesACountTheBytesLeftCannotHold)
{
    const Bytes bytes = TemplateBinary::EncodeTemplate(ListTemplate());
    // Stops the test if the encoded size no longer matches the offsets, since the writes below
    // would then damage other fields than the ones meant.
    ASSERT_EQ(bytes.size(), kLastFlagAt + 1);
    ASSERT_EQ(TemplateBinary::DecodeTemplate(bytes), ListTemplate());
    struct Case
    {
        const char* Count;
        std::size_t At;
        std::size_t MinItemSize;
    };
    // The least sizes are those of items with empty names and no contents. An object takes parent
    // 4, name length 4, flag 1, floats 40 and component count 4, together 53. A component takes
    // two 4-byte fields, a property a name length and a kind, a list item a kind and one byte of
    // value.
    for (const Case c : {Case{"objects", kObjectCountAt, 53}, Case{"components", kComponentCountAt, 8},
                         Case{"properties", kPropertyCountAt, 5}, Case{"list items", kListCountAt, 2}})
    {
        Bytes damaged = bytes;
        // The bytes that follow the 4-byte count. For objects 81 - 0 - 4 = 77 are left, so 77 / 53
        // + 1 = 2 is the first count that cannot fit. Components give 23 / 8 + 1 = 3, properties
        // 14 / 5 + 1 = 3 and list items 4 / 2 + 1 = 3.
        const std::size_t left = bytes.size() - c.At - 4;
        LittleEndian::Write<std::uint32_t>(damaged.data() + c.At,
                                           static_cast<std::uint32_t>(left / c.MinItemSize + 1));
        EXPECT_EQ(DecodeError(damaged), "A template count is larger than the data.") << c.Count;
    }
}

TEST_F(TemplateTest, BinaryFormNestsUpToTheDepthLimitAndNoFurther)
{
    const TemplateNode deepest = Chain(kMaxTemplateDepth);
    EXPECT_EQ(TemplateBinary::DecodeTemplate(TemplateBinary::EncodeTemplate(deepest)), deepest);
    // The encoder runs before DecodeError is entered, so it must accept the extra level; the limit
    // tested here is the decoder's.
    EXPECT_EQ(DecodeError(TemplateBinary::EncodeTemplate(Chain(kMaxTemplateDepth + 1))),
              "A template nests deeper than 64 objects.");
    // The same for a scene's objects.
    const SceneDescription scene{"s", {Chain(kMaxTemplateDepth + 1)}};
    EXPECT_THROW(TemplateBinary::DecodeScene(TemplateBinary::EncodeScene(scene)), FormatError);
}

TEST_F(TemplateTest, BinaryFormTakesOnlyZeroOrOneForAFlag)
{
    const Bytes bytes = TemplateBinary::EncodeTemplate(ListTemplate());
    // The active flag of an object and a boolean inside a property list must follow the same rule.
    for (const std::size_t at : {kActiveAt, kLastFlagAt})
    {
        Bytes flag = bytes;
        // A value of 1 must pass at this offset, which shows that the refusals below come from the
        // value and not from the place.
        flag[at] = 1;
        EXPECT_NO_THROW(TemplateBinary::DecodeTemplate(flag)) << at;
        for (const std::uint8_t value : {2, 0xFF})
        {
            flag[at] = value;
            // The value is converted to int because a stream would print a std::uint8_t as a
            // character.
            EXPECT_EQ(DecodeError(flag), "A template flag is neither 0 nor 1.") << at << " " << int{value};
        }
    }
}

TEST_F(TemplateTest, InstantiatesUnderTheParentWithLocalValuesAndComponentsByTypeName)
{
    auto templ = std::make_shared<ObjectTemplate>(TemplateJson::ParseTemplate(kWindowJson).Root);
    auto parent = SceneObject::Create("Canvas");
    // A parent away from the origin makes local and world positions differ, so the check of (1, 2,
    // 3) below would notice a mix-up.
    parent->GetTransform().SetLocalPosition({100, 0, 0});

    auto window = templ->Instantiate(&parent->GetTransform());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Name(), "Window");
    EXPECT_EQ(window->GetTransform().Parent(), &parent->GetTransform());
    EXPECT_EQ(window->GetTransform().LocalPosition(), (Vector3{1, 2, 3}))
        << "the template's own local values";
    EXPECT_EQ(window->GetTransform().LocalScale(), (Vector3{2, 2, 2}));
    EXPECT_FLOAT_EQ(window->GetTransform().LocalRotation().z, 0.7071068f);
    ASSERT_EQ(window->GetTransform().ChildCount(), 3u);
    EXPECT_EQ(window->GetTransform().GetChild(0).Owner()->Name(), "Title");
    EXPECT_EQ(window->GetTransform().GetChild(0).LocalPosition(), (Vector3{0, 10, 0}));
    EXPECT_FALSE(window->GetTransform().GetChild(1).Owner()->ActiveSelf());
    // Objects below an inactive one are built as well, with their components; they are just not
    // woken.
    EXPECT_TRUE(window->GetTransform().Find("Hidden/Deep")->Owner()->GetComponent<AssetTests::Marker>());

    auto spinner = window->GetComponent<AssetTests::Spinner>();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->Speed, 4);
    EXPECT_EQ(spinner->Icon, "UI/Icons/star.png");
    // SetProperty appends to Tint, so exactly four entries also show that the list was handed over
    // once.
    EXPECT_EQ(spinner->Tint, (std::vector<double>{1, 0.5, 0.25, 1}));
    EXPECT_EQ(spinner->ChildCountAtAwake, 3u) << "woken once the whole hierarchy exists";
    EXPECT_TRUE(spinner->ParentSetAtAwake);

    // Woken at once (the inactive branch not), started with the next frame.
    EXPECT_EQ(AssetTests::Moments(), (std::vector<std::string>{"Window.Awake speed=4", "Title.Awake speed=1",
                                                               "Footer.Awake speed=0"}));
    // Cleared so that the next check sees only what the frame adds.
    AssetTests::Moments().clear();
    Frame();
    EXPECT_EQ(AssetTests::Moments(),
              (std::vector<std::string>{"Window.Start", "Title.Start", "Footer.Start"}));

    // A second instance is a separate hierarchy of its own.
    auto second = templ->Instantiate(nullptr);
    EXPECT_EQ(second->GetTransform().Parent(), nullptr);
    EXPECT_NE(second->GetComponent<AssetTests::Spinner>(), spinner);
}

TEST_F(TemplateTest, AFailedInstantiationLeavesNothingBehind)
{
    // Compared again at the end, after three failures, so objects left over by any one of them
    // would show.
    const std::size_t before = Scene::Main().ObjectCount();
    // The unknown type sits in the child, so its failure must also take away the parent A.
    TemplateNode child{.Name = "B"};
    child.Components = {{"No::Such", {}}};
    TemplateNode unknownType{.Name = "A"};
    unknownType.Children = {child};
    EXPECT_THROW(ObjectTemplate(unknownType).Instantiate(nullptr), ArgumentError);
    // Here the type exists, and it is Spinner::SetProperty that throws the ArgumentError for a
    // name it does not know.
    TemplateNode unknownProperty{.Name = "A",
                                 .Components = {{"AssetTests::Spinner", {{"colour", PropertyValue(true)}}}}};
    EXPECT_THROW(ObjectTemplate(unknownProperty).Instantiate(nullptr), ArgumentError);
    // Marker does not implement IComponentProperties, so giving it any value is a different error
    // from a wrong name.
    TemplateNode noProperties{.Name = "A",
                              .Components = {{"AssetTests::Marker", {{"x", PropertyValue(1.0)}}}}};
    EXPECT_THROW(ObjectTemplate(noProperties).Instantiate(nullptr), InvalidOperationError);
    EXPECT_EQ(Scene::Main().ObjectCount(), before);
    EXPECT_TRUE(AssetTests::Moments().empty()) << "nothing was woken";
}
