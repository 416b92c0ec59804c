// The loader of one asset: the asset at path P lives in the bundle P, under P's file name
// without extension, lower-cased. The loader waits for the bundle loader of P, takes a
// reference on it that it never gives back, and loads the asset out of the bundle (at once
// for Sync, on the engine's workers one frame later for Async), optionally restricted to a
// type. A bundle that holds scenes has no asset to load: the result is then the bridge
// component itself, standing for a ready scene bundle. The result is the asset.
//
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Loader/ILoader.h"

#include <memory>
#include <string>
#include <string_view>

namespace Platform
{
class Object;
class TypeInfo;
} // namespace Platform

class AssetBundleLoader;

class APPBRIDGE_API AssetBundleFileLoader : public ILoader
{
public:
    AssetBundleFileLoader() = default;

    /// The loader of the asset at `path`; the init arguments are [loaderMode, forceType]
    /// (null: any type).
    static std::shared_ptr<AssetBundleFileLoader> Load(std::string_view path,
                                                       LoadUtils::LoaderMode loaderMode,
                                                       LoadUtils::LoaderResultDelgate callback = {},
                                                       const Platform::TypeInfo* forceType = nullptr);

    /// The loaded asset; null before completion, after a failure and once disposed.
    std::shared_ptr<Platform::Object> Asset() const
    {
        return std::static_pointer_cast<Platform::Object>(ResultObject());
    }
    /// The bundle loader this loader holds its second reference on; null for a scene bundle,
    /// a failure, and once disposed.
    const std::shared_ptr<AssetBundleLoader>& BundleLoader() const noexcept { return m_BundleLoader; }

    /// The name of the asset for `url` inside its bundle: the file name (after the last
    /// slash) up to its last dot, lower-cased.
    static std::string AssetNameOf(std::string_view url);

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override;
    void DoDispose() override;

private:
    // The asset's path is the loader's URL, which the task reads in place (no copy).
    Platform::FrameTask CoInitAssetBundleFileLoader(std::uint32_t hash, LoadUtils::LoaderMode loaderMode,
                                                    const Platform::TypeInfo* forceType);

    std::shared_ptr<AssetBundleLoader> m_BundleLoader;
};
