// The start of the app, from the bridge's first-frame start to the run-app event, against the
// same steps measured alone in the same run. The store: a file list of 100,000 entries, two
// signed metadata images (the resident libraries), three signed hot modules of about 1 MiB each
// and an app template of 1,000 objects whose components come from the hot modules, in a bundle
// of its own. The signing key is generated for the run and trusted by the measured processes;
// its private half never leaves this process's memory.
//
// A hot module loads once per process and a published file list stays in force for the life of
// the process, so every measurement is one fresh process, as every real start is: the program
// runs itself again (--child), alternating a start and the steps alone, round by round. Each
// child reports one line, which the parent reads through a pipe.
//  - start: frames back to back, each given the real time since the one before, from the
//    first-frame start to the event. The main thread never idles, so the elapsed time is the
//    main thread's time; it includes waiting for the file-list worker and the byte reads.
//  - steps: the same work called directly, each step timed alone: load and publish the file
//    list; read, decode, check and take each metadata image; read, decode, verify and load each
//    module; read, unscramble and open the template's bundle, decode and instantiate the
//    template.
//  - paced: the start with frames at 60 per second, as a device shows them: the frames each
//    stage takes, and the main thread's time inside those frames.
// APPBRIDGE_BENCH_QUICK=1 uses a list of 10,000 entries and fewer rounds.
#include "BenchSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AssetBundleLoader.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/BundleWriter.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/TemplateBinary.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/HotUpdate/MetadataImage.h"
#include "appbridge/Platform/HotUpdate/ResidentInterface.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using BenchSupport::Compare;

const bool kQuick = std::getenv("APPBRIDGE_BENCH_QUICK") != nullptr &&
                    std::string(std::getenv("APPBRIDGE_BENCH_QUICK")) == "1";
const int kEntries = kQuick ? 10'000 : 100'000;
const int kRounds = kQuick ? 5 : 21;
const int kPacedRounds = kQuick ? 1 : 5;
constexpr int kTemplateObjects = 1000;
constexpr int kTemplateGroups = 9;
constexpr double kPacedFrameSeconds = 1.0 / 60.0;
constexpr auto kStartDeadline = std::chrono::seconds(60);

const char* const kTemplatePath = "App/AppRoot.prefab";
const std::array<const char*, 2> kResidents = {"appbridge_platform", "appbridge"};
const std::array<const char*, 2> kMetadataPaths = {"aot/appbridge_platform.bytes", "aot/appbridge.bytes"};
const std::array<const char*, 3> kModuleNames = {"HotBenchWorld", "HotBenchUi", "HotBenchAudio"};
const std::array<const char*, 3> kModulePaths = {"hot/world.bytes", "hot/ui.bytes", "hot/audio.bytes"};

double SecondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

Platform::Bytes ReadWhole(const fs::path& path)
{
    return FileUtils::FileReadAllBytes(path.string());
}

