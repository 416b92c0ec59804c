// The base of every engine object (scene objects and their components): a name and a
// destroyed state. "Missing" means a null pointer or an object the engine has destroyed;
// IsMissing is the one test for it.
// Main thread only, except IsDestroyed, which any thread may read.
#pragma once

#include "appbridge/Platform/Export.h"

#include <atomic>
#include <memory>
#include <string>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Object : public std::enable_shared_from_this<Object>
{
public:
    Object() = default;
    Object(const Object& other) : std::enable_shared_from_this<Object>(), m_Name(other.m_Name) {}
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    const std::string& Name() const noexcept { return m_Name; }
    void SetName(std::string name) { m_Name = std::move(name); }

    /// True once the engine has destroyed the object (at the end of the frame in which it was
    /// destroyed, or at once for immediate destruction).
    bool IsDestroyed() const noexcept { return m_Destroyed.load(std::memory_order_acquire); }

protected:
    void MarkDestroyed() noexcept { m_Destroyed.store(true, std::memory_order_release); }

private:
    std::string m_Name;
    std::atomic<bool> m_Destroyed{false};
};

/// Null or destroyed.
template <class T> bool IsMissing(const std::shared_ptr<T>& object) noexcept
{
    return !object || object->IsDestroyed();
}
template <class T> bool IsMissing(const T* object) noexcept
{
    return !object || object->IsDestroyed();
}
template <class T> bool IsAlive(const std::shared_ptr<T>& object) noexcept
{
    return !IsMissing(object);
}
} // namespace Platform
