// The loading half of LoadUtils: bytes, assets, lists of assets and scenes through the
// loaders, and the resource pool that holds their references for a caller.
#include "appbridge/Utils/LoadUtils.h"

#include "appbridge/Loader/AssetBundleFileLoader.h"
#include "appbridge/Loader/AssetBunldleSceneLoader.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Errors.h"

namespace
{
using LoaderMode = LoadUtils::LoaderMode;

// Loads bytes, assets, lists of assets and scenes through the loaders, and ties how long a loaded
// result is held to an optional pool. Successful byte and asset loads go through AddToPool, which
// takes a reference on the loader; the pool gives its references back in FreeAll or on
// destruction. Failed loads are not pooled and yield null or false, except that CoLoadScene
// reports no outcome. The synchronous functions return the result, the Async ones report from the
// loader's completion, and the Co ones poll once a frame until loading ends.
void AddToPool(const std::shared_ptr<LoadUtils::ResourcePool>& pool, const std::shared_ptr<ILoader>& loader)
{
    if (pool)
        pool->AddLoader(loader);
}

// The frame tasks' callbacks are required; a missing one is the caller's error, raised inside
// the task (where the scheduler reports it) after the pool took its reference.
template <class Callback> const Callback& Required(const Callback& callback, const char* operation)
{
    if (!callback)
        throw Platform::NullArgumentError(std::string("LoadUtils.") + operation +
                                          ": the callback is required");
    return callback;
}

// The cast is unchecked, so this may be used only on a loader whose result object really is a
// Platform::Object. A null result stays null.
std::shared_ptr<Platform::Object> AssetOf(const ILoader& loader)
{
    return std::static_pointer_cast<Platform::Object>(loader.ResultObject());
}
} // namespace

// ---- ResourcePool -----------------------------------------------------------------------------

LoadUtils::ResourcePool::ResourcePool() = default;

LoadUtils::ResourcePool::~ResourcePool()
{
    FreeAll();
}

// Adding the same loader twice is balanced: it is retained twice, listed twice and released twice.
void LoadUtils::ResourcePool::AddLoader(const std::shared_ptr<ILoader>& loader)
{
    loader->Retain();
    m_Loaders.push_back(loader);
}

void LoadUtils::ResourcePool::FreeAll()
{
    // The list is moved out before anything is released, so a Release that reaches back into this
    // pool finds it empty instead of changing the vector being walked. The local copies also keep
    // the loaders alive until the loop ends.
    const std::vector<std::shared_ptr<ILoader>> loaders = std::move(m_Loaders);
    m_Loaders.clear();
    for (const auto& loader : loaders)
        loader->Release();
}

// ---- Bytes and assets -------------------------------------------------------------------------

Platform::SharedBytes LoadUtils::LoadBytes(std::string_view path, const std::shared_ptr<ResourcePool>& pool)
{
    const auto loader = BytesLoader::Load(path, LoaderMode::Sync);
    if (!loader->IsSuccess())
        return nullptr;
    AddToPool(pool, loader);
    return loader->Bytes();
}

std::shared_ptr<Platform::Object> LoadUtils::LoadAsset(std::string_view path,
                                                       const std::shared_ptr<ResourcePool>& pool,
                                                       const Platform::TypeInfo* forceType)
{
    const auto loader = AssetBundleFileLoader::Load(path, LoaderMode::Sync, {}, forceType);
    if (!loader->IsSuccess())
        return nullptr;
    AddToPool(pool, loader);
    return loader->Asset();
}

// An empty path starts no load: the callback gets null before this returns, and so does the
// caller. Otherwise the returned loader may still be running.
std::shared_ptr<ILoader> LoadUtils::LoadAssetAsync(std::string_view path, AssetCallback callback,
                                                   std::shared_ptr<ResourcePool> pool,
                                                   const Platform::TypeInfo* forceType)
{
    if (path.empty())
    {
        if (callback)
            callback(nullptr);
        return nullptr;
    }
    // The completion owns the callback and a share of the pool, so the pool outlives the load even
    // if the caller drops it.
    auto completion =
        [callback = std::move(callback), pool = std::move(pool)](const std::shared_ptr<ILoader>& loader)
    {
        if (loader->IsSuccess())
        {
            // Pooled before the callback runs, so the reference is already held when the caller
            // sees the asset.
            AddToPool(pool, loader);
            if (callback)
                callback(AssetOf(*loader));
        }
        else if (callback)
        {
            callback(nullptr);
        }
    };
    return AssetBundleFileLoader::Load(path, LoaderMode::Async, std::move(completion), forceType);
}

