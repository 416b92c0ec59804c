#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"

#include <algorithm>
#include <gmock/gmock.h>

using namespace Platform;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace ReflectionSample
{
struct IShape
{
    virtual ~IShape() = default;
    virtual double Area() const = 0;
};
// Has no pure virtual function, so being an interface comes from how it is registered, not from
// its shape in C++.
struct INamed
{
    virtual ~INamed() = default;
};
struct INamedShape : IShape, INamed
{
};
// Leaves Area pure, which makes it the sample for an abstract class as opposed to an interface.
struct ShapeBase : IShape
{
};
struct Circle : ShapeBase
{
    double Area() const override { return 3.14; }
};
// Gets IShape through Circle and ShapeBase and adds INamed itself, so its interface list has to
// combine inherited and direct ones.
struct LabelledCircle : Circle, INamed
{
};
struct Square : INamedShape
{
    double Area() const override { return 1; }
};
struct Size
{
    int Width = 0, Height = 0;
};
// A value type that implements an interface; it overrides Area, so it is not abstract.
struct Marker : IShape
{
    double Area() const override { return 0; }
};

class Spinner : public Behaviour
{
};
class Label : public Component
{
};
// A component that cannot be instantiated because Use is pure; Engine2 is its concrete
// counterpart.
class AbstractPart : public Component
{
public:
    virtual void Use() = 0;
};
class Engine2 : public AbstractPart
{
public:
    void Use() override {}
};

// For an interface, the names after the first are the interfaces it extends. For a class, the
// second argument is the base class, or void for none, and interfaces follow. A new type added
// here must also be added to the expected assembly listing below, at the same place.
APPBRIDGE_REGISTER_INTERFACE(IShape);
APPBRIDGE_REGISTER_INTERFACE(INamed);
APPBRIDGE_REGISTER_INTERFACE(INamedShape, IShape, INamed);
APPBRIDGE_REGISTER_CLASS(ShapeBase, void, IShape);
APPBRIDGE_REGISTER_CLASS(Circle, ShapeBase);
APPBRIDGE_REGISTER_CLASS(LabelledCircle, Circle, INamed);
APPBRIDGE_REGISTER_CLASS(Square, void, INamedShape);
APPBRIDGE_REGISTER_VALUE_TYPE(Size);
APPBRIDGE_REGISTER_VALUE_TYPE(Marker, IShape);
APPBRIDGE_REGISTER_CLASS(Spinner, Behaviour);
APPBRIDGE_REGISTER_CLASS(Label, Component);
APPBRIDGE_REGISTER_CLASS(AbstractPart, Component);
APPBRIDGE_REGISTER_CLASS(Engine2, AbstractPart);
// A second registration of the same type keeps the first descriptor.
APPBRIDGE_REGISTER_CLASS(Circle, void);
} // namespace ReflectionSample

namespace
{
// Throws with the type's name when it is not registered, so a forgotten registration gives a clear
// failure instead of a null dereference.
const TypeInfo& Info(const std::type_info& type)
{
    const TypeInfo* info = TypeRegistry::Find(type);
    if (!info)
        throw std::logic_error(std::string("not registered: ") + type.name());
    return *info;
}

// Reduces descriptors to their unqualified names in the given order, so matchers can check either
// order or mere membership.
std::vector<std::string> Names(const std::vector<const TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const TypeInfo* type : types)
        names.push_back(type->Name());
    return names;
}
} // namespace