void WriteWhole(const fs::path& path, const Platform::Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The store's layout, as the start sequence finds it on a desktop player: the package copy in
// StreamingAssets/files, no update.
struct StoreLayout
{
    fs::path Root;
    fs::path Packaged() const { return Root / "StreamingAssets"; }
    fs::path StoredFile(const std::string& resource) const
    {
        return Packaged() / "files" / StringHash::HashedFileName(StringUtils::ToLowerEx(resource));
    }
};

using BenchSupport::SetPackagedAssetRoot;

// ---- The store, written once by the parent -----------------------------------------------------

// 1,000 objects: the root with the app's root component, 9 groups, and leaves that each carry a
// component of one of the three modules (two of them with property values).
Platform::TemplateNode AppTemplate()
{
    using Platform::PropertyValue;
    using Platform::TemplateComponent;
    Platform::TemplateNode root{.Name = "AppRoot"};
    root.Components.push_back(TemplateComponent{.TypeName = "HotBenchWorld::GameRoot"});
    const int leaves = kTemplateObjects - 1 - kTemplateGroups;
    for (int g = 0; g < kTemplateGroups; ++g)
    {
        Platform::TemplateNode group{.Name = "Group" + std::to_string(g)};
        group.LocalPosition = {static_cast<float>(g), 0, 0};
        for (int i = g; i < leaves; i += kTemplateGroups)
        {
            Platform::TemplateNode leaf{.Name = "Item" + std::to_string(i)};
            leaf.LocalPosition = {0, static_cast<float>(i % 17), static_cast<float>(i % 5)};
            switch (i % 3)
            {
            case 0:
                leaf.Components.push_back(
                    TemplateComponent{"HotBenchWorld::Spinner",
                                      {{"speed", PropertyValue(1.5 * i)},
                                       {"label", PropertyValue("item " + std::to_string(i))}}});
                break;
            case 1:
                leaf.Components.push_back(TemplateComponent{
                    "HotBenchUi::Widget", {{"width", PropertyValue(static_cast<std::int64_t>(i % 640))}}});
                break;
            default:
                leaf.Components.push_back(TemplateComponent{.TypeName = "HotBenchAudio::Emitter"});
            }
            group.Children.push_back(std::move(leaf));
        }
        root.Children.push_back(std::move(group));
    }
    return root;
}

std::size_t CountObjects(const Platform::Transform& transform)
{
    std::size_t count = 1;
    for (std::size_t i = 0; i < transform.ChildCount(); ++i)
        count += CountObjects(transform.GetChild(i));
    return count;
}

void WriteHotFile(const StoreLayout& store, const std::string& resource, const Platform::Bytes& image)
{
    const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::HotCodeSeed());
    WriteWhole(store.StoredFile(resource),
               FileUtils::EncodeFileContents(AppBridge::DllFileMaxVersion, image, &scrambler));
}

/// Writes the whole store; returns a line describing it.
std::string WriteStore(const StoreLayout& store, const Platform::CodeSigning::KeyPair& key)
{
    using Platform::CodeImageFormat::ImageKind;
    fs::create_directories(store.Packaged() / "files");
    LoadUtils::FileListInfo list;
    list.PackageVersion = "1.0.0";
    list.ResourceVersion = 1;
    list.AOTMetaAssemblyNames.emplace(kMetadataPaths.begin(), kMetadataPaths.end());
    list.HotDllList.emplace(kModulePaths.begin(), kModulePaths.end());
    std::size_t stored = 0;
    const auto listFile = [&](const std::string& resource)
    {
        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(fs::file_size(store.StoredFile(resource)));
        stored += static_cast<std::size_t>(info.FileSize);
        list.AssetDict.emplace(StringHash::ComputeUnsigned(StringUtils::ToLowerEx(resource)),
                               std::move(info));
    };

    for (std::size_t i = 0; i < kResidents.size(); ++i)
    {
        const auto library = Platform::ResidentInterface::FindLoadedLibrary(kResidents[i]);
        if (!library)
            throw std::runtime_error(std::string("the resident library is not loaded: ") + kResidents[i]);
        const Platform::MetadataImage image{kResidents[i], Platform::ResidentInterface::Digest(*library)};
        WriteHotFile(store, kMetadataPaths[i],
                     Platform::CodeSigning::Sign(ImageKind::Metadata, kResidents[i], image.Encode(),
                                                 key.PrivateKeyPem));
        listFile(kMetadataPaths[i]);
    }
    std::vector<std::string> moduleFiles;
    std::stringstream split(START_BENCH_MODULES);
    for (std::string file; std::getline(split, file, '|');)
        moduleFiles.push_back(file);
    std::size_t moduleBytes = 0;
    for (std::size_t i = 0; i < kModuleNames.size(); ++i)
    {
        const Platform::Bytes elf = ReadWhole(moduleFiles.at(i));
        moduleBytes += elf.size();
        WriteHotFile(
            store, kModulePaths[i],
            Platform::CodeSigning::Sign(ImageKind::HotModule, kModuleNames[i], elf, key.PrivateKeyPem));
        listFile(kModulePaths[i]);
    }
    Platform::BundleWriter writer;
    writer.AddAsset("approot", Platform::BundleFormat::AssetType::ObjectTemplate,
                    Platform::TemplateBinary::EncodeTemplate(AppTemplate()));
    WriteWhole(store.StoredFile(kTemplatePath), AssetBundleLoader::m_E->C(writer.Build()));
    listFile(kTemplatePath);

    // The rest of the store's index, as a packer writes it: a size and a digest for every file,
    // and dependencies for one bundle in ten.
    std::mt19937 random(17);
    for (int i = static_cast<int>(list.AssetDict.size()); i < kEntries; ++i)
    {
        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(random() % 2'000'000);
        info.Md5 = Platform::Bytes(16);
        for (auto& b : *info.Md5)
            b = static_cast<std::uint8_t>(random());
        if (i % 10 == 0)
            info.Dependencies.emplace(
                std::vector<Platform::OptionalString>{"shared/atlas_" + std::to_string(i % 7) + ".png",
                                                      "shared/font_" + std::to_string(i % 3) + ".ttf"});
        const std::string path =
            "assets/level" + std::to_string(i / 1000) + "/item" + std::to_string(i) + ".bundle";
        if (!list.AssetDict.emplace(StringHash::ComputeUnsigned(path), std::move(info)))
            --i; // a hash shared with an earlier path: take another one
    }
    const Platform::Bytes listBytes =
        FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, LoadUtils::SaveFileListPayload(list));
    WriteWhole(store.StoredFile("filelist.json"), listBytes);

    char line[256];
    std::snprintf(line, sizeof line,
                  "store: file list of %zu entries (%zu bytes), 2 metadata images, 3 hot modules "
                  "(%zu bytes of ELF), template of %d objects; %zu bytes stored",
                  list.AssetDict.size(), listBytes.size(), moduleBytes, kTemplateObjects,
                  stored + listBytes.size());
    return line;
}

