// A resource store for the loader benchmarks: a packaged-assets directory that is also the
// writable root (the desktop identity), with a bridge to host the loaders. Main thread only.
#pragma once

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Utils/StringHash.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace BenchSupport
{
struct DesktopStore
{
    std::filesystem::path Root;
    std::shared_ptr<AppBridge> Bridge;

    /// `name` tells the benchmarks' folders apart in the temporary directory.
    explicit DesktopStore(const std::string& name)
        : Root(std::filesystem::temp_directory_path() /
               ("appbridge-" + name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(Root / "files");
        Platform::ApplicationInfo info;
        info.Platform = Platform::RuntimePlatform::LinuxPlayer;
        info.StreamingAssetsPath = Root.string();
        info.PersistentDataPath = (Root / "data").string();
        info.TemporaryCachePath = (Root / "cache").string();
        Platform::Application::SetInfo(info);
        Platform::Engine::Reset();
        Bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Platform::Engine::RunFrame();
    }
    ~DesktopStore()
    {
        LoaderPrivate::DisposeAll();
        Platform::Engine::Reset();
        std::filesystem::remove_all(Root);
    }
    DesktopStore(const DesktopStore&) = delete;
    DesktopStore& operator=(const DesktopStore&) = delete;

    std::string PathOf(const std::string& resource) const
    {
        return (Root / "files" / StringHash::HashedFileName(resource)).string();
    }
    /// Writes `count` distinct files of `bytes` each; returns their resource paths.
    std::vector<std::string> WriteFiles(const std::string& prefix, int count, std::size_t bytes) const
    {
        std::vector<std::string> paths;
        std::string content(bytes, '\0');
        for (int i = 0; i < count; ++i)
        {
            paths.push_back(prefix + "/file_" + std::to_string(i) + ".bytes");
            for (std::size_t j = 0; j < 64 && j < bytes; ++j)
                content[j] = static_cast<char>(i * 31 + j);
            std::ofstream(PathOf(paths.back()), std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(bytes));
        }
        return paths;
    }
};
} // namespace BenchSupport
