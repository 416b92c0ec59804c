/*
 * Checks the life of scene objects and their components: when callbacks run, what activation,
 * destruction and unloading reach, how templates are copied, and how placements combine through
 * parents. Recorder notes its construction and each callback in one global list. The tests change
 * the scene, step frames and compare that list, so the order of its entries is the order in which
 * the engine made the calls.
 */
#include "Support/EngineFixture.h"

#include <cmath>
#include <gmock/gmock.h>
#include <string>
#include <vector>

using namespace Platform;

namespace
{
// Global because a Recorder notes its own construction, before a test could hand it a list to
// write to.
std::vector<std::string> g_Moments;

class Recorder : public Behaviour
{
public:
    Recorder() { g_Moments.push_back("construct"); }
    // Lets Instantiate copy the component; Plain goes without it and makes a template uncopyable.
    PLATFORM_COMPONENT_CLONE(Recorder)
    int value = 0;

protected:
    void Awake() override { g_Moments.push_back("awake " + GetSceneObject()->Name()); }
    void Start() override { g_Moments.push_back("start " + std::to_string(Time::FrameCount())); }
    void Update() override { g_Moments.push_back("update " + std::to_string(Time::FrameCount())); }
    void OnDestroy() override { g_Moments.push_back("destroy"); }
};

class Plain : public Component
{
};

class SceneTest : public TestSupport::EngineFixture
{
protected:
    // Entries left by an earlier test would break the exact comparisons.
    SceneTest() { g_Moments.clear(); }
};

bool Near(const Vector3& a, const Vector3& b)
{
    // Each axis may be off by less than 0.0001, since a rotation by 90 degrees leaves small float
    // errors where 0 is expected.
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
}
} // namespace

TEST_F(SceneTest, BehaviourReceivesItsFiveMomentsInOrder)
{
    auto object = SceneObject::Create("obj");
    object->AddComponent<Recorder>();
    // Awake runs inside AddComponent; Start waits for the first frame and comes just before the
    // first Update.
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct", "awake obj"));
    Frame();
    Frame();
    Destroy(object);
    EXPECT_FALSE(object->IsDestroyed()); // deferred to the end of the frame
    Frame();
    EXPECT_TRUE(object->IsDestroyed());
    // The test's pointer is not null and the object can still be asked, but it counts as missing
    // once it is destroyed.
    EXPECT_TRUE(IsMissing(object));
    // "update 3" is there because Destroy lets the running frame finish; OnDestroy follows it.
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct", "awake obj", "start 1", "update 1", "update 2",
                                                "update 3", "destroy"));
}

TEST_F(SceneTest, InactiveObjectsAreNotWokenOrUpdatedUntilActivated)
{
    auto parent = SceneObject::Create("parent");
    auto child = SceneObject::Create("child");
    child->GetTransform().SetParent(&parent->GetTransform());
    // The child stays active itself; only its parent keeps it inactive in the hierarchy.
    parent->SetActive(false);
    child->AddComponent<Recorder>();
    EXPECT_FALSE(child->ActiveInHierarchy());
    Frame();
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct"));
    // Wakes the child inside this call. Start still waits for the next frame, hence "start 2" and
    // not "start 1".
    parent->SetActive(true);
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct", "awake child"));
    Frame();
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct", "awake child", "start 2", "update 2"));
}

TEST_F(SceneTest, DestroyingAnObjectDestroysItsChildrenAndDetachesIt)
{
    auto parent = SceneObject::Create("parent");
    auto child = SceneObject::Create("child");
    child->GetTransform().SetParent(&parent->GetTransform());
    auto grandchild = SceneObject::Create("grandchild");
    grandchild->GetTransform().SetParent(&child->GetTransform());
    ASSERT_EQ(parent->GetTransform().Find("child/grandchild"), &grandchild->GetTransform());

    DestroyImmediate(child);
    EXPECT_TRUE(IsMissing(child));
    EXPECT_TRUE(IsMissing(grandchild));
    EXPECT_EQ(parent->GetTransform().ChildCount(), 0u);
    // Only parent is left, without a frame having run: DestroyImmediate takes the object and its
    // descendants out at once.
    EXPECT_EQ(Scene::Main().ObjectCount(), 1u);
    EXPECT_TRUE(IsMissing(std::shared_ptr<SceneObject>{}));
}

TEST_F(SceneTest, PersistentObjectsSurviveUnloading)
{
    auto kept = SceneObject::Create("kept");
    auto keptChild = SceneObject::Create("keptChild");
    keptChild->GetTransform().SetParent(&kept->GetTransform());
    auto dropped = SceneObject::Create("dropped");
    Scene::Main().MarkPersistent(*keptChild); // marks the hierarchy's root
    // kept was never marked directly. It survives because marking its child marked the root, and
    // the child stays with it.
    Scene::Main().UnloadNonPersistentObjects();
    EXPECT_FALSE(IsMissing(kept));
    EXPECT_FALSE(IsMissing(keptChild));
    EXPECT_TRUE(keptChild->IsPersistent());
    EXPECT_TRUE(IsMissing(dropped));
}