// ---- A measured process ------------------------------------------------------------------------

// Counts error lines and keeps the first, so that a start that failed is reported, not timed.
class ErrorSink : public Platform::ILogSink
{
public:
    void Write(Platform::LogLevel level, std::string_view text) override
    {
        if (level != Platform::LogLevel::Error)
            return;
        std::lock_guard lock(m_Lock);
        if (m_Errors++ == 0)
            m_First = text;
    }
    int Errors()
    {
        std::lock_guard lock(m_Lock);
        return m_Errors;
    }
    std::string First()
    {
        std::lock_guard lock(m_Lock);
        return m_First;
    }

private:
    std::mutex m_Lock;
    int m_Errors = 0;
    std::string m_First;
};

std::shared_ptr<ErrorSink> SetUpProcess(const StoreLayout& store, const std::string& keyHex)
{
    auto sink = std::make_shared<ErrorSink>();
    Platform::EngineLog::SetSink(sink);
    Platform::ApplicationInfo info;
    info.Platform = Platform::RuntimePlatform::LinuxPlayer;
    info.StreamingAssetsPath = store.Packaged().string();
    info.PersistentDataPath = (store.Root / "data").string();
    info.TemporaryCachePath = (store.Root / "cache").string();
    Platform::Application::SetInfo(info);
    if (!SetPackagedAssetRoot(info.StreamingAssetsPath))
        throw std::runtime_error("the packaged-asset reader could not be pointed at the store");
    Platform::Engine::Reset();
    Platform::Engine::RunStartupHooks();
    Platform::TrustedCodeKeys::SetKeys({Platform::TrustedCodeKeys::ParseHex(keyHex)});
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(false);
    return sink;
}

int Fail(const std::string& why)
{
    std::printf("FAILED %s\n", why.c_str());
    return 1;
}

