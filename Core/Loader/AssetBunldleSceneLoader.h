// The loader of one scene: scenes ship in bundles of their own, one per scene path (which
// always ends in ".scene"). The loader holds one reference on the scene's bundle loader,
// waits for the bundle, then has the engine's scene loader load the scene by name, replacing
// the loaded scenes or added to them (at once for Sync; for Async it completes once the
// engine has finished). The result is the bundle loader. While the loader is registered,
// loading the same path again gives it back: the scene is not loaded a second time.
//
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Loader/ILoader.h"

#include <memory>
#include <string>
#include <string_view>

class AssetBundleLoader;

class APPBRIDGE_API AssetBunldleSceneLoader : public ILoader
{
public:
    AssetBunldleSceneLoader() = default;

    /// The extension every scene path carries.
    static constexpr std::string_view kSceneExtension = ".scene";

    /// The loader of the scene at `path`, ".scene" appended unless the path's extension is
    /// that in any letter case; null for an empty path (the callback is not called). The init
    /// arguments are [loaderMode, isAdditive].
    static std::shared_ptr<AssetBunldleSceneLoader>
    Load(std::string_view path, LoadUtils::LoaderMode loaderMode = LoadUtils::LoaderMode::Async,
         bool isAdditive = false, LoadUtils::LoaderResultDelgate callback = {});

    /// The scene's name: the file name of Url without extension, as the first request wrote it.
    const std::string& SceneName() const noexcept { return m_SceneName; }
    LoadUtils::LoaderMode Mode() const noexcept { return m_LoaderMode; }
    bool IsAdditive() const noexcept { return m_IsAdditive; }
    /// The scene's bundle loader, held by one reference of this loader; null after a failure
    /// and once disposed.
    const std::shared_ptr<AssetBundleLoader>& LoaderBridge() const noexcept { return m_LoaderBridge; }

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override;
    void DoDispose() override;

private:
    Platform::FrameTask StartAssetBunldleSceneLoader();
    Platform::FrameTask PostFinished();

    std::shared_ptr<AssetBundleLoader> m_LoaderBridge;
    std::string m_SceneName;
    LoadUtils::LoaderMode m_LoaderMode = LoadUtils::LoaderMode::Async;
    bool m_IsAdditive = false;
};
