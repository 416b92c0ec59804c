/*
 * Resolves a component's object and transform through its owner pointer, which may be null, and
 * passes a behaviour's task calls to the main scheduler, which knows the behaviour by its host id.
 */
#include "appbridge/Platform/Engine/Component.h"

#include "appbridge/Platform/Engine/SceneObject.h"

#include <atomic>
#include <cxxabi.h>
#include <typeinfo>

namespace Platform
{
std::shared_ptr<SceneObject> Component::GetSceneObject() const
{
    return m_Owner ? m_Owner->shared_from_this() : nullptr;
}

Transform& Component::GetTransform() const
{
    if (!m_Owner)
        throw NullReferenceError("The component belongs to no scene object.");
    return m_Owner->GetTransform();
}

std::string Component::TypeName() const
{
    int status = 0;
    const char* mangled = typeid(*this).name();
    // The demangled name is allocated with malloc, so it is copied and then freed; on failure the
    // mangled name is used and free receives null.
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    return name;
}

Behaviour::~Behaviour()
{
    TaskScheduler::Main().OnHostGone(m_TaskHostId);
}

std::uint64_t Behaviour::NextTaskHostId() noexcept
{
    // Relaxed order is enough because the ids need only differ; the first is 1.
    static std::atomic<std::uint64_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool Behaviour::IsActiveAndEnabled() const noexcept
{
    return m_Enabled && Owner() && Owner()->ActiveInHierarchy();
}

TaskHandle Behaviour::StartTask(FrameTask task)
{
    return TaskScheduler::Main().Start(*this, std::move(task));
}

void Behaviour::StopAllTasks() noexcept
{
    TaskScheduler::Main().StopAll(*this);
}
} // namespace Platform
