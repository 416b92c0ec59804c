/*
 * Finds a named scene in the loaded scene bundles and creates its objects, either at once or over
 * later frames. Both paths pick a bundle with BundleHolding and end in Build, which clears old
 * objects in Single mode and then instantiates each root of the scene description. The
 * asynchronous path starts FinishAsync as a task on a hidden host and hands back an operation,
 * which that task marks done after Build returns.
 */
#include "appbridge/Platform/SceneLoading/SceneLoader.h"

#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TemplateInstantiation.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"

#include <string>

namespace Platform
{
namespace
{
// Hosts the tasks that finish asynchronous loads. It belongs to no scene object, so no scene
// load destroys it; Engine::Reset ends its tasks with every other.
class SceneLoadHost final : public Behaviour
{
};

Behaviour& Host()
{
    TaskScheduler::Main(); // made first, so that it outlives the host
    static const auto host = std::make_shared<SceneLoadHost>();
    return *host;
}

std::shared_ptr<AssetBundle> BundleHolding(std::string_view name)
{
    // The first match wins: if two loaded bundles hold the same name, the order of
    // LoadedSceneBundles decides.
    for (auto& bundle : AssetBundle::LoadedSceneBundles())
        if (bundle->Contains(name))
            return bundle;
    EngineLog::Error("SceneLoader: no loaded scene bundle holds the scene '" + std::string(name) + "'.");
    return nullptr;
}

} // namespace

bool SceneLoader::Build(const SceneAsset* scene, std::string_view name, LoadSceneMode mode)
{
    // A failed dynamic_cast in either caller arrives here as null, so an asset of another type
    // ends as a logged failure.
    if (!scene || scene->IsDestroyed())
    {
        EngineLog::Error("SceneLoader: the scene '" + std::string(name) + "' cannot be loaded.");
        return false;
    }
    // Clearing waits until the scene has passed the check above, so a missing or destroyed one
    // leaves the current objects in place.
    if (mode == LoadSceneMode::Single)
        Scene::Main().UnloadNonPersistentObjects();
    try
    {
        for (const TemplateNode& root : scene->Description().Roots)
            InstantiateTemplateNode(root, nullptr);
    }
    catch (const std::exception& error)
    {
        // Returning false instead of letting the exception out lets FinishAsync reach Finish, so a
        // polled operation still becomes done.
        EngineLog::Error("SceneLoader: the scene '" + std::string(name) +
                         "' cannot be built: " + FullText(error));
        return false;
    }
    return true;
}

// The parameters are owned values because the coroutine runs on after LoadSceneAsync has returned;
// a string_view name could dangle by the time Build uses it.
FrameTask SceneLoader::FinishAsync(std::shared_ptr<AssetBundleRequest> request,
                                   std::shared_ptr<SceneLoadOperation> operation, std::string name,
                                   LoadSceneMode mode)
{
    // Even a scene decoded at once is built in a later frame, as the engine's loads are.
    co_await NextFrame();
    co_await request;
    operation->Finish(Build(dynamic_cast<const SceneAsset*>(request->Asset().get()), name, mode));
}

bool SceneLoader::LoadScene(std::string_view name, LoadSceneMode mode)
{
    auto bundle = BundleHolding(name);
    if (!bundle)
        return false;
    auto scene = bundle->LoadAsset(name, TypeRegistry::Of<SceneAsset>());
    return Build(dynamic_cast<const SceneAsset*>(scene.get()), name, mode);
}

std::shared_ptr<SceneLoadOperation> SceneLoader::LoadSceneAsync(std::string_view name, LoadSceneMode mode)
{
    auto operation = std::make_shared<SceneLoadOperation>();
    auto bundle = BundleHolding(name);
    if (!bundle)
    {
        // Finished before it is returned, so the caller's first poll already finds it done and
        // unsuccessful.
        operation->Finish(false);
        return operation;
    }
    auto request = bundle->LoadAssetAsync(name, TypeRegistry::Of<SceneAsset>());
    Host().StartTask(FinishAsync(std::move(request), operation, std::string(name), mode));
    return operation;
}
} // namespace Platform