TEST(TypeRegistryTest, KindsFollowTheRegistrationAndAbstractness)
{
    using namespace ReflectionSample;
    struct Case
    {
        // Holding a reference is fine here because typeid objects live until the program ends.
        const std::type_info& Type;
        TypeKind Kind;
        bool IsClass;
        bool IsAbstract;
    };
    // An interface counts as abstract but not as a class, while an abstract class counts as both.
    const Case cases[] = {
        {typeid(IShape), TypeKind::Interface, false, true},
        {typeid(ShapeBase), TypeKind::AbstractClass, true, true},
        {typeid(Circle), TypeKind::Class, true, false},
        {typeid(Size), TypeKind::ValueType, false, false},
        {typeid(Marker), TypeKind::ValueType, false, false},
    };
    for (const Case& c : cases)
    {
        const TypeInfo& info = Info(c.Type);
        SCOPED_TRACE(info.FullName());
        EXPECT_EQ(info.Kind(), c.Kind);
        EXPECT_EQ(info.IsClass(), c.IsClass);
        EXPECT_EQ(info.IsAbstract(), c.IsAbstract);
        EXPECT_EQ(info.IsInterface(), c.Kind == TypeKind::Interface);
        EXPECT_EQ(info.IsValueType(), c.Kind == TypeKind::ValueType);
    }
}

TEST(TypeRegistryTest, NamesAreQualifiedAndFindable)
{
    const TypeInfo& circle = Info(typeid(ReflectionSample::Circle));
    EXPECT_EQ(circle.FullName(), "ReflectionSample::Circle");
    EXPECT_EQ(circle.Name(), "Circle");
    // Lookup by name, by type_info and by template argument must all lead to the same descriptor
    // object, not to equal copies.
    EXPECT_EQ(TypeRegistry::FindType("ReflectionSample::Circle"), &circle);
    EXPECT_EQ(TypeRegistry::Of<ReflectionSample::Circle>(), &circle);
    EXPECT_EQ(TypeRegistry::FindType("ReflectionSample::Nothing"), nullptr);
    EXPECT_EQ(TypeRegistry::Of<std::string>(), nullptr);
}

TEST(TypeRegistryTest, BaseClassesAndTheFirstRegistrationWin)
{
    using namespace ReflectionSample;
    const TypeInfo& labelled = Info(typeid(LabelledCircle));
    const TypeInfo& circle = Info(typeid(Circle));
    const TypeInfo& base = Info(typeid(ShapeBase));
    EXPECT_EQ(labelled.BaseType(), &circle);
    EXPECT_EQ(circle.BaseType(), &base); // not void, as the second registration said
    EXPECT_EQ(base.BaseType(), nullptr);
    // The relation follows the whole chain, LabelledCircle to Circle to ShapeBase, and is strict:
    // a type is not a subclass of itself.
    EXPECT_TRUE(labelled.IsSubclassOf(base));
    EXPECT_TRUE(labelled.IsSubclassOf(circle));
    EXPECT_FALSE(circle.IsSubclassOf(circle));
    EXPECT_FALSE(base.IsSubclassOf(circle));
    EXPECT_FALSE(circle.IsSubclassOf(Info(typeid(IShape)))); // interfaces are not base classes
}

TEST(TypeRegistryTest, InterfacesIncludeInheritedAndExtendedOnesOnce)
{
    using namespace ReflectionSample;
    EXPECT_THAT(Names(Info(typeid(LabelledCircle)).GetInterfaces()),
                UnorderedElementsAre("INamed", "IShape"));
    // Square names only INamedShape; IShape and INamed come from what that interface extends. The
    // matcher also fails if a name appears twice.
    EXPECT_THAT(Names(Info(typeid(Square)).GetInterfaces()),
                UnorderedElementsAre("INamedShape", "IShape", "INamed"));
    EXPECT_THAT(Names(Info(typeid(INamedShape)).GetInterfaces()), UnorderedElementsAre("IShape", "INamed"));
    EXPECT_TRUE(Info(typeid(IShape)).GetInterfaces().empty());
    EXPECT_TRUE(Info(typeid(Size)).GetInterfaces().empty());
}

