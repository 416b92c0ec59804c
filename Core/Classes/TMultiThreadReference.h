// The process-wide recycling pool of TReference for use from any thread: one lock per T
// serialises the pool access. Init() runs outside the lock, Clear() inside it. Its pool is
// separate from TReference<T>'s pool for the same T.
// Thread-safe.
#pragma once

#include "appbridge/Classes/TReference.h"

#include <mutex>

template <PoolableReference T> class TMultiThreadReference
{
public:
    /// The type is used only through its static operations.
    TMultiThreadReference() = default;

    /// At most this many objects are kept; 100 at start. May be written from any thread
    /// without a lock; a release in progress sees the old or the new value.
    static std::int32_t PoolMaxCount() noexcept { return Pool().MaxCount.load(std::memory_order_relaxed); }
    static void SetPoolMaxCount(std::int32_t count) noexcept
    {
        Pool().MaxCount.store(count, std::memory_order_relaxed);
    }
    static std::size_t PoolCount()
    {
        ReferencePoolState& pool = Pool();
        std::lock_guard lock(pool.Lock);
        return pool.Objects.size();
    }

    [[nodiscard]] static std::unique_ptr<T> AcquireReference()
    {
        std::unique_ptr<T> object;
        {
            ReferencePoolState& pool = Pool();
            std::lock_guard lock(pool.Lock);
            object = ReferencePoolDetail::TakeOldest<T>(pool);
        }
        if (!object)
            object = std::make_unique<T>();
        ReferencePoolDetail::CallInit(*object);
        return object;
    }

    /// An empty handle returns at once, without taking the lock.
    static void ReleaseReference(std::unique_ptr<T> r)
    {
        if (!r)
            return;
        ReferencePoolState& pool = Pool();
        std::lock_guard lock(pool.Lock);
        ReferencePoolDetail::CallClear(*r);
        ReferencePoolDetail::KeepIfRoom(pool, r);
    }

private:
    static ReferencePoolState& Pool()
    {
        static ReferencePoolState& pool =
            ReferencePoolState::State(typeid(T), ReferencePoolState::Kind::MultiThread);
        return pool;
    }
};