TEST_F(SceneTest, InstantiateCopiesTheTemplateUnderTheParentWithItsLocalPlacement)
{
    auto templ = SceneObject::CreateTemplate("App");
    templ->GetTransform().SetLocalPosition({1, 2, 3});
    templ->AddComponent<Recorder>()->value = 7;
    auto templChild = SceneObject::CreateTemplate("Panel");
    templChild->GetTransform().SetParent(&templ->GetTransform());
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct")); // templates are not woken

    auto parent = SceneObject::Create("bridge");
    parent->GetTransform().SetLocalPosition({10, 0, 0});
    auto copy = Scene::Main().Instantiate(*templ, &parent->GetTransform());
    EXPECT_EQ(copy->GetTransform().Parent(), &parent->GetTransform());
    // The local position is copied unchanged and read relative to the new parent, so the world
    // position becomes 10 + 1 = 11 on x.
    EXPECT_EQ(copy->GetTransform().LocalPosition(), (Vector3{1, 2, 3}));
    EXPECT_TRUE(Near(copy->GetTransform().Position(), {11, 2, 3}));
    ASSERT_NE(copy->GetComponent<Recorder>(), nullptr);
    EXPECT_EQ(copy->GetComponent<Recorder>()->value, 7);
    EXPECT_NE(copy->GetTransform().Find("Panel"), nullptr);
    // No second "construct": the copy does not go through the default constructor, which would
    // have noted one. Unlike its template, the copy is woken.
    EXPECT_THAT(g_Moments, testing::ElementsAre("construct", "awake App"));

    // One component that cannot be cloned makes the whole copy fail, so none goes missing
    // unnoticed.
    templ->AddComponent<Plain>();
    EXPECT_THROW(Scene::Main().Instantiate(*templ, nullptr), InvalidOperationError);
}

TEST_F(SceneTest, WorldPlacementComposesParentScaleRotationAndPosition)
{
    auto parent = SceneObject::Create("parent");
    parent->GetTransform().SetLocalPosition({5, 0, 0});
    parent->GetTransform().SetLocalRotation(Quaternion::AngleAxis(90, {0, 0, 1}));
    parent->GetTransform().SetLocalScale({2, 2, 2});
    auto child = SceneObject::Create("child");
    child->GetTransform().SetParent(&parent->GetTransform());
    child->GetTransform().SetLocalPosition({1, 0, 0});
    // Scaled to (2,0,0), rotated 90 degrees about z to (0,2,0), moved to (5,2,0).
    EXPECT_TRUE(Near(child->GetTransform().Position(), {5, 2, 0}));

    auto other = SceneObject::Create("other");
    other->GetTransform().SetLocalPosition({5, 2, 0});
    // Keeping the world position means solving for the local one: (5,2,0) less the parent's
    // (5,0,0) is (0,2,0), turned back by 90 degrees (2,0,0), divided by the scale of 2 (1,0,0).
    other->GetTransform().SetParent(&parent->GetTransform(), /*worldPositionStays=*/true);
    EXPECT_TRUE(Near(other->GetTransform().Position(), {5, 2, 0}));
    EXPECT_TRUE(Near(other->GetTransform().LocalPosition(), {1, 0, 0}));
    // Putting an object under its own child would close a loop in the hierarchy.
    EXPECT_THROW(parent->GetTransform().SetParent(&child->GetTransform()), ArgumentError);
}

TEST_F(SceneTest, AFaultingBehaviourIsLoggedAndTheOthersStillRun)
{
    struct Faulty : Behaviour
    {
        void Update() override { throw IoError("disk"); }
    };
    SceneObject::Create("a")->AddComponent<Faulty>();
    SceneObject::Create("b")->AddComponent<Recorder>();
    Frame();
    // The fault is caught around the single behaviour, so Frame returns normally and the Recorder
    // gets its update.
    EXPECT_TRUE(Log->Contains(LogLevel::Error, "IoError: disk"));
    EXPECT_THAT(g_Moments, testing::Contains("update 1"));
}

TEST_F(SceneTest, ComponentLookupAndDestroyingOneComponent)
{
    auto object = SceneObject::Create("obj");
    auto recorder = object->AddComponent<Recorder>();
    // Lookup by a base type finds the derived component.
    EXPECT_EQ(object->GetComponent<Behaviour>(), recorder);
    EXPECT_EQ(object->GetComponent<Transform>().get(), &object->GetTransform());
    EXPECT_EQ(object->GetComponent<Plain>(), nullptr);
    DestroyImmediate(recorder);
    EXPECT_EQ(object->GetComponent<Recorder>(), nullptr);
    // The test still holds the destroyed component, which no longer points to its object.
    EXPECT_EQ(recorder->Owner(), nullptr);
    // The transform cannot be removed on its own: GetTransform hands out a reference and needs one
    // to exist.
    EXPECT_THROW(DestroyImmediate(object->GetComponent<Transform>()), InvalidOperationError);
}
