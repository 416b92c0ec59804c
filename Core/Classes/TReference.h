// Process-wide recycling pools for small objects of a class type T: TReference<T> for use
// from one thread, TMultiThreadReference<T> (in its own header) for use from any thread.
// Objects handed out are owned through std::unique_ptr: releasing moves the handle back into
// the pool, so a released handle is empty and the same object cannot be released twice.
// TReference<T> has no lock: use it from one thread only.
#pragma once

#include "appbridge/Classes/IReference.h"
#include "appbridge/Classes/ReferencePoolState.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeinfo>

/// What a pool can recycle: a class type with a public parameterless constructor.
template <class T>
concept PoolableReference = std::is_class_v<T> && std::default_initializable<T> && std::destructible<T>;

namespace ReferencePoolDetail
{
/// The object's IReference side, if it has one. A polymorphic T is asked at run time, so a
/// derived object that implements the interface is reset too.
template <class T> IReference* AsReference(T& object) noexcept
{
    if constexpr (std::is_convertible_v<T*, IReference*>)
        return &object;
    else if constexpr (std::is_polymorphic_v<T>)
        return dynamic_cast<IReference*>(&object);
    else
        return nullptr;
}

template <class T> void CallInit(T& object)
{
    if (IReference* reference = AsReference(object))
        reference->Init();
}

template <class T> void CallClear(T& object)
{
    if (IReference* reference = AsReference(object))
        reference->Clear();
}

inline bool HasRoom(const ReferencePoolState& pool) noexcept
{
    return static_cast<std::int64_t>(pool.Objects.size()) < pool.MaxCount.load(std::memory_order_relaxed);
}

/// The oldest pooled object, or null when the pool is empty. The caller holds the pool's
/// lock where it has one.
template <class T> std::unique_ptr<T> TakeOldest(ReferencePoolState& pool) noexcept
{
    if (pool.Objects.empty())
        return nullptr;
    std::unique_ptr<T> object(static_cast<T*>(pool.Objects.front()));
    pool.Objects.pop_front();
    return object;
}

/// Keeps the object if the pool has room; otherwise it is destroyed with the handle.
template <class T> void KeepIfRoom(ReferencePoolState& pool, std::unique_ptr<T>& object)
{
    if (HasRoom(pool))
    {
        pool.Objects.push_back(object.get());
        object.release();
    }
}
} // namespace ReferencePoolDetail

template <PoolableReference T> class TReference
{
public:
    /// The type is used only through its static operations.
    TReference() = default;

    /// At most this many objects are kept; 100 at start. Lowering it does not shrink the
    /// pool; 0 or less turns the pool off.
    static std::int32_t PoolMaxCount() noexcept { return Pool().MaxCount.load(std::memory_order_relaxed); }
    static void SetPoolMaxCount(std::int32_t count) noexcept
    {
        Pool().MaxCount.store(count, std::memory_order_relaxed);
    }
    /// Objects waiting in the pool.
    static std::size_t PoolCount() noexcept { return Pool().Objects.size(); }

    /// The oldest pooled object, or a new one; Init() has been called on it.
    [[nodiscard]] static std::unique_ptr<T> AcquireReference()
    {
        std::unique_ptr<T> object = ReferencePoolDetail::TakeOldest<T>(Pool());
        if (!object)
            object = std::make_unique<T>();
        ReferencePoolDetail::CallInit(*object);
        return object;
    }

    /// Calls Clear() and keeps the object if the pool has room; otherwise the object is
    /// destroyed. An empty handle is ignored. If Clear() throws, the object is destroyed
    /// and the error reaches the caller.
    static void ReleaseReference(std::unique_ptr<T> r)
    {
        if (!r)
            return;
        ReferencePoolDetail::CallClear(*r);
        ReferencePoolDetail::KeepIfRoom(Pool(), r);
    }

private:
    static ReferencePoolState& Pool()
    {
        // Each module caches its own reference; all of them point to the one shared state.
        static ReferencePoolState& pool =
            ReferencePoolState::State(typeid(T), ReferencePoolState::Kind::SingleThread);
        return pool;
    }
};
