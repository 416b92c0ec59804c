/*
 * Logs the course of one bridge's start and remembers how far it got. Attach puts a forwarding
 * runtime and two callbacks on the bridge; the runtime passes each call to
 * Platform::HotCodeRuntime and logs what came of it, while the callbacks write g_Progress as well
 * as the log. Once the file list stage has ended, the list then loaded is printed with its source.
 * The host reads CurrentProgress after the frames have stopped to choose its exit status.
 */
#include "StartReport.h"

#include "Common/Counted.h"
#include "HostLog.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace
{
// The process's runtime, saying what it took and loaded.
class ReportingRuntime final : public IHotUpdateRuntime
{
public:
    Platform::HotCodeResult LoadMetadataForAOTAssembly(const Platform::OptionalBytes& image,
                                                       int mode) override
    {
        // The call returns only a code, so the names listed before and after it are compared to
        // learn what it added. An image whose name was already listed gets no line.
        const std::vector<std::string> before = Platform::HotCodeRuntime::LoadedMetadata();
        const Platform::HotCodeResult code =
            Platform::HotCodeRuntime::LoadMetadataForAOTAssembly(image, mode);
        for (const std::string& name : Platform::HotCodeRuntime::LoadedMetadata())
            if (std::find(before.begin(), before.end(), name) == before.end())
                HostLog::Info("supplementary metadata of resident module " + name + " verified and taken");
        return code;
    }

    void LoadAssembly(const Platform::OptionalBytes& image) override
    {
        // If the runtime throws, nothing is logged and the exception goes on to the caller, so the
        // line appears only for a module that loaded.
        const Platform::LoadedHotModule& module = Platform::HotCodeRuntime::LoadAssembly(image);
        HostLog::Info("hot module " + module.Name + " verified and loaded, " +
                      (module.Signer ? "signed by key " + Platform::KeyFingerprint(*module.Signer)
                                     : std::string("UNSIGNED")));
    }
};

// Kept outside the bridge, so it can still be read after the host has reset the engine.
StartReport::Progress g_Progress; // main thread only

// "package" or "update": where the list in force came from.
std::string FileListSource()
{
    // A stale update is deleted while the list is chosen, and an update whose list reads back
    // wins over the package: an update list that is still there and decodes is the one in force.
    std::string path;
    if (AppBridge::IsUsePersistentPath() ||
        !FileUtils::TryGetPersitentResourceUrl(StringHash::HashedFileName("filelist.json"), path))
        return "package";
    std::ifstream file(path, std::ios::binary);
    const Platform::Bytes bytes(std::istreambuf_iterator<char>(file), {});
    return LoadUtils::LoadFileListFromBytes(bytes) ? "update" : "package";
}

void ShowFileListInForce()
{
    const LoadUtils::FileListInfo* list = LoadUtils::FileList();
    if (!list)
    {
        HostLog::Error("no file list is in force");
        return;
    }
    // A null array counts as 0.
    const auto count = [](const LoadUtils::StringArray& names) { return names ? names->size() : 0; };
    HostLog::Info(
        fmt::format("file list in force: {} copy, package version {}, resource version {}, {}, {}, {}",
                    FileListSource(), list->PackageVersion.value_or("(none)"), list->ResourceVersion,
                    ToolText::Counted(list->AssetDict.size(), "entry", "entries"),
                    ToolText::Counted(count(list->AOTMetaAssemblyNames), "metadata image", "metadata images"),
                    ToolText::Counted(count(list->HotDllList), "hot module", "hot modules")));
}
} // namespace

namespace StartReport
{
const char* StageName(AppBridge::StartStage stage)
{
    switch (stage)
    {
    case AppBridge::StartStage::AssetFileList:
        return "file list";
    case AppBridge::StartStage::HotCode:
        return "hot code";
    case AppBridge::StartStage::AppTemplate:
        return "app template";
    }
    // Reached only by a value not listed above; without a default label, compilers can warn when a
    // new stage lacks a name.
    return "?";
}

Progress CurrentProgress()
{
    return g_Progress;
}

void Attach(AppBridge& bridge)
{
    g_Progress = {};
    bridge.SetHotUpdateRuntime(std::make_shared<ReportingRuntime>());
    bridge.OnStartStageEnded = [](AppBridge::StartStage stage)
    {
        g_Progress.LastStageEnded = stage;
        HostLog::Info(fmt::format("start stage '{}' ended in frame {}", StageName(stage),
                                  Platform::Time::FrameCount()));
        if (stage == AppBridge::StartStage::AssetFileList)
            ShowFileListInForce();
    };
    // This replaces the handler instead of chaining to it. The host later moves it into its own,
    // which calls it before starting the update check, so attaching after that would lose the
    // check.
    bridge.OnRunApp = []
    {
        g_Progress.RunAppRaised = true;
        HostLog::Info("run-app event raised after " +
                      ToolText::Counted(Platform::Time::FrameCount(), "frame", "frames"));
    };
}

} // namespace StartReport
