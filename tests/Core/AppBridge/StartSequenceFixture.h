// Fixtures of the start-sequence tests: a resource store on disk (the packaged copy, on a
// desktop platform, where it is also the persistent root), its file list and encoded hot-code
// files, a bridge that runs the start sequence, and a runtime double that records what the
// hot-code stage hands it and answers with chosen codes.
#pragma once

#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace StartSequenceTests
{
using TestSupport::SetPackagedAssetRoot;

inline std::string Text(const Platform::OptionalBytes& bytes)
{
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<null>");
}

/// One call the hot-code stage made, with the decoded image as text ("<null>" for none).
struct RuntimeCall
{
    enum Kind
    {
        Metadata,
        Assembly,
    };
    Kind What;
    std::string Image;
    int Mode = 0; // metadata only
    bool operator==(const RuntimeCall&) const = default;
};

inline void PrintTo(const RuntimeCall& call, std::ostream* out)
{
    *out << (call.What == RuntimeCall::Metadata ? "Metadata(" : "Assembly(") << call.Image;
    if (call.What == RuntimeCall::Metadata)
        *out << ", mode " << call.Mode;
    *out << ")";
}

inline RuntimeCall Metadata(std::string image)
{
    return {RuntimeCall::Metadata, std::move(image), 1};
}
inline RuntimeCall Assembly(std::string image)
{
    return {RuntimeCall::Assembly, std::move(image), 0};
}

/// Records every call; a metadata image answers with the code chosen for its text (OK
/// otherwise), and an assembly whose text is "fault" raises as a refused module does.
class RecordingRuntime final : public IHotUpdateRuntime
{
public:
    Platform::HotCodeResult LoadMetadataForAOTAssembly(const Platform::OptionalBytes& image,
                                                       int mode) override
    {
        Calls.push_back({RuntimeCall::Metadata, Text(image), mode});
        const auto code = MetadataCodes.find(Text(image));
        return code == MetadataCodes.end() ? Platform::HotCodeResult::OK : code->second;
    }
    void LoadAssembly(const Platform::OptionalBytes& image) override
    {
        Calls.push_back({RuntimeCall::Assembly, Text(image), 0});
        if (Text(image) == "fault")
            throw Platform::HotCodeError(Platform::HotCodeResult::BAD_IMAGE,
                                         "the recording runtime refuses 'fault'");
    }

    std::vector<RuntimeCall> Calls;
    std::map<std::string, Platform::HotCodeResult> MetadataCodes;
};

class StartSequenceFixture : public TestSupport::EngineFixture
{
protected:
    StartSequenceFixture() : m_Saved(Platform::Application::Info())
    {
        AppBridge::SetStartSequenceEnabled(true);
        LoaderPrivate::DisposeAll();
        FileUtils::Initialize();
        Platform::ApplicationInfo info = m_Saved;
        info.Platform = Platform::RuntimePlatform::LinuxPlayer;
        info.StreamingAssetsPath = (m_Store.Path() / "StreamingAssets").string();
        info.PersistentDataPath = (m_Store.Path() / "data").string();
        info.TemporaryCachePath = (m_Store.Path() / "cache").string();
        Platform::Application::SetInfo(info);
        std::filesystem::create_directories(Files());
        SetPackagedAssetRoot(info.StreamingAssetsPath);
    }
    ~StartSequenceFixture() override
    {
        // The file-list worker reads the store: it is not left running past the test.
        if (m_Bridge && !StageEnded(AppBridge::StartStage::AssetFileList) && !IsMissing(m_Bridge))
            RunFramesUntil([&] { return StageEnded(AppBridge::StartStage::AssetFileList); });
        m_Bridge.reset();
        Platform::Engine::Reset();
        LoaderPrivate::DisposeAll();
        Platform::ScramblerSeeds::ResetToDefaults();
        SetPackagedAssetRoot("");
        Platform::Application::SetInfo(m_Saved);
    }

    std::filesystem::path Files() const { return m_Store.Path() / "StreamingAssets" / "files"; }

    /// The stored file of the resource `path`, named as the byte loader looks for it.
    std::filesystem::path StoredFile(const std::string& path) const
    {
        return Files() / StringHash::HashedFileName(StringUtils::ToLowerEx(path));
    }

    void WriteFileList(const LoadUtils::FileListInfo& list)
    {
        TestSupport::WriteBytes(Files() / StringHash::HashedFileName("filelist.json"),
                                FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                                              LoadUtils::SaveFileListPayload(list)));
    }
    static LoadUtils::FileListInfo MakeList(std::optional<std::vector<std::string>> metadata,
                                            std::optional<std::vector<std::string>> modules)
    {
        const auto toArray =
            [](const std::optional<std::vector<std::string>>& names) -> LoadUtils::StringArray
        {
            if (!names)
                return std::nullopt;
            return std::vector<Platform::OptionalString>(names->begin(), names->end());
        };
        LoadUtils::FileListInfo list;
        list.PackageVersion = "1.0.0";
        list.ResourceVersion = 1;
        list.AOTMetaAssemblyNames = toArray(metadata);
        list.HotDllList = toArray(modules);
        return list;
    }

    /// Stores a bundle holding one asset of `type` for the asset path `path` (named, as the
    /// packer names it, after the path's file name), scrambled as the bundle loader reads it.
    void PutAssetBundle(const std::string& path, Platform::BundleFormat::AssetType type,
                        Platform::ByteView bytes)
    {
        std::string name = std::filesystem::path(path).stem().string();
        Platform::BundleWriter writer;
        writer.AddAsset(StringUtils::ToLowerEx(name), type, bytes);
        TestSupport::WriteBytes(StoredFile(path), AssetBundleLoader::m_E->C(writer.Build()));
    }

    /// Writes `payload` as the encoded hot-code file of resource `path`, as the packer does:
    /// version 438, the hot-code scrambler of `seed`.
    void WriteHotFile(const std::string& path, Platform::ByteView payload, std::int16_t version = 438,
                      std::int32_t seed = Platform::ScramblerSeeds::HotCodeSeed())
    {
        const EncryptionUtils::XOR scrambler(seed);
        TestSupport::WriteBytes(StoredFile(path),
                                FileUtils::EncodeFileContents(version, payload, &scrambler));
    }
    void WriteHotFile(const std::string& path, std::string_view payload, std::int16_t version = 438,
                      std::int32_t seed = Platform::ScramblerSeeds::HotCodeSeed())
    {
        WriteHotFile(path, Platform::AsBytes(payload), version, seed);
    }

    /// Creates the bridge (with `runtime`, or the process's runtime when null), recording its
    /// run-app events and stage ends. Its start sequence starts in the next frame.
    void MakeBridge(std::string appTemplate = {}, std::shared_ptr<IHotUpdateRuntime> runtime = nullptr)
    {
        m_Bridge =
            Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>(std::move(appTemplate));
        m_Bridge->SetHotUpdateRuntime(std::move(runtime));
        m_Bridge->OnRunApp = [this] { RunAppFrames.push_back(Platform::Time::FrameCount()); };
        m_Bridge->OnStartStageEnded = [this](AppBridge::StartStage stage)
        { StageFrames[stage] = Platform::Time::FrameCount(); };
    }
    /// MakeBridge, then the bridge's first frame, in which the start sequence starts.
    void StartBridge(std::string appTemplate = {}, std::shared_ptr<IHotUpdateRuntime> runtime = nullptr)
    {
        MakeBridge(std::move(appTemplate), std::move(runtime));
        Frame();
    }

    bool StageEnded(AppBridge::StartStage stage) const { return StageFrames.contains(stage); }

    /// Runs frames until the run-app event fired or a fault ended the sequence.
    bool RunSequence()
    {
        return RunFramesUntil([&] { return !RunAppFrames.empty() || SequenceFaulted(); });
    }
    bool SequenceFaulted()
    {
        return Log->ContainsSubstring(Platform::LogLevel::Error, "Frame task ended by a fault");
    }

    std::vector<std::int64_t> RunAppFrames;
    std::map<AppBridge::StartStage, std::int64_t> StageFrames;
    std::shared_ptr<AppBridge> m_Bridge;

private:
    TestSupport::TempDir m_Store;
    Platform::ApplicationInfo m_Saved;
};
} // namespace StartSequenceTests
