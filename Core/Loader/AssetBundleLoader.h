// The loader of one asset bundle: the resource P is the bundle P, stored scrambled with the
// bundle scrambler under the hash of the lower-cased P. It first requests and retains a bundle
// loader for each dependency the file list records under the same key (all before the first
// wait, so their reads run in parallel), waits for them, then loads its own bytes through a
// BytesLoader, unscrambles a copy and has the engine create the bundle (at once for Sync, on
// the engine's workers for Async). The result is the engine's bundle.
//
// Disposal unloads the bundle (the assets already taken stay), releases the dependencies and
// destroys the assets pushed into it. An asset loader's first reference on its bundle loader
// is never given back, so a bundle that an asset load reached stays loaded for the whole run.
//
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Loader/ILoader.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class AssetBundle;
class Object;
} // namespace Platform

class APPBRIDGE_API AssetBundleLoader : public ILoader
{
public:
    AssetBundleLoader() = default;

    /// Builds the bundle scrambler m_E from the asset-bundle seed. A start-up hook: the
    /// engine runs it once at application start, before the first scene loads.
    static void Initialize();
    /// The bundle scrambler, shared by every bundle loader; null before Initialize.
    static std::unique_ptr<const EncryptionUtils::XOR> m_E;

    /// The loader of the bundle `url` (the registry keys it by the lower-cased URL, which is
    /// also its file-list key); the init arguments are [loaderMode].
    static std::shared_ptr<AssetBundleLoader> Load(std::string_view url, LoadUtils::LoaderMode loaderMode,
                                                   LoadUtils::LoaderResultDelgate callback = {});

    /// The engine's bundle; null before completion, after a failure and once disposed.
    std::shared_ptr<Platform::AssetBundle> Bundle() const
    {
        return std::static_pointer_cast<Platform::AssetBundle>(ResultObject());
    }
    LoadUtils::LoaderMode Mode() const noexcept { return m_LoaderMode; }
    /// The dependency loaders in file-list order (each holding one reference of this loader),
    /// or null when the bundle has none or they were given back.
    const std::optional<std::vector<std::shared_ptr<AssetBundleLoader>>>& DepLoaders() const noexcept
    {
        return m_DepLoaders;
    }
    /// The assets taken out of this bundle, in the order pushed (null entries included); null
    /// before the first push.
    const std::optional<std::vector<std::shared_ptr<Platform::Object>>>& LoadedAssets() const noexcept
    {
        return m_LoadedAssets;
    }

    /// Records an asset taken out of this bundle (a null one too); it is destroyed at once
    /// when this loader is disposed.
    void PushLoadedAsset(std::shared_ptr<Platform::Object> asset);

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override;
    void DoDispose() override;

private:
    // The bundle's path is the loader's URL, which the task reads in place (no copy).
    Platform::FrameTask CoLoadAssetBundle(std::uint32_t hash);
    // Finishes with `bundle`, unless this loader was released to zero meanwhile: then the
    // bundle is handed to nobody and is unloaded at once.
    void FinishWithBundle(std::shared_ptr<Platform::AssetBundle> bundle);

    LoadUtils::LoaderMode m_LoaderMode = LoadUtils::LoaderMode::Async;
    std::optional<std::vector<std::shared_ptr<AssetBundleLoader>>> m_DepLoaders;
    std::optional<std::vector<std::shared_ptr<Platform::Object>>> m_LoadedAssets;
};
