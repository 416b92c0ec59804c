/*
 * Checks the helpers that switch, create, place and search scene objects, using a few component
 * types registered here. Where a helper has both a template form and a form taking a type
 * descriptor, the two are run on the same object and must agree. Missing objects are handled in
 * two ways: switching, adding a child and get-or-add throw, while the search for a child's
 * component gives null. A destroyed object that is still referenced counts as missing, just like a
 * null pointer.
 */
#include "appbridge/SceneExtensions/SceneObjectExtensions.h"

#include "Support/EngineFixture.h"
#include "appbridge/Platform/Engine/DefaultObjectName.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <cmath>
#include <gmock/gmock.h>

using namespace Platform;

namespace ExtensionSample
{
class Health : public Behaviour
{
public:
    int Points = 100;
};
class Armour : public Component
{
};
// Has a descriptor as a component, but its pure virtual method means that no instance can be made,
// which get-or-add reports as an invalid operation.
class AbstractPart : public Component
{
public:
    virtual void Use() = 0;
};
// Registered as a value type, so there is a valid descriptor to pass that does not describe a
// component.
struct NotAComponent
{
};
APPBRIDGE_REGISTER_CLASS(Health, Behaviour);
APPBRIDGE_REGISTER_CLASS(Armour, Component);
APPBRIDGE_REGISTER_CLASS(AbstractPart, Component);
APPBRIDGE_REGISTER_VALUE_TYPE(NotAComponent);
} // namespace ExtensionSample

namespace
{
using ExtensionSample::Armour;
using ExtensionSample::Health;

using SceneObjectExtensionsTest = TestSupport::EngineFixture;

// Compares each coordinate with a tolerance of 1e-4, because a position composed through a rotated
// parent carries rounding errors. A NaN coordinate makes it false.
bool Near(const Vector3& a, const Vector3& b)
{
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}
} // namespace

// The helper returns whether it changed anything, so each call is checked by its result, and
// mostly by the flag afterwards too.
TEST_F(SceneObjectExtensionsTest, SetActiveIfDifferentChangesOnlyTheOwnFlagWhenItDiffers)
{
    auto parent = SceneObject::Create("parent");
    auto child = SceneObjectExtensions::AddEmptyChild(parent, "child");
    parent->SetActive(false);
    // The child's own flag is still on, although it is inactive through its parent.
    EXPECT_FALSE(SceneObjectExtensions::SetActiveIfDifferent(child, true));
    EXPECT_TRUE(child->ActiveSelf());
    EXPECT_TRUE(SceneObjectExtensions::SetActiveIfDifferent(child, false));
    EXPECT_FALSE(child->ActiveSelf());
    // The flag is off by now, so asking for off a second time reports no change.
    EXPECT_FALSE(SceneObjectExtensions::SetActiveIfDifferent(child, false));
    EXPECT_TRUE(SceneObjectExtensions::SetActiveIfDifferent(parent, true));
    EXPECT_TRUE(parent->ActiveSelf());

    EXPECT_THROW(SceneObjectExtensions::SetActiveIfDifferent(nullptr, true), NullReferenceError);
    // The pointer stays non-null after this, yet the helper must treat the object as missing.
    DestroyImmediate(child);
    EXPECT_THROW(SceneObjectExtensions::SetActiveIfDifferent(child, true), NullReferenceError);
}

TEST_F(SceneObjectExtensionsTest, EmptyObjectsHoldOnlyTheirTransformAtTheRoot)
{
    auto object = SceneObjectExtensions::CreateEmptyObject("empty");
    EXPECT_EQ(object->Name(), "empty");
    EXPECT_EQ(object->GetTransform().Parent(), nullptr);
    // The transform is itself a component, so a count of one means that nothing else was added.
    EXPECT_EQ(object->Components().size(), 1u);
    EXPECT_THAT(Scene::Main().RootObjects(), testing::Contains(object));
}

