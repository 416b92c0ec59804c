/*
 * Checks the two jobs of EditorRuntimeUtils: finding the registered types that derive from a base,
 * and saving a render target as a PNG. Two sample namespaces register small type trees that differ
 * in depth, kind and full name, and the search tests compare what each form of the search returns
 * for them. Results are compared as short names for readability, or as TypeInfo pointers where the
 * exact type and order matter. The PNG tests write into a temporary directory, decode the file
 * apart from the writer, and check that the active render target is left as it was.
 */
#include "appbridge/Utils/EditorRuntimeUtils.h"

#include "Support/TestSupport.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <png.h>

using namespace Platform;
using testing::ElementsAre;

namespace DiscoverySample
{
struct IWeapon
{
    virtual ~IWeapon() = default;
};
struct IRangedWeapon : IWeapon
{
};
// Registered below as a value type, so a search for IWeapon lists it only when classOnly is false.
struct Arrow : IWeapon
{
};
struct Item
{
    virtual ~Item() = default;
};
struct Tool : Item
{
};
struct Hammer : Tool
{
};
// The pure method makes this the one abstract class in the Item tree, the case that a filter on
// abstract types would drop.
struct Gadget : Item
{
    virtual void Use() = 0;
};
struct Sword : Item, IWeapon
{
};
// Reaches Item only through Tool and IWeapon only through IRangedWeapon, so finding it from either
// root takes more than a look at the direct bases.
struct Bow : Tool, IRangedWeapon
{
};

// The lists expected in the tests name the types in the order of these registrations. A new type
// under Item or IWeapon also has to be added to those lists, since ElementsAre accepts neither
// extra nor reordered names.
APPBRIDGE_REGISTER_INTERFACE(IWeapon);
// The second argument is the base class; void stands for having none.
APPBRIDGE_REGISTER_CLASS(Item, void);
APPBRIDGE_REGISTER_CLASS(Tool, Item);
APPBRIDGE_REGISTER_INTERFACE(IRangedWeapon, IWeapon);
APPBRIDGE_REGISTER_CLASS(Hammer, Tool);
// C++ itself sees no difference between this struct and the classes around it; the macro chosen
// here is what makes it a value type to the search.
APPBRIDGE_REGISTER_VALUE_TYPE(Arrow, IWeapon);
APPBRIDGE_REGISTER_CLASS(Gadget, Item);
APPBRIDGE_REGISTER_CLASS(Sword, Item, IWeapon);
// Only direct bases are named. The link to IWeapon comes from the registration of IRangedWeapon.
APPBRIDGE_REGISTER_CLASS(Bow, Tool, IRangedWeapon);
} // namespace DiscoverySample

// Same short names as above, other full names: an interface is matched by its full name.
namespace DecoySample
{
struct IWeapon
{
    virtual ~IWeapon() = default;
};
// Would show up next to Sword and Bow in the searches for DiscoverySample::IWeapon if interfaces
// were compared by short name.
struct Decoy : IWeapon
{
};
// A component of this program, to see the engine's components come before it.
struct ProbeComponent : Platform::Component
{
};

APPBRIDGE_REGISTER_INTERFACE(IWeapon);
APPBRIDGE_REGISTER_CLASS(Decoy, void, IWeapon);
APPBRIDGE_REGISTER_CLASS(ProbeComponent, Platform::Component);
} // namespace DecoySample

namespace
{
template <class T> const TypeInfo* Type()
{
    return TypeRegistry::Of<T>();
}

// Drops the namespaces and keeps the order. The two IWeapon types become the same text here, so a
// test that has to tell them apart must choose the base by its C++ type.
std::vector<std::string> Names(const std::vector<const TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const TypeInfo* type : types)
        names.push_back(type->Name());
    return names;
}
} // namespace

TEST(EditorRuntimeUtilsTest, DerivedClassesAtAnyDepthWithoutTheBaseItself)
{
    using namespace DiscoverySample;
    // Abstract classes count as classes; the order is the assembly's own.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<Item>())),
                ElementsAre("Tool", "Hammer", "Gadget", "Sword", "Bow"));
    // Gadget and Sword derive from Item beside Tool, not through it, so they are absent. Hammer
    // has nothing below it and gives an empty list, not an error.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<Tool>())), ElementsAre("Hammer", "Bow"));
    EXPECT_TRUE(EditorRuntimeUtils::FindDerivedTypes(Type<Hammer>()).empty());
}

