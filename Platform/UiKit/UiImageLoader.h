// The UI kit's image loader: shows the image its URL names. Images from outside the kit's
// packages are loaded and freed through two hooks that a derived loader overrides (the base
// reports every such load as failed); the loader reports the outcome with
// OnExternalLoadSuccess or OnExternalLoadFailed. The kit makes its loaders through
// SetLoaderExtension's factory, so that an app can put its own kind in their place.
// Main thread only.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/UiKit/UiTexture.h"

#include <functional>
#include <memory>
#include <string>

namespace Platform
{
class APPBRIDGE_PLATFORM_API UiImageLoader
{
public:
    UiImageLoader() = default;
    virtual ~UiImageLoader() = default;
    UiImageLoader(const UiImageLoader&) = delete;
    UiImageLoader& operator=(const UiImageLoader&) = delete;

    /// A new loader of the registered kind (the base kind when none is registered).
    static std::shared_ptr<UiImageLoader> Create();
    /// Registers the factory of the app's own loader kind; an empty one restores the base.
    static void SetLoaderExtension(std::function<std::shared_ptr<UiImageLoader>()> factory);

    const std::string& Url() const noexcept { return m_Url; }
    /// Frees what the loader shows and loads the image of `url` (nothing for an empty one).
    void SetUrl(std::string url);
    /// Frees what the loader shows (what the kit does when the loader is disposed).
    void Clear();

    /// The texture shown, or null.
    const std::shared_ptr<UiTexture>& ShownTexture() const noexcept { return m_Texture; }
    /// The last external load failed.
    bool LoadFailed() const noexcept { return m_LoadFailed; }

    /// Called by the load hook (at once or later): shows `texture` and counts one use of it.
    void OnExternalLoadSuccess(std::shared_ptr<UiTexture> texture);
    void OnExternalLoadFailed();

protected:
    /// Loads the external image for Url().
    virtual void LoadExternal() { OnExternalLoadFailed(); }
    /// Frees an external image the loader showed.
    virtual void FreeExternal(const std::shared_ptr<UiTexture>& texture) { texture->ReleaseUse(); }

private:
    std::string m_Url;
    std::shared_ptr<UiTexture> m_Texture;
    bool m_LoadFailed = false;
};
} // namespace Platform