// Prints "<elapsed> <busy>", the frames in which the three stages ended and the event fired
// (the first-frame start is frame 1), and the times since the start at which the stages ended.
int RunStart(const StoreLayout& store, const std::string& keyHex, bool paced)
{
    const auto errors = SetUpProcess(store, keyHex);
    AppBridge::SetStartSequenceEnabled(true);
    const auto bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>(kTemplatePath);
    std::array<std::int64_t, 3> stageFrames{};
    std::array<Clock::time_point, 3> stageTimes{};
    std::int64_t eventFrame = 0;
    Clock::time_point eventTime;
    bridge->OnStartStageEnded = [&](AppBridge::StartStage stage)
    {
        stageFrames.at(static_cast<std::size_t>(stage)) = Platform::Time::FrameCount();
        stageTimes.at(static_cast<std::size_t>(stage)) = Clock::now();
    };
    bridge->OnRunApp = [&]
    {
        eventTime = Clock::now();
        eventFrame = Platform::Time::FrameCount();
    };

    const Clock::time_point start = Clock::now();
    const std::int64_t firstFrame = Platform::Time::FrameCount() + 1;
    Clock::duration busy{};
    Clock::time_point frameStart = start;
    double delta = Platform::Engine::kDefaultFrameSeconds;
    while (eventFrame == 0 && errors->Errors() == 0 && Clock::now() - start < kStartDeadline)
    {
        Platform::Engine::RunFrame(delta);
        const Clock::time_point frameEnd = Clock::now();
        busy += frameEnd - frameStart;
        if (paced)
            std::this_thread::sleep_until(frameStart +
                                          std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(kPacedFrameSeconds)));
        const Clock::time_point next = Clock::now();
        delta = SecondsOf(next - frameStart);
        frameStart = next;
    }
    if (eventFrame == 0)
        return Fail(errors->Errors() ? errors->First() : "no run-app event within the deadline");
    if (errors->Errors())
        return Fail(errors->First());
    const Platform::Transform* spawned = bridge->Owner()->GetTransform().Find("AppRoot");
    if (!spawned || CountObjects(*spawned) != kTemplateObjects)
        return Fail("the app template was not spawned whole");
    if (Platform::HotCodeRuntime::LoadedModules().size() != kModuleNames.size())
        return Fail("not every hot module was loaded");
    std::printf("RESULT %.9f %.9f", SecondsOf(eventTime - start), SecondsOf(busy));
    for (std::int64_t frame : {stageFrames[0], stageFrames[1], stageFrames[2], eventFrame})
        std::printf(" %lld", static_cast<long long>(frame - firstFrame + 1));
    for (Clock::time_point end : stageTimes)
        std::printf(" %.9f", SecondsOf(end - start));
    std::printf("\n");
    return 0;
}

Platform::OptionalBytes ReadDecodeHotFile(const StoreLayout& store, const std::string& resource)
{
    const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::HotCodeSeed());
    std::int32_t range = MathUtils::MakeInt32(AppBridge::DllFileMaxVersion, AppBridge::DllFileMaxVersion);
    return FileUtils::ReadDecodeFileBytes(ReadWhole(store.StoredFile(resource)), range, &scrambler);
}

// Prints "<file list> <metadata> <module 1> <module 2> <module 3> <template>", in seconds.
int RunSteps(const StoreLayout& store, const std::string& keyHex)
{
    const auto errors = SetUpProcess(store, keyHex);
    // A bridge that only fixes the roots, which the file list is read from, and holds the instance.
    AppBridge::SetStartSequenceEnabled(false);
    const auto bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    Platform::Engine::RunFrame();

    std::vector<double> times;
    auto timed = [&](auto&& step)
    {
        const Clock::time_point t0 = Clock::now();
        step();
        times.push_back(SecondsOf(Clock::now() - t0));
    };
    timed([] { LoadUtils::LoadAssetFileList(); });
    if (!LoadUtils::FileList() ||
        LoadUtils::FileList()->AssetDict.size() != static_cast<std::size_t>(kEntries))
        return Fail("the file list was not published");
    timed(
        [&]
        {
            for (const char* path : kMetadataPaths)
                if (Platform::HotCodeRuntime::LoadMetadataForAOTAssembly(ReadDecodeHotFile(store, path), 1) !=
                    Platform::HotCodeResult::OK)
                    throw std::runtime_error(std::string("metadata refused: ") + path);
        });
    for (const char* path : kModulePaths)
        timed([&] { Platform::HotCodeRuntime::LoadAssembly(ReadDecodeHotFile(store, path)); });
    timed(
        [&]
        {
            const auto bundle = Platform::AssetBundle::LoadFromMemory(
                AssetBundleLoader::m_E->C(ReadWhole(store.StoredFile(kTemplatePath))));
            const auto asset = bundle ? bundle->LoadAsset("approot") : nullptr;
            if (!asset || typeid(*asset) != typeid(Platform::ObjectTemplate))
                throw std::runtime_error("the app template did not load");
            static_cast<const Platform::ObjectTemplate&>(*asset).Instantiate(
                &bridge->Owner()->GetTransform());
            bundle->Unload();
        });
    const Platform::Transform* spawned = bridge->Owner()->GetTransform().Find("AppRoot");
    if (!spawned || CountObjects(*spawned) != kTemplateObjects)
        return Fail("the app template was not spawned whole");
    if (errors->Errors())
        return Fail(errors->First());
    std::printf("RESULT");
    for (double t : times)
        std::printf(" %.9f", t);
    std::printf("\n");
    return 0;
}