TEST(EditorRuntimeUtilsTest, ClassOnlyDecidesWhetherInterfacesAndValueTypesAreIncluded)
{
    using namespace DiscoverySample;
    // Arrow and IRangedWeapon also derive from IWeapon, but classOnly is true here and removes
    // both.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<IWeapon>(), true)),
                ElementsAre("Sword", "Bow"));
    // The interface itself is never listed; the one that extends it and the value type are.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<IWeapon>(), false)),
                ElementsAre("IRangedWeapon", "Arrow", "Sword", "Bow"));
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<IRangedWeapon>(), false)),
                ElementsAre("Bow"));
    // A class base never matches interfaces or value types.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<Item>(), false)),
                ElementsAre("Tool", "Hammer", "Gadget", "Sword", "Bow"));
}

TEST(EditorRuntimeUtilsTest, AllAssembliesAreSearchedInLoadOrder)
{
    // The engine's own components come first (its library loads first), then this program's.
    const auto components = Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(Type<Component>()));
    // A superset check, because the full list also holds ProbeComponent and would change with each
    // component the engine gains.
    EXPECT_THAT(components, testing::IsSupersetOf({"Behaviour", "Transform"}));
    const auto items = EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(Type<DiscoverySample::Item>());
    // Compares pointers, not names: the wider search must give the same types in the same order,
    // without duplicates.
    EXPECT_EQ(items, EditorRuntimeUtils::FindDerivedTypes(Type<DiscoverySample::Item>()));

    // The sample types live outside the engine's assembly, so searching that assembly for them
    // must find nothing, even though the base type itself is valid.
    const Assembly& engine = Type<Component>()->GetAssembly();
    EXPECT_THAT(
        Names(EditorRuntimeUtils::FindDerivedTypesFromAssembly(&engine, Type<DiscoverySample::Item>())),
        testing::IsEmpty());
}

TEST(EditorRuntimeUtilsTest, EveryFormLeavesInterfacesAndValueTypesOutByDefault)
{
    using namespace DiscoverySample;
    const Assembly& own = Type<Item>()->GetAssembly();
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<IWeapon>())), ElementsAre("Sword", "Bow"));
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAssembly(&own, Type<IWeapon>())),
                ElementsAre("Sword", "Bow"));
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(Type<IWeapon>())),
                ElementsAre("Sword", "Bow"));
    // The all-assemblies form passes classOnly on.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(Type<IWeapon>(), false)),
                ElementsAre("IRangedWeapon", "Arrow", "Sword", "Bow"));
    // The decoy implements an interface that is only called IWeapon too.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypes(Type<DecoySample::IWeapon>())),
                ElementsAre("Decoy"));
}

TEST(EditorRuntimeUtilsTest, AllAssembliesFormKeepsTheLoadOrderOfAssemblies)
{
    const auto all = EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(Type<Component>());
    // Rebuilds the expected result from single-assembly searches, joined in the order in which the
    // registry lists the assemblies.
    std::vector<const TypeInfo*> byAssembly;
    for (const Assembly* assembly : TypeRegistry::GetAssemblies())
    {
        const auto found = EditorRuntimeUtils::FindDerivedTypesFromAssembly(assembly, Type<Component>());
        byAssembly.insert(byAssembly.end(), found.begin(), found.end());
    }
    EXPECT_EQ(all, byAssembly);
    const auto engine = std::find(all.begin(), all.end(), Type<Transform>());
    const auto own = std::find(all.begin(), all.end(), Type<DecoySample::ProbeComponent>());
    // Both lookups must succeed before the positions are compared. If ProbeComponent were missing,
    // own would be the end iterator and the less-than check would pass for nothing.
    ASSERT_NE(engine, all.end());
    ASSERT_NE(own, all.end());
    EXPECT_LT(engine, own); // the engine's library loaded before this program
}

TEST(EditorRuntimeUtilsTest, MissingArgumentsAreLoggedThenRaise)
{
    const Assembly& own = Type<DiscoverySample::Item>()->GetAssembly();
    struct Case
    {
        const Assembly* assembly;
        const TypeInfo* baseType;
        std::vector<LogEntry> lines;
    };
    // The last case has both arguments missing and expects two lines, assembly first. Both checks
    // must therefore log before anything is thrown.
    const Case cases[] = {
        {nullptr, Type<DiscoverySample::Item>(), {{LogLevel::Error, "Assembly must be defined"}}},
        {&own, nullptr, {{LogLevel::Error, "Base type must be defined"}}},
        {nullptr,
         nullptr,
         {{LogLevel::Error, "Assembly must be defined"}, {LogLevel::Error, "Base type must be defined"}}},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so that the lines of one case are not counted in the next.
        ScopedLogCapture log;
        EXPECT_THROW(EditorRuntimeUtils::FindDerivedTypesFromAssembly(c.assembly, c.baseType),
                     NullArgumentError);
        EXPECT_EQ(log->Entries(), c.lines);
    }

    // The form without an assembly raises the same error type but logs nothing, unlike the form
    // tested above.
    ScopedLogCapture log;
    EXPECT_THROW(EditorRuntimeUtils::FindDerivedTypes(nullptr), NullArgumentError);
    EXPECT_EQ(log->Count(), 0u);
}

