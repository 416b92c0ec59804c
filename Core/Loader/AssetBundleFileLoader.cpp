#include "appbridge/Loader/AssetBundleFileLoader.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Loader/LoaderArguments.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringUtils.h"

std::shared_ptr<AssetBundleFileLoader> AssetBundleFileLoader::Load(std::string_view path,
                                                                   LoadUtils::LoaderMode loaderMode,
                                                                   LoadUtils::LoaderResultDelgate callback,
                                                                   const Platform::TypeInfo* forceType)
{
    // Init reads the trailing arguments by position, loaderMode at 0 and forceType at 1, so both
    // places must change together.
    return CreateLoaderWith<AssetBundleFileLoader>(path, std::move(callback), loaderMode, forceType);
}

std::string AssetBundleFileLoader::AssetNameOf(std::string_view url)
{
    const std::size_t slash = url.find_last_of('/');
    std::string_view fileName = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // The dot is sought in the file name alone, so a dotted folder cuts nothing:
    // "v1.2/Hero.Red.prefab" gives "hero.red" and "v1.2/Hero" gives "hero".
    if (const std::size_t dot = fileName.find_last_of('.'); dot != std::string_view::npos)
        fileName = fileName.substr(0, dot);
    return StringUtils::ToLowerEx(fileName);
}

void AssetBundleFileLoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args)
{
    const auto loaderMode = LoaderArguments::Get(args, 0, LoadUtils::LoaderMode::Async);
    const auto* forceType = LoaderArguments::Get<const Platform::TypeInfo*>(args, 1, nullptr);
    // The base Init must come before the task starts, because the task reads Url().
    ILoader::Init(hash, url, args);
    StartLoadingTask(CoInitAssetBundleFileLoader(hash, loaderMode, forceType));
}

Platform::FrameTask AssetBundleFileLoader::CoInitAssetBundleFileLoader(std::uint32_t,
                                                                       LoadUtils::LoaderMode loaderMode,
                                                                       const Platform::TypeInfo* forceType)
{
    const auto keepAlive = shared_from_this(); // also when collected while still loading
    const std::string& path = Url();           // set by Init, never changed afterwards
    const auto bundleLoader = AssetBundleLoader::Load(path, loaderMode);
    while (!bundleLoader->IsCompleted())
        co_await Platform::NextFrame();

    // Tested before the first Retain, so a loader released during this wait ends without taking a
    // reference on the bundle.
    if (m_IsReadyDisposed)
    {
        OnFinish(nullptr);
        co_return;
    }
    if (!bundleLoader->ResultObject() || bundleLoader->IsReadyDisposed())
    {
        LogUtils::Error("AssetBundleFileLoader.InitAssetBundleFileLoader -> load AssetBundleLoader failed "
                        "when finished: " +
                        path);
        OnFinish(nullptr);
        co_return;
    }
    // This first reference is never given back: the bundle stays loaded for the whole run.
    bundleLoader->Retain();

    const std::string abAssetName = AssetNameOf(Url());
    const auto bundle = bundleLoader->Bundle();
    std::shared_ptr<Platform::Object> asset;
    // The scene branch leaves m_BundleLoader null, so DoDispose has nothing to release for it.
    if (bundle->HoldsScenes())
    {
        // No asset to load out of a scene bundle; the bridge stands for the ready bundle.
        if (AppBridge* bridge = AppBridge::Instance())
            asset = bridge->shared_from_this();
    }
    else
    {
        if (loaderMode == LoadUtils::LoaderMode::Async)
        {
            co_await Platform::NextFrame();
            const auto request = bundle->LoadAssetAsync(abAssetName, forceType);
            while (!request->IsDone())
                co_await Platform::NextFrame();
            asset = request->Asset();
        }
        else
        {
            asset = bundle->LoadAsset(abAssetName, forceType);
        }
        m_BundleLoader = bundleLoader;
        m_BundleLoader->Retain();
        m_BundleLoader->PushLoadedAsset(asset);
    }

    if (!asset)
        LogUtils::Error("AssetBundleFileLoader.InitAssetBundleFileLoader -> asset is null: " + path);
    // Asset() casts the void pointer straight back to Platform::Object, so it must be erased from
    // that type; the bridge was already converted when assigned to asset.
    OnFinish(std::static_pointer_cast<void>(std::move(asset)));
}

void AssetBundleFileLoader::DoDispose()
{
    // Moving the member out empties it before Release runs, so a repeated call releases nothing.
    if (const auto bundleLoader = std::move(m_BundleLoader))
        bundleLoader->Release();
}
