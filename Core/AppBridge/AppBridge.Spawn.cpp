// The template stage's call into the loading facade, kept apart because the asset loaders it
// needs are not part of this build yet.
#include "AppBridge/AppBridge.h"

#include "Platform/Errors.h"

Platform::FrameTask AppBridge::CoLoadAppTemplate(std::string path, AppTemplateCallback callback)
{
    // Without an asset loader the template cannot be loaded. Handing the callback a null
    // would read as a failed load, after which the run-app event fires as if the start had
    // done its work; the stage faults instead, which ends the start sequence loudly.
    static_cast<void>(callback);
    throw Platform::InvalidOperationError(
        "AppBridge.CoSpawnAppTemplate: cannot load the app template [" + path +
        "]: this build has no asset loader (AssetBundleFileLoader, LoadUtils.CoLoadAsset)");
    co_return;
}