namespace
{
struct DecodedPng
{
    // The zeros stay in place when the file is too short or cannot be decoded, so a failed read
    // shows up as wrong sizes or missing pixels in the caller's checks.
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    std::vector<std::uint8_t> rgb;
};

// Read with libpng's simplified reader, independent of the writer under test.
DecodedPng ReadPng(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    DecodedPng decoded;
    // IHDR follows the 8-byte signature and the chunk's length and type.
    if (bytes.size() < 26)
        return decoded;
    // Taken from the raw header because the reader below converts to the format asked for and
    // would hide an alpha channel or another depth. The offsets are 8 for the signature, 8 for
    // length and type, and 8 for width and height, which gives 24 and 25.
    decoded.bitDepth = bytes[24];
    decoded.colorType = bytes[25];

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return decoded;
    decoded.width = image.width;
    decoded.height = image.height;
    // Has to be set before PNG_IMAGE_SIZE is used, since the size depends on the format: 4 by 2
    // pixels at 3 bytes each make 24 bytes.
    image.format = PNG_FORMAT_RGB;
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows from the top down, the layout in which the
    // expected bytes are built.
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr))
        decoded.rgb.clear();
    return decoded;
}
} // namespace

TEST(EditorRuntimeUtilsTest, RenderTargetIsSavedAsAnRgbPngOfItsSize)
{
    TestSupport::TempDir dir;
    RenderTexture rt(4, 2);
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 4; ++x)
        {
            // The channels follow different formulas, so swapped channels or flipped rows would
            // show. The pixel at x 3, y 1 is 180, 200, 14 with alpha 150. Alpha varies too, but
            // must neither be stored nor change the colours.
            const Color32 color{static_cast<std::uint8_t>(x * 60), static_cast<std::uint8_t>(y * 200),
                                static_cast<std::uint8_t>(10 + x + y), static_cast<std::uint8_t>(x * 50)};
            rt.SetPixel(x, y, color);
            expected.insert(expected.end(), {color.r, color.g, color.b});
        }
    }
    // A different target is made active first, so the check after the save can tell a restored
    // target from one left at rt or cleared.
    RenderTexture other(1, 1);
    RenderTexture::SetActive(&other);
    const auto path = dir.Path() / "shot.png";

    EditorRuntimeUtils::SaveRenderTextureToPng(path.string(), &rt);

    const DecodedPng png = ReadPng(path);
    EXPECT_EQ(png.width, 4u);
    EXPECT_EQ(png.height, 2u);
    EXPECT_EQ(png.bitDepth, 8);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB); // no alpha channel
    EXPECT_EQ(png.rgb, expected);
    EXPECT_EQ(RenderTexture::Active(), &other);

    // Replacing an existing file.
    rt.Fill(Color32{1, 2, 3, 4});
    EditorRuntimeUtils::SaveRenderTextureToPng(path.string(), &rt);
    std::vector<std::uint8_t> filled;
    for (int i = 0; i < 8; ++i)
        filled.insert(filled.end(), {1, 2, 3});
    EXPECT_EQ(ReadPng(path).rgb, filled);
    // The active target is a raw pointer to a local object, so it is cleared before that object
    // goes away.
    RenderTexture::SetActive(nullptr);
}

TEST(EditorRuntimeUtilsTest, FailedSaveRaisesAndRestoresTheActiveTarget)
{
    TestSupport::TempDir dir;
    RenderTexture rt(2, 2);
    RenderTexture::SetActive(nullptr);
    // The parent directory does not exist, and the save is expected to fail instead of creating
    // it.
    const auto path = dir.Path() / "missing" / "shot.png";
    EXPECT_THROW(EditorRuntimeUtils::SaveRenderTextureToPng(path.string(), &rt), IoError);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(RenderTexture::Active(), nullptr);
    EXPECT_THROW(EditorRuntimeUtils::SaveRenderTextureToPng((dir.Path() / "x.png").string(), nullptr),
                 NullArgumentError);
}
