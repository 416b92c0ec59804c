// Components: what a scene object is made of. Behaviour is the scripted component that the
// engine calls at its five moments, in this order: construction (the C++ constructor, when
// the component is added), Awake (once, when its object is active in the scene), Start
// (once, at the first frame step after Awake), Update (every frame while its object is active
// and it is enabled) and OnDestroy (when it or its object is destroyed). A Behaviour also
// hosts frame tasks, which end with it.
// Main thread only; the last reference to a behaviour may also drop on another thread, and its
// tasks then end on the main thread.
#pragma once

#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Export.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Platform
{
class SceneObject;
class Transform;

class APPBRIDGE_PLATFORM_API Component : public Object
{
public:
    Component() = default;
    Component(const Component& other) : Object(other) {}
    ~Component() override = default;

    /// The scene object the component belongs to (null once detached by destruction).
    std::shared_ptr<SceneObject> GetSceneObject() const;
    SceneObject* Owner() const noexcept { return m_Owner; }
    Transform& GetTransform() const;

    /// A copy of this component for instantiating a template; null when the type cannot be
    /// copied (instantiating then fails with InvalidOperationError naming the type).
    virtual std::shared_ptr<Component> CloneComponent() const { return nullptr; }
    /// The type's name as the engine shows it.
    virtual std::string TypeName() const;

private:
    friend class SceneObject;
    friend class Scene;
    SceneObject* m_Owner = nullptr;
};

/// Lets a copyable component type be instantiated from templates.
#define PLATFORM_COMPONENT_CLONE(Type)                                                                       \
    std::shared_ptr<Platform::Component> CloneComponent() const override                                     \
    {                                                                                                        \
        return std::make_shared<Type>(*this);                                                                \
    }

class APPBRIDGE_PLATFORM_API Behaviour : public Component
{
public:
    Behaviour() = default;
    Behaviour(const Behaviour& other) : Component(other), m_Enabled(other.m_Enabled) {}
    ~Behaviour() override;

    bool Enabled() const noexcept { return m_Enabled; }
    void SetEnabled(bool enabled) noexcept { m_Enabled = enabled; }
    /// Enabled and its object active in the hierarchy.
    bool IsActiveAndEnabled() const noexcept;

    /// Starts a frame task hosted by this behaviour; its first step runs inside this call.
    TaskHandle StartTask(FrameTask task);
    /// Ends every task this behaviour hosts.
    void StopAllTasks() noexcept;

protected:
    virtual void Awake() {}
    virtual void Start() {}
    virtual void Update() {}
    virtual void OnDestroy() {}

private:
    friend class Scene;
    friend class TaskScheduler;
    static std::uint64_t NextTaskHostId() noexcept;

    // Names this behaviour's tasks in the scheduler; never reused, so tasks of a host that went
    // away can be ended later without mistaking a new host at the same address for it.
    const std::uint64_t m_TaskHostId = NextTaskHostId();
    bool m_Enabled = true;
    bool m_Awoken = false;
    bool m_Started = false;
};
} // namespace Platform
