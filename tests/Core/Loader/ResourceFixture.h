// A loader fixture with a resource store on disk: a packaged-assets directory (also the root
// of the packaged-asset reader) and a writable data directory, the roots fixed by the
// bridge's first frame, and helpers that place a resource's stored file in either copy.
#pragma once

#include "LoaderFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/Utils/StringHash.h"

#include <dlfcn.h>
#include <filesystem>

namespace LoaderTests
{
using TestSupport::SetPackagedAssetRoot;

class ResourceFixture : public LoaderFixture
{
protected:
    explicit ResourceFixture(Platform::RuntimePlatform platform = Platform::RuntimePlatform::LinuxPlayer)
        : LoaderFixture(platform)
    {
        auto info = Platform::Application::Info();
        info.StreamingAssetsPath = (dir.Path() / "StreamingAssets").string();
        info.PersistentDataPath = (dir.Path() / "data").string();
        info.TemporaryCachePath = (dir.Path() / "cache").string();
        Platform::Application::SetInfo(info);
        std::filesystem::create_directories(dir.Path() / "StreamingAssets" / "files");
        std::filesystem::create_directories(dir.Path() / "data" / "files");
        SetPackagedAssetRoot(info.StreamingAssetsPath);
        StartBridge();
    }
    ~ResourceFixture() override { SetPackagedAssetRoot(""); }

    /// The stored file of resource `path` (hashed as given) in the package or the data copy.
    std::filesystem::path Packaged(const std::string& path) const
    {
        return dir.Path() / "StreamingAssets" / "files" / StringHash::HashedFileName(path);
    }
    std::filesystem::path InData(const std::string& path) const
    {
        return dir.Path() / "data" / "files" / StringHash::HashedFileName(path);
    }

    TestSupport::TempDir dir;
};

} // namespace LoaderTests
