#include "appbridge/SceneExtensions/TransformExtensions.h"

#include "Support/EngineFixture.h"
#include "appbridge/SceneExtensions/SceneObjectExtensions.h"

#include <gmock/gmock.h>

using namespace Platform;

namespace
{
std::vector<std::string> g_Destroyed;

class DestroyRecorder : public Behaviour
{
protected:
    // Reads the owner's name during destruction, so the owner still has to be reachable at this
    // point.
    void OnDestroy() override { g_Destroyed.push_back(GetSceneObject()->Name()); }
};

class TransformExtensionsTest : public TestSupport::EngineFixture
{
protected:
    TransformExtensionsTest() { g_Destroyed.clear(); }
};
} // namespace

TEST_F(TransformExtensionsTest, ChildrenAreDetachedAtOnceAndDestroyedAtTheEndOfTheFrameFromTheLast)
{
    auto parent = SceneObject::Create("parent");
    // With the parent at x = 5 and each child at local x = 1, the world x is 6; after detaching,
    // that has to become the child's own position.
    parent->GetTransform().SetLocalPosition({5, 0, 0});
    std::vector<std::shared_ptr<SceneObject>> children;
    for (const char* name : {"a", "b", "c"})
    {
        children.push_back(
            SceneObjectExtensions::AddEmptyChild(parent, Vector3{1, 0, 0}, Quaternion{}, name));
        children.back()->AddComponent<DestroyRecorder>();
    }
    // Carries no recorder, so the list below holds the three direct children alone.
    auto grandchild = SceneObjectExtensions::AddEmptyChild(children[0], "a1");

    TransformExtensions::DestroyChildren(&parent->GetTransform());

    EXPECT_EQ(parent->GetTransform().ChildCount(), 0u);
    for (const auto& child : children)
    {
        EXPECT_FALSE(child->IsDestroyed()); // still there until the frame ends
        EXPECT_EQ(child->GetTransform().Parent(), nullptr);
        EXPECT_EQ(child->GetTransform().Position(), (Vector3{6, 0, 0})); // world placement kept
    }
    EXPECT_TRUE(g_Destroyed.empty());

    Frame();
    for (const auto& child : children)
        EXPECT_TRUE(IsMissing(child));
    EXPECT_TRUE(IsMissing(grandchild)); // goes with its parent
    // The children were added as a, b, c, so the reverse order shows that the last one goes first.
    EXPECT_THAT(g_Destroyed, testing::ElementsAre("c", "b", "a"));
    EXPECT_FALSE(parent->IsDestroyed());
}

TEST_F(TransformExtensionsTest, NoChildrenIsFineAndAMissingTransformRaises)
{
    auto lonely = SceneObject::Create("lonely");
    TransformExtensions::DestroyChildren(&lonely->GetTransform());
    EXPECT_EQ(lonely->GetTransform().ChildCount(), 0u);

    EXPECT_THROW(TransformExtensions::DestroyChildren(nullptr), NullReferenceError);
    // This raw pointer stays non-null, so the second error depends on the destroyed state and not
    // on a null check.
    Transform* transform = &lonely->GetTransform();
    auto keep = lonely->Components().front(); // keeps the transform's memory for the check
    DestroyImmediate(lonely);
    EXPECT_THROW(TransformExtensions::DestroyChildren(transform), NullReferenceError);
}
