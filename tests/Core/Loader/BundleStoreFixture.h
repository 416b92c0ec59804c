// A loader fixture with real asset bundles in the resource store: bundles made with the
// engine's bundle writer, scrambled with the bundle scrambler and stored under the hash of
// their lower-cased path, plus a file list holding their dependencies. Reads can be held in the
// background reader's queue while its workers wait at held reads, until the test lets them go.
#pragma once

#include "ReadGates.h"
#include "ResourceFixture.h"
#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace LoaderTests
{
/// The bytes of a bundle holding one text asset named `name`.
inline Platform::Bytes TextBundle(const std::string& name, const std::string& text = "text of an asset")
{
    Platform::BundleWriter writer;
    writer.AddAsset(name, Platform::BundleFormat::AssetType::Text, Platform::AsBytes(text));
    return writer.Build();
}

/// The bytes of a bundle holding one 2x2 texture named `name`.
inline Platform::Bytes TextureBundle(const std::string& name)
{
    const Platform::Bytes rgba(2 * 2 * 4, 0x7F);
    Platform::BundleWriter writer;
    writer.AddAsset(name, Platform::BundleFormat::AssetType::Texture,
                    Platform::AssetEncoding::EncodeTexture(2, 2, rgba));
    return writer.Build();
}

/// The bytes of a scene bundle holding the scene `sceneName` with one root object per name.
inline Platform::Bytes SceneBundle(const std::string& sceneName, const std::vector<std::string>& rootNames)
{
    Platform::SceneDescription scene;
    scene.Name = sceneName;
    for (const auto& name : rootNames)
        scene.Roots.push_back(Platform::TemplateNode{.Name = name});
    Platform::BundleWriter writer;
    writer.SetHoldsScenes(true);
    writer.AddAsset(sceneName, Platform::BundleFormat::AssetType::Scene,
                    Platform::TemplateBinary::EncodeScene(scene));
    return writer.Build();
}

/// The names of the scene's root objects, in order.
inline std::vector<std::string> RootNames()
{
    std::vector<std::string> names;
    for (const auto& root : Platform::Scene::Main().RootObjects())
        names.push_back(root->Name());
    return names;
}

class BundleStoreFixture : public ResourceFixture
{
protected:
    explicit BundleStoreFixture(Platform::RuntimePlatform platform = Platform::RuntimePlatform::LinuxPlayer)
        : ResourceFixture(platform)
    {
        std::signal(SIGPIPE, SIG_IGN);
        FileUtils::Initialize();
        AssetBundleLoader::Initialize();
        PublishFileList(); // an empty list, so that no earlier test's dependencies are in force
        Log->Clear();
    }
    ~BundleStoreFixture() override
    {
        if (HasFailure())
            for (const auto& entry : Log->Entries())
                std::fprintf(stderr, "log %d: %s\n", static_cast<int>(entry.Level), entry.Text.c_str());
        // Whatever a test left held is let go, so no worker outlives it.
        m_Gates.OpenAll();
        WaitFor([] { return !AsyncLoadUtils::IsLoading(); });
    }

    /// Stores `bundle` for the resource `path`: scrambled, under the hash of the lower-cased
    /// path, in the package.
    void PutBundle(const std::string& path, const Platform::Bytes& bundle)
    {
        TestSupport::WriteBytes(StoredFile(path), AssetBundleLoader::m_E->C(bundle));
    }
    /// Records `dependencies` for `path` in the file list (published by PublishFileList).
    void SetDependencies(const std::string& path, std::vector<std::string> dependencies)
    {
        m_Dependencies[StringUtils::ToLowerEx(path)] = std::move(dependencies);
    }
    /// Writes the file list with every dependency recorded so far and puts it in force.
    void PublishFileList()
    {
        LoadUtils::FileListInfo list;
        list.PackageVersion = "1.0";
        list.ResourceVersion = 1;
        list.AOTMetaAssemblyNames.emplace();
        list.HotDllList.emplace();
        for (const auto& [path, dependencies] : m_Dependencies)
        {
            LoadUtils::AssetInfo info;
            info.Dependencies.emplace();
            for (const auto& dependency : dependencies)
                info.Dependencies->push_back(dependency);
            list.AssetDict.emplace(StringHash::ComputeUnsigned(path), std::move(info));
        }
        TestSupport::WriteBytes(dir.Path() / "StreamingAssets" / "files" /
                                    StringHash::HashedFileName("filelist.json"),
                                FileUtils::EncodeFileContents(101, LoadUtils::SaveFileListPayload(list)));
        LoadUtils::LoadAssetFileList();
        // Only the loaders' lines matter to the tests.
        for (const auto& entry : Log->Entries())
            if (entry.Level != Platform::LogLevel::Info)
                return;
        Log->Clear();
    }

    /// Holds every worker of the background reader at the gate of a read, so that every read
    /// requested from now on waits in the queue until ReleaseWorkers.
    void HoldWorkers()
    {
        for (int i = 0; i < AsyncLoadUtils::m_MaxLoadTaskCount; ++i)
        {
            const std::string held = m_Gates.Add(dir.Path() / ("held-" + std::to_string(m_HeldMade++)));
            m_Held.push_back(held);
            AsyncLoadUtils::Load(held, FileUtils::ResourcePathType::Persistent);
        }
    }
    /// Lets the held workers go; false when a worker never reached its held read.
    bool ReleaseWorkers()
    {
        bool released = true;
        for (const auto& held : m_Held)
            released = WaitFor([&] { return m_Gates.Open(held, ""); }) && released;
        m_Held.clear();
        return released;
    }
    /// The error lines of the log, without those of the background reader's own failures.
    std::vector<std::string> Errors()
    {
        std::vector<std::string> errors;
        for (auto& text : Log->Texts(Platform::LogLevel::Error))
            if (text.find("AsyncLoadUtils.AsyncLoad error:") != 0)
                errors.push_back(std::move(text));
        return errors;
    }

    std::filesystem::path StoredFile(const std::string& path) const
    {
        return Packaged(StringUtils::ToLowerEx(path));
    }

    /// Runs frames until `seconds` of game time passed (the automatic release is 3 s).
    void Seconds(double seconds)
    {
        const double until = Platform::Time::GameTime() + seconds;
        while (Platform::Time::GameTime() < until)
            Frame();
    }
    /// Runs frames until the next collection pass has run.
    void CollectOnce()
    {
        const double before = Platform::Time::UnscaledTime();
        Platform::Engine::StepSeconds(LoaderPrivate::GCIntervalTime() + 0.1);
        ASSERT_GT(Platform::Time::UnscaledTime(), before);
    }

    static std::uint32_t Key(const std::string& path)
    {
        return StringHash::ComputeUnsigned(StringUtils::ToLowerEx(path));
    }
    /// The registered loader of `Kind` for `path`, or null.
    template <class Kind> static std::shared_ptr<Kind> Registered(const std::string& path)
    {
        auto& loaders = LoaderPrivate::GetTypeDict(typeid(Kind));
        const auto found = loaders.find(Key(path));
        return found == loaders.end() ? nullptr : std::static_pointer_cast<Kind>(found->second);
    }

private:
    std::map<std::string, std::vector<std::string>> m_Dependencies;
    ReadGates m_Gates;
    std::vector<std::string> m_Held;
    int m_HeldMade = 0;
};
} // namespace LoaderTests