TEST(TypeRegistryTest, EachModuleIsAnAssemblyListingItsTypesInRegistrationOrder)
{
    const TypeInfo& shape = Info(typeid(ReflectionSample::IShape));
    const Assembly& tests = shape.GetAssembly();
    EXPECT_EQ(tests.Name(), "test_Platform_Reflection");
    EXPECT_EQ(TypeRegistry::FindAssembly("test_Platform_Reflection"), &tests);
    EXPECT_EQ(TypeRegistry::AssemblyOf(&shape), nullptr); // heap: no module
    static int anchor = 0;
    // A static variable has its address inside the loaded test module, so the lookup by address
    // finds this assembly.
    EXPECT_EQ(TypeRegistry::AssemblyOf(&anchor), &tests);
    // Circle appears once, at the place of its first registration, although it is registered again
    // at the end.
    EXPECT_THAT(Names(tests.GetTypes()),
                ElementsAre("IShape", "INamed", "INamedShape", "ShapeBase", "Circle", "LabelledCircle",
                            "Square", "Size", "Marker", "Spinner", "Label", "AbstractPart", "Engine2"));
    EXPECT_EQ(tests.GetType("ReflectionSample::Square"), TypeRegistry::Of<ReflectionSample::Square>());

    // The engine's own types live in the engine host library, loaded before the tests.
    const TypeInfo& behaviour = Info(typeid(Behaviour));
    EXPECT_EQ(behaviour.GetAssembly().Name(), "appbridge_platform");
    EXPECT_EQ(behaviour.BaseType(), TypeRegistry::Of<Component>());
    EXPECT_EQ(behaviour.BaseType()->BaseType(), TypeRegistry::Of<Object>());
    const auto assemblies = TypeRegistry::GetAssemblies();
    // Assemblies are found by address, so the descriptors' references must point at the very
    // objects in this list.
    const auto engine = std::find(assemblies.begin(), assemblies.end(), &behaviour.GetAssembly());
    const auto own = std::find(assemblies.begin(), assemblies.end(), &tests);
    // Both must be present before their positions are compared: a missing one would equal end()
    // and make the order check meaningless.
    ASSERT_NE(engine, assemblies.end());
    ASSERT_NE(own, assemblies.end());
    EXPECT_LT(engine, own);
}

TEST(TypeRegistryTest, ComponentTypesAreCreatedByNameAndTestInstances)
{
    using namespace ReflectionSample;
    auto created = TypeRegistry::CreateComponent("ReflectionSample::Spinner");
    ASSERT_NE(created, nullptr);
    // The component comes back as a base pointer; the cast proves that the object really is a
    // Spinner.
    EXPECT_NE(std::dynamic_pointer_cast<Spinner>(created), nullptr);
    EXPECT_EQ(created->GetSceneObject(), nullptr); // not attached yet

    const TypeInfo& behaviour = Info(typeid(Behaviour));
    const TypeInfo& label = Info(typeid(Label));
    EXPECT_TRUE(behaviour.IsComponentType());
    // An instance also counts as one of its base types: the Spinner matches Behaviour and
    // Component, but not its sibling Label.
    EXPECT_TRUE(behaviour.IsInstance(*created));
    EXPECT_FALSE(label.IsInstance(*created));
    EXPECT_TRUE(Info(typeid(Component)).IsInstance(*created));
    EXPECT_FALSE(Info(typeid(Circle)).IsComponentType());
    EXPECT_FALSE(Info(typeid(Circle)).IsInstance(*created));

    // Abstract types, non-components, unknown names and the transform are not created.
    EXPECT_TRUE(Info(typeid(Engine2)).CanCreateComponent());
    EXPECT_FALSE(Info(typeid(AbstractPart)).CanCreateComponent());
    // The error tells the cases apart: a known component type that is abstract is an invalid
    // operation, while a non-component or unknown name is a bad argument.
    EXPECT_THROW(TypeRegistry::CreateComponent("ReflectionSample::AbstractPart"), InvalidOperationError);
    EXPECT_THROW(TypeRegistry::CreateComponent("ReflectionSample::Circle"), ArgumentError);
    EXPECT_THROW(TypeRegistry::CreateComponent("ReflectionSample::Missing"), ArgumentError);
    EXPECT_FALSE(Info(typeid(Transform)).CanCreateComponent());
}
