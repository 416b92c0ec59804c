#include "appbridge/Classes/ReferencePoolState.h"

#include <memory>
#include <unordered_map>
#include <utility>

namespace
{
struct PoolKey
{
    std::type_index Type;
    ReferencePoolState::Kind Kind;
    bool operator==(const PoolKey&) const = default;
};

struct PoolKeyHash
{
    std::size_t operator()(const PoolKey& key) const noexcept
    {
        return key.Type.hash_code() * 2 + static_cast<std::size_t>(key.Kind);
    }
};

struct PoolRegistry
{
    std::mutex Lock; // guards Pools
    std::unordered_map<PoolKey, std::unique_ptr<ReferencePoolState>, PoolKeyHash> Pools;
};

PoolRegistry& Registry()
{
    // Never destroyed: the pools live for the whole process, and the objects they hold may
    // belong to code modules whose destructors are gone by the time statics are torn down.
    static PoolRegistry* registry = new PoolRegistry;
    return *registry;
}
} // namespace

ReferencePoolState& ReferencePoolState::State(std::type_index type, Kind kind)
{
    PoolRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    auto& slot = registry.Pools[PoolKey{type, kind}];
    if (!slot)
        slot = std::make_unique<ReferencePoolState>();
    return *slot;
}
