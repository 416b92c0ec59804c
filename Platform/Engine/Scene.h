// The scene: every live scene object, the engine's per-frame calls of their behaviours,
// deferred and immediate destruction, persistence across scene loads and instantiation of
// templates. Scene::Main() is the engine's one scene; the frame loop (Engine) drives it.
// Main thread only.
#pragma once

#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Export.h"

#include <memory>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Scene
{
public:
    static Scene& Main();

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    /// Copies `templateObject` (its components and children) into the scene under `parent`
    /// (null: as a root) with the template's own local placement, and wakes it. Components
    /// that cannot be copied make it fail with InvalidOperationError.
    std::shared_ptr<SceneObject> Instantiate(const SceneObject& templateObject, Transform* parent);

    /// Marks the root of the object's hierarchy persistent: it survives LoadEmptyScene.
    void MarkPersistent(SceneObject& object);
    /// Destroys every root object that is not persistent (what loading a scene does to the
    /// objects of the previous one).
    void UnloadNonPersistentObjects();

    /// Destroys at the end of the current frame (after the task phase). Destroying a scene
    /// object destroys its children with it; a transform cannot be destroyed on its own.
    void Destroy(const std::shared_ptr<Object>& object);
    /// Destroys at once.
    void DestroyImmediate(const std::shared_ptr<Object>& object);
    /// Destroys every object at once (engine shutdown).
    void DestroyAll();

    /// Live root objects, in creation order.
    std::vector<std::shared_ptr<SceneObject>> RootObjects() const;
    std::size_t ObjectCount() const noexcept { return m_Objects.size(); }

    // Frame phases, called by the engine's frame loop.
    void StartNewBehaviours();
    void UpdateBehaviours();
    void ProcessDeferredDestructions();

    // Called by SceneObject and Transform.
    void Register(const std::shared_ptr<SceneObject>& object);
    void OnComponentAdded(SceneObject& object, const std::shared_ptr<Component>& component);
    void OnHierarchyChanged(SceneObject& object);

private:
    void WakeSubtree(SceneObject& object);
    void DestroyObjectNow(SceneObject& object);
    void DestroyComponentNow(Component& component);
    static void CallSafely(Behaviour& behaviour, void (Behaviour::*moment)());
    std::shared_ptr<SceneObject> CloneTree(const SceneObject& source);

    std::vector<std::shared_ptr<SceneObject>> m_Objects;
    std::vector<std::shared_ptr<Behaviour>> m_Behaviours; // in the order they were added
    std::vector<std::shared_ptr<Object>> m_DestroyQueue;
    std::vector<std::shared_ptr<SceneObject>> m_PendingClones; // children made by CloneTree
    bool m_BehavioursRemoved = false;
};

/// Deferred destruction in the engine's scene.
inline void Destroy(const std::shared_ptr<Object>& object)
{
    Scene::Main().Destroy(object);
}
/// Immediate destruction in the engine's scene.
inline void DestroyImmediate(const std::shared_ptr<Object>& object)
{
    Scene::Main().DestroyImmediate(object);
}
} // namespace Platform
