/*
 * Keeps the registry of scene objects and a flat list of their behaviours, and carries each
 * behaviour through Awake, Start, Update and OnDestroy. Behaviours are listed when they are added
 * or instantiated, and Awake runs as soon as their object is active in the hierarchy. Start and
 * Update belong to the frame phases, where only a started behaviour is updated. Deferred and
 * immediate destruction share one path, which leaves a destroyed behaviour in the list until
 * ProcessDeferredDestructions removes it.
 */
#include "appbridge/Platform/Engine/Scene.h"

#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Trace/Tracer.h"

#include <algorithm>

namespace Platform
{
Scene& Scene::Main()
{
    static Scene scene;
    return scene;
}

Scene::Scene()
{
    // The scheduler must outlive the scene: behaviours stop their tasks when they go.
    TaskScheduler::Main();
}

Scene::~Scene()
{
    DestroyAll();
}

void Scene::Register(const std::shared_ptr<SceneObject>& object)
{
    m_Objects.push_back(object);
}

void Scene::CallSafely(Behaviour& behaviour, void (Behaviour::*moment)())
{
    // The engine reports a fault of one behaviour and goes on with the others.
    try
    {
        (behaviour.*moment)();
    }
    catch (...)
    {
        EngineLog::Error(FullText(std::current_exception()));
    }
}

// Lists the behaviour even when its object is inactive; WakeSubtree then calls Awake once the
// object becomes active.
void Scene::OnComponentAdded(SceneObject& object, const std::shared_ptr<Component>& component)
{
    auto behaviour = std::dynamic_pointer_cast<Behaviour>(component);
    if (!behaviour)
        return;
    m_Behaviours.push_back(behaviour);
    if (object.ActiveInHierarchy() && !behaviour->m_Awoken)
    {
        // Set before the call, so a hierarchy change made inside Awake cannot wake the behaviour a
        // second time, and an Awake that throws is not tried again.
        behaviour->m_Awoken = true;
        CallSafely(*behaviour, &Behaviour::Awake);
    }
}

void Scene::OnHierarchyChanged(SceneObject& object)
{
    if (object.m_InScene && object.ActiveInHierarchy())
        WakeSubtree(object);
}

// Wakes parents before children. An object that is switched off ends the descent, so everything
// below it stays asleep even if its own flag is on.
void Scene::WakeSubtree(SceneObject& object)
{
    if (object.IsDestroyed() || !object.m_ActiveSelf)
        return;
    // Copies: Awake may add components or children.
    const auto components = object.m_Components;
    for (const auto& component : components)
    {
        if (auto behaviour = std::dynamic_pointer_cast<Behaviour>(component);
            behaviour && !behaviour->m_Awoken && !behaviour->IsDestroyed())
        {
            behaviour->m_Awoken = true;
            CallSafely(*behaviour, &Behaviour::Awake);
        }
    }
    const auto children = object.GetTransform().Children();
    for (Transform* child : children)
        if (child->Owner())
            WakeSubtree(*child->Owner());
}

// Builds an unregistered copy of the tree and returns its root. The copied descendants are held in
// m_PendingClones, deepest first: for A with child B and grandchild C, the list ends up as C, B.
std::shared_ptr<SceneObject> Scene::CloneTree(const SceneObject& source)
{
    auto copy = std::make_shared<SceneObject>(SceneObject::PrivateTag{}, source.Name(), true);
    copy->m_ActiveSelf = source.m_ActiveSelf;
    auto transform = std::make_shared<Transform>();
    transform->m_LocalPosition = source.GetTransform().m_LocalPosition;
    transform->m_LocalRotation = source.GetTransform().m_LocalRotation;
    transform->m_LocalScale = source.GetTransform().m_LocalScale;
    transform->m_Owner = copy.get();
    copy->m_Transform = transform;
    copy->m_Components.push_back(transform);
    // The transform was copied by hand above, so it is skipped here, as are components already
    // destroyed.
    for (const auto& component : source.m_Components)
    {
        if (component.get() == source.m_Transform.get() || component->IsDestroyed())
            continue;
        auto cloned = component->CloneComponent();
        if (!cloned)
            throw InvalidOperationError("The component " + component->TypeName() + " of '" + source.Name() +
                                        "' cannot be instantiated.");
        cloned->m_Owner = copy.get();
        copy->m_Components.push_back(std::move(cloned));
    }
    for (const Transform* child : source.GetTransform().Children())
    {
        auto childCopy = CloneTree(*child->Owner());
        // The links are written straight into the fields, so nothing is woken while the tree is
        // still incomplete. They are raw pointers and keep no child alive.
        childCopy->m_Transform->m_Parent = transform.get();
        transform->m_Children.push_back(childCopy->m_Transform.get());
        // Children are kept alive by the scene registry once the whole tree is registered.
        m_PendingClones.push_back(std::move(childCopy));
    }
    return copy;
}

std::shared_ptr<SceneObject> Scene::Instantiate(const SceneObject& templateObject, Transform* parent)
{
    m_PendingClones.clear();
    std::shared_ptr<SceneObject> root;
    try
    {
        root = CloneTree(templateObject);
    }
    catch (...)
    {
        m_PendingClones.clear();
        throw;
    }
    // Register the whole tree first, then attach and wake it, so that Awake sees a complete
    // hierarchy.
    std::vector<std::shared_ptr<SceneObject>> tree;
    // The order is the root, then the pending clones. For A > B > C it is A, C, B, which is also
    // the order in which their behaviours are later started and updated, while Awake goes A, B, C.
    tree.push_back(root);
    for (auto& child : m_PendingClones)
        tree.push_back(std::move(child));
    // Must be empty before the tree is woken, since an Awake may call Instantiate and fill the
    // same list again.
    m_PendingClones.clear();
    for (const auto& object : tree)
    {
        m_Objects.push_back(object);
        for (const auto& component : object->m_Components)
            if (auto behaviour = std::dynamic_pointer_cast<Behaviour>(component))
                m_Behaviours.push_back(behaviour);
    }
    if (parent)
    {
        root->m_Transform->m_Parent = parent;
        parent->m_Children.push_back(root->m_Transform.get());
    }
    // Under an inactive parent this wakes nothing; the copy then sleeps until its hierarchy
    // becomes active.
    OnHierarchyChanged(*root);
    return root;
}

// Only the topmost object carries the flag, because UnloadNonPersistentObjects looks at roots
// alone. Marking a child therefore keeps its whole hierarchy.
void Scene::MarkPersistent(SceneObject& object)
{
    Transform* root = &object.GetTransform();
    while (root->Parent())
        root = root->Parent();
    root->Owner()->m_Persistent = true;
}

void Scene::UnloadNonPersistentObjects()
{
    // RootObjects returns its own list of owning pointers, so m_Objects can shrink during the
    // loop. A root already destroyed by an earlier OnDestroy is ignored by DestroyImmediate.
    for (const auto& root : RootObjects())
        if (!root->m_Persistent)
            DestroyImmediate(root);
}

void Scene::Destroy(const std::shared_ptr<Object>& object)
{
    if (IsMissing(object))
        return;
    if (std::dynamic_pointer_cast<Transform>(object))
        throw InvalidOperationError("A transform cannot be destroyed on its own; destroy its scene object.");
    if (auto sceneObject = std::dynamic_pointer_cast<SceneObject>(object))
    {
        // A scene object is queued once. A component can be queued twice, and the second entry is
        // then skipped as missing.
        if (sceneObject->m_DestroyPending)
            return;
        sceneObject->m_DestroyPending = true;
    }
    m_DestroyQueue.push_back(object);
}

void Scene::DestroyImmediate(const std::shared_ptr<Object>& object)
{
    if (IsMissing(object))
        return;
    if (auto sceneObject = std::dynamic_pointer_cast<SceneObject>(object))
        DestroyObjectNow(*sceneObject);
    else if (auto component = std::dynamic_pointer_cast<Component>(object))
    {
        if (std::dynamic_pointer_cast<Transform>(component))
            throw InvalidOperationError(
                "A transform cannot be destroyed on its own; destroy its scene object.");
        DestroyComponentNow(*component);
    }
}

void Scene::DestroyAll()
{
    for (const auto& root : RootObjects())
        DestroyImmediate(root);
    // Objects outside any hierarchy that is still registered (none normally).
    while (!m_Objects.empty())
        DestroyObjectNow(*m_Objects.back());
    m_DestroyQueue.clear();
    m_Behaviours.clear();
}

std::vector<std::shared_ptr<SceneObject>> Scene::RootObjects() const
{
    std::vector<std::shared_ptr<SceneObject>> roots;
    for (const auto& object : m_Objects)
        if (!object->IsDestroyed() && !object->GetTransform().Parent())
            roots.push_back(object);
    return roots;
}

void Scene::DestroyComponentNow(Component& component)
{
    if (component.IsDestroyed())
        return;
    // Erasing the component from its owner's list below may drop the last other reference to it.
    auto keepAlive = component.shared_from_this();
    if (auto* behaviour = dynamic_cast<Behaviour*>(&component))
    {
        behaviour->StopAllTasks();
        // A behaviour that never woke gets no OnDestroy. The call comes before the destroyed mark
        // and before the owner is cleared, so OnDestroy can still reach its object.
        if (behaviour->m_Awoken)
            CallSafely(*behaviour, &Behaviour::OnDestroy);
        behaviour->StopAllTasks(); // tasks OnDestroy may have started
        // The entry is not erased from m_Behaviours here, because a frame phase may be walking
        // that list by index and would skip the behaviour after it.
        m_BehavioursRemoved = true;
    }
    component.MarkDestroyed();
    if (SceneObject* owner = component.m_Owner)
    {
        auto& components = owner->m_Components;
        components.erase(std::remove_if(components.begin(), components.end(),
                                        [&](const auto& c) { return c.get() == &component; }),
                         components.end());
    }
    component.m_Owner = nullptr;
}

// Takes down the whole subtree, depth first. The loop over the children relies on each child's
// DetachFromParent to shorten this object's child list; without that it would not end.
void Scene::DestroyObjectNow(SceneObject& object)
{
    if (object.IsDestroyed())
        return;
    auto keepAlive = object.shared_from_this();
    // Children first, from the last, then the object's own components.
    while (!object.GetTransform().m_Children.empty())
        DestroyObjectNow(*object.GetTransform().m_Children.back()->Owner());
    // A copy, because DestroyComponentNow erases from the object's own list. The transform is left
    // out of the loop and stays usable until every other component has had its OnDestroy.
    const auto components = object.m_Components;
    for (auto it = components.rbegin(); it != components.rend(); ++it)
        if (it->get() != object.m_Transform.get())
            DestroyComponentNow(**it);
    object.GetTransform().DetachFromParent();
    object.GetTransform().MarkDestroyed();
    object.MarkDestroyed();
    // Code that still holds the transform finds no owner instead of a pointer to a freed object.
    object.m_Transform->m_Owner = nullptr;
    object.m_Components.clear();
    m_Objects.erase(
        std::remove_if(m_Objects.begin(), m_Objects.end(), [&](const auto& o) { return o.get() == &object; }),
        m_Objects.end());
}

void Scene::StartNewBehaviours()
{
    APPBRIDGE_TRACE_SCOPE("engine", "start new behaviours");
    // Fixed before the loop, so a behaviour added by a Start waits for the next frame. With three
    // listed and a fourth added by the first, only three are visited. The second bound covers a
    // list cleared during the loop by DestroyAll.
    const std::size_t count = m_Behaviours.size();
    for (std::size_t i = 0; i < count && i < m_Behaviours.size(); ++i)
    {
        // An owning copy, since a Start that adds behaviours may reallocate the vector and one
        // that clears it may release this behaviour.
        const std::shared_ptr<Behaviour> behaviour = m_Behaviours[i];
        // An inactive or disabled behaviour is passed over without being marked, so it is tried
        // again each frame until it can start.
        if (!behaviour->m_Started && behaviour->m_Awoken && !behaviour->IsDestroyed() &&
            behaviour->IsActiveAndEnabled())
        {
            behaviour->m_Started = true;
            CallSafely(*behaviour, &Behaviour::Start);
        }
    }
}

void Scene::UpdateBehaviours()
{
    APPBRIDGE_TRACE_SCOPE("engine", "update behaviours");
    const std::size_t count = m_Behaviours.size();
    for (std::size_t i = 0; i < count && i < m_Behaviours.size(); ++i)
    {
        const std::shared_ptr<Behaviour> behaviour = m_Behaviours[i];
        // A behaviour added during this frame's start phase is already listed here, but it is not
        // updated before its Start has run.
        if (behaviour->m_Started && !behaviour->IsDestroyed() && behaviour->IsActiveAndEnabled())
            CallSafely(*behaviour, &Behaviour::Update);
    }
}

void Scene::ProcessDeferredDestructions()
{
    APPBRIDGE_TRACE_SCOPE("engine", "deferred destructions");
    while (!m_DestroyQueue.empty())
    {
        // The queue is taken out first because OnDestroy may call Destroy and append to it. The
        // outer loop repeats until no new entries appear, so those objects also go in this frame.
        auto queue = std::move(m_DestroyQueue);
        m_DestroyQueue.clear();
        for (const auto& object : queue)
            DestroyImmediate(object);
    }
    // Destroyed behaviours are removed in one pass, and only when there are some, which keeps the
    // order of the rest.
    if (m_BehavioursRemoved)
    {
        m_Behaviours.erase(std::remove_if(m_Behaviours.begin(), m_Behaviours.end(),
                                          [](const auto& b) { return b->IsDestroyed(); }),
                           m_Behaviours.end());
        m_BehavioursRemoved = false;
    }
}
} // namespace Platform