// The parameters are taken by value because the coroutine outlives the call that starts it; a view
// or reference could dangle after the first suspension.
Platform::FrameTask LoadUtils::CoLoadAsset(std::string path, AssetCallback callback,
                                           std::shared_ptr<ResourcePool> pool)
{
    const auto loader = AssetBundleFileLoader::Load(path, LoaderMode::Async);
    while (!loader->IsCompleted())
        co_await Platform::NextFrame();
    if (!loader->IsSuccess())
    {
        Required(callback, "CoLoadAsset")(nullptr);
        co_return;
    }
    AddToPool(pool, loader);
    Required(callback, "CoLoadAsset")(loader->Asset());
}

Platform::FrameTask LoadUtils::CoLoadAssetList(std::vector<std::string> pathList, AssetListCallback callback,
                                               std::shared_ptr<ResourcePool> pool)
{
    // Shared with the completions, which may run after this task has ended (a loader that
    // completes once the task's host is gone).
    struct Progress
    {
        std::size_t LoadCounter = 0;
        std::vector<std::shared_ptr<Platform::Object>> ResultObjs;
    };
    const auto progress = std::make_shared<Progress>();
    // Sized before any load starts, so each completion can write to its own index whenever it
    // runs.
    progress->ResultObjs.resize(pathList.size());
    for (std::size_t i = 0; i < pathList.size(); ++i)
    {
        AssetBundleFileLoader::Load(pathList[i], LoaderMode::Async,
                                    [progress, pool, i](const std::shared_ptr<ILoader>& loader)
                                    {
                                        // Counted before the success check, because the wait below
                                        // needs failures too; otherwise one failed path would keep
                                        // the task waiting forever.
                                        ++progress->LoadCounter;
                                        if (!loader->IsSuccess())
                                            return;
                                        // Results keep the order of the paths, not of completion.
                                        // With three paths where the second fails, the counter
                                        // reaches 3 and the list holds asset, null, asset.
                                        progress->ResultObjs[i] = AssetOf(*loader);
                                        AddToPool(pool, loader);
                                    });
    }
    // An empty path list skips the wait, and the callback gets an empty list without a frame
    // passing.
    while (progress->LoadCounter < pathList.size())
        co_await Platform::NextFrame();
    if (callback)
        callback(progress->ResultObjs);
}

Platform::FrameTask LoadUtils::CoLoadBytes(std::string path, BytesCallback callback,
                                           std::shared_ptr<ResourcePool> pool)
{
    const auto loader = BytesLoader::Load(path, LoaderMode::Async);
    while (!loader->IsCompleted())
        co_await Platform::NextFrame();
    if (!loader->IsSuccess())
    {
        Required(callback, "CoLoadBytes")(nullptr);
        co_return;
    }
    AddToPool(pool, loader);
    Required(callback, "CoLoadBytes")(loader->Bytes());
}

// ---- Scenes -----------------------------------------------------------------------------------

void LoadUtils::LoadSceneAsync(std::string_view path, SceneCallback callback, bool isAdditive)
{
    // The callback runs inside the loader's completion, where a fault would stop the other
    // callbacks and the automatic release: a missing one is skipped instead.
    const auto loader = AssetBunldleSceneLoader::Load(path, LoaderMode::Async, isAdditive,
                                                      [callback](const std::shared_ptr<ILoader>& loader)
                                                      {
                                                          // The callback is copied into the completion, not
                                                          // moved, because it is still needed below when no
                                                          // loader comes back.
                                                          if (callback)
                                                              callback(loader->IsSuccess());
                                                      });
    if (!loader && callback)
        callback(false);
}

// Ends when the loader completes, whether or not it succeeded, so a finished task does not prove
// that the scene loaded.
Platform::FrameTask LoadUtils::CoLoadScene(std::string path, bool isAdditive)
{
    const auto loader = AssetBunldleSceneLoader::Load(path, LoaderMode::Async, isAdditive);
    if (!loader)
        throw Platform::ArgumentError("LoadUtils.CoLoadScene: the scene path is empty");
    while (!loader->IsCompleted())
        co_await Platform::NextFrame();
}