int RunChild(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: --child start|paced|steps <store> <trusted key>");
    const std::string mode = argv[2];
    const StoreLayout store{argv[3]};
    try
    {
        if (mode == "steps")
            return RunSteps(store, argv[4]);
        return RunStart(store, argv[4], mode == "paced");
    }
    catch (const std::exception& e)
    {
        return Fail(std::string(typeid(e).name()) + ": " + e.what());
    }
}

// ---- The parent ---------------------------------------------------------------------------------

/// Runs this program again with `mode`, returns the numbers of its RESULT line.
std::vector<double> RunChildProcess(const std::string& mode, const StoreLayout& store,
                                    const std::string& keyHex)
{
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string root = store.Root.string();
    std::vector<char*> args = {const_cast<char*>(self.c_str()),   const_cast<char*>("--child"),
                               const_cast<char*>(mode.c_str()),   const_cast<char*>(root.c_str()),
                               const_cast<char*>(keyHex.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0)
        throw std::runtime_error("the measured process could not be started");
    int status = 0;
    waitpid(child, &status, 0);
    const std::size_t at = text.find("RESULT ");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos)
        throw std::runtime_error("the " + mode + " process failed: " + text);
    std::vector<double> values;
    std::istringstream line(text.substr(at + 7));
    for (double v; line >> v;)
        values.push_back(v);
    return values;
}

std::vector<double> Column(const std::vector<std::vector<double>>& rows, std::size_t i)
{
    std::vector<double> column;
    for (const auto& row : rows)
        column.push_back(row.at(i));
    return column;
}

double MedianOf(const std::vector<std::vector<double>>& rows, std::size_t i)
{
    return BenchSupport::Median(Column(rows, i));
}