// The parent's position, rotation and scale all differ from the defaults, so a child that kept its
// world placement or took over the parent's values would be noticed.
TEST_F(SceneObjectExtensionsTest, ChildHasExactlyTheGivenLocalPlacementUnderAPlacedParent)
{
    auto parent = SceneObject::Create("parent");
    parent->GetTransform().SetLocalPosition({10, -4, 2});
    parent->GetTransform().SetLocalRotation(Quaternion::AngleAxis(90, {0, 1, 0}));
    parent->GetTransform().SetLocalScale({2, 3, 4});
    // Makes the check of the child's own flag below meaningful: a flag copied from the parent
    // would be off.
    parent->SetActive(false);

    const Vector3 position{1, 2, 3};
    const Quaternion rotation = Quaternion::AngleAxis(30, {1, 0, 0});
    const Vector3 scale{0.5f, 1, 2};
    auto child = SceneObjectExtensions::AddEmptyChild(parent, position, rotation, scale, "c");
    EXPECT_EQ(child->GetTransform().Parent(), &parent->GetTransform());
    // Local values must come back exactly as given, so these three checks use equality and no
    // tolerance.
    EXPECT_EQ(child->GetTransform().LocalPosition(), position);
    EXPECT_EQ(child->GetTransform().LocalRotation(), rotation);
    EXPECT_EQ(child->GetTransform().LocalScale(), scale);
    // Placed relative to the parent: the world position composes the parent's placement.
    EXPECT_TRUE(Near(child->GetTransform().Position(), parent->GetTransform().TransformPoint(position)));
    // Nothing is copied from the parent.
    EXPECT_TRUE(child->ActiveSelf());
    EXPECT_EQ(child->Name(), "c");
    EXPECT_EQ(child->Components().size(), 1u);
}

TEST_F(SceneObjectExtensionsTest, ShorterFormsUseIdentityDefaultsAndKeepTheDefaultNameWithoutAName)
{
    auto parent = SceneObject::Create("parent");
    // A child that kept its world scale would get a local scale of 0.2 here instead of 1.
    parent->GetTransform().SetLocalScale({5, 5, 5});
    // One call's child together with the placement and name expected of it. The local scale is not
    // listed, since it must be one in all cases.
    struct Case
    {
        std::shared_ptr<SceneObject> child;
        Vector3 position;
        Quaternion rotation;
        std::string name;
    };
    const Quaternion turn = Quaternion::AngleAxis(45, {0, 0, 1});
    // The children are made while the array is initialised, all under the same parent. An empty
    // name counts as no name and leaves the default one.
    const Case cases[] = {
        {SceneObjectExtensions::AddEmptyChild(parent), Vector3::Zero(), Quaternion::Identity(),
         std::string(kDefaultSceneObjectName)},
        {SceneObjectExtensions::AddEmptyChild(parent, ""), Vector3::Zero(), Quaternion::Identity(),
         std::string(kDefaultSceneObjectName)},
        {SceneObjectExtensions::AddEmptyChild(parent, "named"), Vector3::Zero(), Quaternion::Identity(),
         "named"},
        {SceneObjectExtensions::AddEmptyChild(parent, Vector3{1, 2, 3}, turn), Vector3{1, 2, 3}, turn,
         std::string(kDefaultSceneObjectName)},
        {SceneObjectExtensions::AddEmptyChild(parent, Vector3{1, 2, 3}, turn, std::string("p")),
         Vector3{1, 2, 3}, turn, "p"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.child->Name(), c.name);
        EXPECT_EQ(c.child->GetTransform().LocalPosition(), c.position);
        EXPECT_EQ(c.child->GetTransform().LocalRotation(), c.rotation);
        EXPECT_EQ(c.child->GetTransform().LocalScale(), Vector3::One());
    }
    // One child for each of the five calls, so no form attached an extra object or left its child
    // at the root.
    EXPECT_EQ(parent->GetTransform().ChildCount(), 5u);
}

TEST_F(SceneObjectExtensionsTest, MissingParentFailsWithoutLeavingAnObjectBehind)
{
    // Taken before the calls, and still valid after "gone" is created and destroyed, as that pair
    // leaves the count unchanged.
    const std::size_t before = Scene::Main().ObjectCount();
    EXPECT_THROW(SceneObjectExtensions::AddEmptyChild(nullptr, "x"), NullReferenceError);
    auto destroyed = SceneObject::Create("gone");
    DestroyImmediate(destroyed);
    EXPECT_THROW(SceneObjectExtensions::AddEmptyChild(destroyed, Vector3{}, Quaternion{}),
                 NullReferenceError);
    // A helper that created the child first and then failed on the parent would leave the count
    // one higher.
    EXPECT_EQ(Scene::Main().ObjectCount(), before);
}

