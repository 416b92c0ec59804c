// The state behind the object pools: one first-in-first-out queue, its size limit and its
// lock for each pooled type and pool kind. It lives in the resident library so that the
// resident library, the hot code modules and the programs that load them share one pool
// per type; a pool template kept in each module's own copy would split it.
// Thread-safe: State() may be called from any thread; each state's queue is guarded by its
// Lock wherever the pool kind needs it.
#pragma once

#include "appbridge/AppBridgeExport.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <typeindex>

class APPBRIDGE_API ReferencePoolState
{
public:
    enum class Kind
    {
        SingleThread,
        MultiThread,
    };

    static constexpr std::int32_t kDefaultMaxCount = 100;

    /// The one state of the pool of `kind` for `type`, created empty at first use and kept
    /// for the whole process.
    static ReferencePoolState& State(std::type_index type, Kind kind);

    ReferencePoolState() = default;
    ReferencePoolState(const ReferencePoolState&) = delete;
    ReferencePoolState& operator=(const ReferencePoolState&) = delete;

    /// Pooled objects, oldest first. Each entry is owned by the pool and points to an object
    /// of the pool's type. Guarded by Lock for the multi-thread kind.
    std::deque<void*> Objects;
    /// Written without a lock by callers; relaxed atomic so that a concurrent write is
    /// simply seen or not seen by the next release.
    std::atomic<std::int32_t> MaxCount{kDefaultMaxCount};
    /// Used by the multi-thread kind only; held around queue access and Clear().
    std::mutex Lock;
};