int RunParent()
{
    // The modules are built against both resident libraries, which the app has loaded before
    // it loads hot code; the store's metadata images are made from them.
    if (StringUtils::ToLowerEx("A") != "a")
        return 1;
    Platform::EngineLog::SetSink(std::make_shared<ErrorSink>());
    Platform::Engine::RunStartupHooks();
    std::string folder = (fs::temp_directory_path() / "appbridge-start-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    const StoreLayout store{folder};
    const Platform::CodeSigning::KeyPair key = Platform::CodeSigning::GenerateKeyPair();
    const std::string keyHex = Platform::TrustedCodeKeys::ToHex(key.PublicKey);
    std::printf("%s\n", WriteStore(store, key).c_str());

    std::vector<std::vector<double>> starts, steps, paced;
    std::vector<double> ratios;
    try
    {
        // One of each first, not counted: the store's files come into the page cache.
        RunChildProcess("start", store, keyHex);
        RunChildProcess("steps", store, keyHex);
        for (int round = 0; round < kRounds; ++round)
        {
            starts.push_back(RunChildProcess("start", store, keyHex));
            steps.push_back(RunChildProcess("steps", store, keyHex));
            double sum = 0;
            for (double t : steps.back())
                sum += t;
            ratios.push_back(starts.back()[0] / sum);
        }
        for (int round = 0; round < kPacedRounds; ++round)
            paced.push_back(RunChildProcess("paced", store, keyHex));
    }
    catch (const std::exception& e)
    {
        std::printf("%s\n", e.what());
        fs::remove_all(store.Root);
        BenchSupport::ReportGoal("StartSequenceMainThreadTime", std::nan(""), Compare::AtMost, 1.5);
        return 1;
    }
    fs::remove_all(store.Root);

    // Per stage, in the start (its end less the end of the stage before) and alone.
    const auto median = [](const std::vector<std::vector<double>>& rows, auto&& value)
    {
        std::vector<double> values;
        for (const auto& row : rows)
            values.push_back(value(row));
        return BenchSupport::Median(values);
    };
    const double fileListAlone = MedianOf(steps, 0);
    const double hotCodeAlone = median(steps, [](const auto& r) { return r[1] + r[2] + r[3] + r[4]; });
    const double templateAlone = MedianOf(steps, 5);
    const double sumAlone =
        median(steps, [](const auto& r) { return r[0] + r[1] + r[2] + r[3] + r[4] + r[5]; });
    const double fileListStart = MedianOf(starts, 6);
    const double hotCodeStart = median(starts, [](const auto& r) { return r[7] - r[6]; });
    const double templateStart = median(starts, [](const auto& r) { return r[8] - r[7]; });
    std::printf("steps alone (median of %d processes): file list %.2f ms; 2 metadata images %.2f ms; "
                "modules %.2f, %.2f and %.2f ms; template %.2f ms; sum %.2f ms\n",
                kRounds, fileListAlone * 1e3, MedianOf(steps, 1) * 1e3, MedianOf(steps, 2) * 1e3,
                MedianOf(steps, 3) * 1e3, MedianOf(steps, 4) * 1e3, templateAlone * 1e3, sumAlone * 1e3);
    std::printf("start, frames back to back (median of %d processes, alternating with the steps): "
                "%.2f ms from the first-frame start to the run-app event, in %.0f frames\n",
                kRounds, MedianOf(starts, 0) * 1e3, MedianOf(starts, 5));
    std::printf("  file list stage %.2f ms (alone %.2f ms), ended in frame %.0f\n", fileListStart * 1e3,
                fileListAlone * 1e3, MedianOf(starts, 2));
    std::printf("  hot code stage  %.2f ms (alone %.2f ms), ended in frame %.0f\n", hotCodeStart * 1e3,
                hotCodeAlone * 1e3, MedianOf(starts, 3));
    std::printf("  template stage  %.2f ms (alone %.2f ms), ended in frame %.0f; event in frame %.0f\n",
                templateStart * 1e3, templateAlone * 1e3, MedianOf(starts, 4), MedianOf(starts, 5));
    const double pacedBusy = MedianOf(paced, 1);
    std::printf("start at 60 frames per second (median of %d processes): run-app event in frame %.0f, "
                "%.0f ms after the first-frame start; frames per stage: file list %.0f, hot code %.0f, "
                "template %.0f, event %.0f more; main thread busy %.2f ms in those frames\n",
                kPacedRounds, MedianOf(paced, 5), MedianOf(paced, 0) * 1e3, MedianOf(paced, 2),
                median(paced, [](const auto& r) { return r[3] - r[2]; }),
                median(paced, [](const auto& r) { return r[4] - r[3]; }),
                median(paced, [](const auto& r) { return r[5] - r[4]; }), pacedBusy * 1e3);
    std::printf(
        "ratio %-60s time %.3fx of %s  (%s)\n", "StartAt60fps/MainThreadBusy", pacedBusy / sumAlone,
        "the steps alone",
        "medians, the paced processes run after the alternating rounds; the file list is read on the worker");
    BenchSupport::ReportGoal(
        "StartSequenceMainThreadTime", BenchSupport::Median(ratios), Compare::AtMost, 1.5, "x",
        "(start to the run-app event / sum of its steps alone, median of per-round ratios)");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argc, argv);
    return RunParent();
}
