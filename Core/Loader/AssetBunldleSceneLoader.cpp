#include "appbridge/Loader/AssetBunldleSceneLoader.h"

#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Loader/LoaderArguments.h"
#include "appbridge/Platform/SceneLoading/SceneLoader.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringUtils.h"

#include <algorithm>

namespace
{
// The file name of `url` (after the last slash).
std::string_view FileNameOf(std::string_view url)
{
    const std::size_t slash = url.find_last_of('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// The extension of the file name, from its last dot (dot included); empty without one.
std::string_view ExtensionOf(std::string_view path)
{
    const std::string_view fileName = FileNameOf(path);
    const std::size_t dot = fileName.find_last_of('.');
    // Without a dot the start is the name's size, which yields an empty view; passing npos to
    // substr would throw.
    return fileName.substr(dot == std::string_view::npos ? fileName.size() : dot);
}
} // namespace

std::shared_ptr<AssetBunldleSceneLoader>
AssetBunldleSceneLoader::Load(std::string_view path, LoadUtils::LoaderMode loaderMode, bool isAdditive,
                              LoadUtils::LoaderResultDelgate callback)
{
    if (path.empty())
        return nullptr;
    std::string scenePath(path);
    // The path is looked up by its last file name; a backslash separates as a slash does.
    std::string slashes(path);
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    // "Levels/Main" becomes "Levels/Main.scene", "Main.v2" becomes "Main.v2.scene", and
    // "Main.SCENE" stays as written.
    if (StringUtils::ToLowerEx(ExtensionOf(slashes)) != kSceneExtension)
        scenePath += kSceneExtension;
    return CreateLoaderWith<AssetBunldleSceneLoader>(scenePath, std::move(callback), loaderMode, isAdditive);
}

void AssetBunldleSceneLoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args)
{
    m_LoaderMode = LoaderArguments::Get(args, 0, LoadUtils::LoaderMode::Async);
    m_IsAdditive = LoaderArguments::Get(args, 1, false);
    ILoader::Init(hash, url, args);
    // Only the last extension goes and the letter case stays: "Levels/Main.v2.scene" gives
    // "Main.v2". The name must be set before the task starts, as PostFinished reads it.
    std::string_view sceneName = FileNameOf(url);
    if (const std::size_t dot = sceneName.find_last_of('.'); dot != std::string_view::npos)
        sceneName = sceneName.substr(0, dot);
    m_SceneName = std::string(sceneName);
    StartLoadingTask(StartAssetBunldleSceneLoader());
}

Platform::FrameTask AssetBunldleSceneLoader::StartAssetBunldleSceneLoader()
{
    const auto keepAlive = shared_from_this(); // also when collected while still loading
    m_LoaderBridge = AssetBundleLoader::Load(Url(), m_LoaderMode);
    // Held before the first wait, so the bundle loader keeps a reference while its bundle loads.
    m_LoaderBridge->Retain();
    // A local: disposal may give the bridge back while this task still waits on it.
    const auto bundleLoader = m_LoaderBridge;
    while (!bundleLoader->IsCompleted())
        co_await Platform::NextFrame();

    if (!bundleLoader->ResultObject() || bundleLoader->IsReadyDisposed())
    {
        LogUtils::Error(
            "AssetBunldleSceneLoader -> StartAssetBunldleSceneLoader load scene assetbundle error: " + Url());
        // Null here when a disposal during the wait already gave the reference back.
        if (const auto held = std::move(m_LoaderBridge))
            held->Release();
        OnFinish(nullptr);
        co_return;
    }
    co_await PostFinished();
    // Whoever reads this result must cast the void pointer to AssetBundleLoader, not to the bundle
    // itself.
    OnFinish(std::static_pointer_cast<void>(m_LoaderBridge));
}

// Runs before OnFinish, once the bundle is ready. In Sync mode it returns without waiting a frame;
// in Async mode it holds completion back until the operation is done.
Platform::FrameTask AssetBunldleSceneLoader::PostFinished()
{
    const auto mode = m_IsAdditive ? Platform::LoadSceneMode::Additive : Platform::LoadSceneMode::Single;
    if (m_LoaderMode == LoadUtils::LoaderMode::Sync)
    {
        Platform::SceneLoader::LoadScene(m_SceneName, mode);
        co_return;
    }
    const auto operation = Platform::SceneLoader::LoadSceneAsync(m_SceneName, mode);
    while (!operation->IsDone())
        co_await Platform::NextFrame();
}

void AssetBunldleSceneLoader::DoDispose()
{
    // Only the bundle reference is given back; no unload of the scene is requested here.
    if (const auto held = std::move(m_LoaderBridge))
        held->Release();
}
