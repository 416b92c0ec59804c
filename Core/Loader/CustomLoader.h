// The UI kit's image loader as the app makes it: an image whose URL is an asset path is
// loaded as a texture asset through the loading facade, and the loader holds one reference on
// the asset loader while the kit shows the image. RegisterExtension (run at application start)
// makes the kit create this kind for every image loader.
// Main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/UiKit/UiImageLoader.h"

#include <memory>

class ILoader;

namespace Platform
{
class Object;
}

class APPBRIDGE_API CustomLoader : public Platform::UiImageLoader,
                                   public std::enable_shared_from_this<CustomLoader>
{
public:
    CustomLoader() = default;

    /// Makes the kit create CustomLoader for its image loaders. A start-up hook.
    static void RegisterExtension();

    /// The asset loader held while the image is loading or shown; null otherwise.
    const std::shared_ptr<ILoader>& Loader() const noexcept { return m_Loader; }

protected:
    void LoadExternal() override;
    void FreeExternal(const std::shared_ptr<Platform::UiTexture>& texture) override;

private:
    void LoadResult(const std::shared_ptr<Platform::Object>& resultObj);

    std::shared_ptr<ILoader> m_Loader;
};
