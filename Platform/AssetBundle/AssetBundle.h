// The engine's asset bundle: a set of named assets made from bundle bytes (BundleReader's
// format), from which single assets are loaded on demand. Loading an asset decodes only that
// asset; the same asset loaded again while it lives is the same object. Unloading a bundle
// keeps the assets already taken from it (they own their data). Bundles that hold scenes are
// known to the scene loader while they are loaded.
// Thread-safe: any thread may call every member (asynchronous loads decode on worker threads);
// the assets handed out follow Asset's rules.
#pragma once

#include "appbridge/Platform/AssetBundle/BundleReader.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class Asset;
class AssetBundleCreateRequest;
class AssetBundleRequest;
class TypeInfo;

class APPBRIDGE_PLATFORM_API AssetBundle final : public Object
{
public:
    /// The bundle made from `data` at once, or null when the data fails the format's checks
    /// (logged as a warning with the reason).
    static std::shared_ptr<AssetBundle> LoadFromMemory(Bytes data);
    /// The same, checking the data on a worker thread of the platform's pool.
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(Bytes data);
    /// The same, with the data made by `makeData` on that worker right before it is checked:
    /// for data that must first be unpacked, so that the calling thread does none of that work.
    /// A fault in `makeData` yields no bundle.
    static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(std::function<Bytes()> makeData);

    /// Bundles that hold scenes, while loaded, in the order they were created.
    static std::vector<std::shared_ptr<AssetBundle>> LoadedSceneBundles();

    bool HoldsScenes() const noexcept { return m_HoldsScenes; }
    /// The paths of the bundles this one was packed against.
    const std::vector<std::string>& Dependencies() const noexcept { return m_Dependencies; }
    /// Every asset's (lower-case) name, in table order; empty once unloaded.
    std::vector<std::string> AssetNames() const;
    bool Contains(std::string_view name) const;

    /// The asset named `name` (compared lower-cased), restricted to `type` or types derived
    /// from it when one is given; null when there is none such, or once unloaded. An asset
    /// whose bytes do not decode is logged as an error and yields null.
    std::shared_ptr<Object> LoadAsset(std::string_view name, const TypeInfo* type = nullptr);
    /// The same, decoding on a worker thread of the platform's pool.
    std::shared_ptr<AssetBundleRequest> LoadAssetAsync(std::string_view name, const TypeInfo* type = nullptr);

    /// Unloads the bundle: it frees its data, reads as destroyed and loads nothing more. The
    /// assets already taken from it stay usable. Unloading again does nothing.
    void Unload();

    struct PrivateTag
    {
    };
    AssetBundle(PrivateTag, BundleReader reader);
    ~AssetBundle() override;

private:
    static std::shared_ptr<AssetBundle> Create(Bytes data);
    // Finds the entry and returns a cached live asset, or sets `reader` and `index` for a decode.
    std::shared_ptr<Object> Lookup(std::string_view name, const TypeInfo* type,
                                   std::shared_ptr<const BundleReader>& reader, std::size_t& index);
    std::shared_ptr<Object> Decode(const BundleReader& reader, std::size_t index);

    const bool m_HoldsScenes;
    const std::vector<std::string> m_Dependencies;
    mutable std::mutex m_Mutex;                   // guards m_Reader and m_Loaded
    std::shared_ptr<const BundleReader> m_Reader; // null once unloaded
    std::vector<std::weak_ptr<Asset>> m_Loaded;   // per entry: the asset handed out
};
} // namespace Platform