TEST_F(SceneObjectExtensionsTest, GetOrAddComponentTwiceAddsOneComponent)
{
    auto object = SceneObject::Create("o");
    auto first = SceneObjectExtensions::GetOrAddComponent<Health>(object);
    first->Points = 7;
    // The same pointer comes back, so the component is found and not replaced.
    EXPECT_EQ(SceneObjectExtensions::GetOrAddComponent<Health>(object), first);
    EXPECT_EQ(object->GetComponents<Health>().size(), 1u);

    // By descriptor it finds the same one, and adds a new one of another type once.
    const TypeInfo* health = TypeRegistry::Of<Health>();
    const TypeInfo* armour = TypeRegistry::Of<Armour>();
    EXPECT_EQ(SceneObjectExtensions::GetOrAddComponent(object, health), first);
    auto added = SceneObjectExtensions::GetOrAddComponent(object, armour);
    // The descriptor form returns a pointer to a base type, so the cast is what shows that the
    // component really is an Armour.
    EXPECT_NE(std::dynamic_pointer_cast<Armour>(added), nullptr);
    EXPECT_EQ(SceneObjectExtensions::GetOrAddComponent(object, armour), added);
    EXPECT_EQ(object->Components().size(), 3u); // transform, health, armour
    EXPECT_EQ(added->GetSceneObject(), object);
}

// A destroyed component must not count as present, neither for the template form nor for the
// descriptor form.
TEST_F(SceneObjectExtensionsTest, GetOrAddComponentReplacesADestroyedComponent)
{
    auto object = SceneObject::Create("o");
    auto first = object->AddComponent<Health>();
    DestroyImmediate(first);
    auto second = SceneObjectExtensions::GetOrAddComponent<Health>(object);
    // The test still holds the destroyed component, so its address cannot be reused and differing
    // pointers prove that there is a new one.
    EXPECT_NE(second, first);
    EXPECT_TRUE(IsAlive(second));
    // Finds the replacement made by the template form and adds no third component.
    auto byType = SceneObjectExtensions::GetOrAddComponent(object, TypeRegistry::Of<Health>());
    EXPECT_EQ(byType, second);
}

// Each kind of bad argument has its own error: a null object, a null descriptor, a type that is no
// component, and a component type that cannot be instantiated.
TEST_F(SceneObjectExtensionsTest, GetOrAddComponentRejectsMissingObjectsAndNonComponentTypes)
{
    auto object = SceneObject::Create("o");
    EXPECT_THROW(SceneObjectExtensions::GetOrAddComponent<Health>(nullptr), NullReferenceError);
    EXPECT_THROW(SceneObjectExtensions::GetOrAddComponent(nullptr, TypeRegistry::Of<Health>()),
                 NullReferenceError);
    EXPECT_THROW(SceneObjectExtensions::GetOrAddComponent(object, nullptr), NullArgumentError);
    EXPECT_THROW(
        SceneObjectExtensions::GetOrAddComponent(object, TypeRegistry::Of<ExtensionSample::NotAComponent>()),
        ArgumentError);
    EXPECT_THROW(
        SceneObjectExtensions::GetOrAddComponent(object, TypeRegistry::Of<ExtensionSample::AbstractPart>()),
        InvalidOperationError);
    // Only the transform is left, so none of the rejected calls attached anything.
    EXPECT_EQ(object->Components().size(), 1u);
}

// Armour sits only on "arm" and Health only on "body", so each lookup shows that the component
// comes from the exact object the path names and not from one along the way.
TEST_F(SceneObjectExtensionsTest, FindChildComponentFollowsASlashPath)
{
    auto root = SceneObject::Create("root");
    auto body = SceneObjectExtensions::AddEmptyChild(root, "body");
    auto arm = SceneObjectExtensions::AddEmptyChild(body, "arm");
    auto armour = arm->AddComponent<Armour>();
    body->AddComponent<Health>();

    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Armour>(root, "body/arm"), armour);
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent(root, "body/arm", TypeRegistry::Of<Armour>()),
              armour);
    EXPECT_NE(SceneObjectExtensions::FindChildComponent<Health>(root, "body"), nullptr);
    // A descendant without the component, a wrong path, a grandchild by its name alone.
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Health>(root, "body/arm"), nullptr);
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Armour>(root, "body/leg"), nullptr);
    // The path starts at the direct children of the root, so "arm" alone does not reach
    // "body/arm".
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Armour>(root, "arm"), nullptr);
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent(root, "body", TypeRegistry::Of<Armour>()), nullptr);

    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Armour>(nullptr, "body/arm"), nullptr);
    // Destroying the root must turn the lookup that succeeded above into a null result, in both
    // forms and without an exception.
    DestroyImmediate(root);
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent<Armour>(root, "body/arm"), nullptr);
    EXPECT_EQ(SceneObjectExtensions::FindChildComponent(root, "body/arm", TypeRegistry::Of<Armour>()),
              nullptr);
}
