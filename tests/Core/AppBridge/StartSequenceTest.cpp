// The start sequence with a runtime double: the order of the stages and of the files, what
// reaches the runtime, the logging of refused metadata, the waiting for the file list, and
// the run-app event.
#include "Core/Update/TrustTestSupport.h"
#include "StartSequenceFixture.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/UpdateSignature.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <gmock/gmock.h>

using namespace StartSequenceTests;
using Platform::HotCodeResult;
using Platform::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Stage = AppBridge::StartStage;

namespace
{
class StartSequenceTest : public StartSequenceFixture
{
protected:
    std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>();

    std::vector<std::string> Errors() { return Log->Texts(LogLevel::Error); }
};

// A payload of `size` bytes that differs from file to file in every key period of the
// scrambler (256 bytes).
std::string Payload(const std::string& name, std::size_t size = 1000)
{
    std::string text = name + ":";
    while (text.size() < size)
        text += name + std::to_string(text.size());
    text.resize(size);
    return text;
}
} // namespace

TEST_F(StartSequenceTest, EveryMetadataImageGoesBeforeTheFirstModuleEachListInItsOrder)
{
    // A seed of the host's choosing: the stage builds its scrambler from the setting.
    Platform::ScramblerSeeds::SetHotCodeSeed(-123456789);
    // Names as written: the store holds them under the hash of the name itself (lower-cased
    // by the byte loader), with no prefix or extension added.
    const std::vector<std::string> metadata = {"AOT/System.dll.bytes", "aot/b", "aot/a"};
    const std::vector<std::string> modules = {"Hot/Game.dll.bytes", "hot/a"};
    for (const std::string& name : metadata)
        WriteHotFile(name, Payload(name));
    for (const std::string& name : modules)
        WriteHotFile(name, Payload(name));
    WriteFileList(MakeList(metadata, modules));

    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());

    // Two names sharing the one scrambler decode each as if it were the only one.
    EXPECT_THAT(runtime->Calls,
                ElementsAre(Metadata(Payload("AOT/System.dll.bytes")), Metadata(Payload("aot/b")),
                            Metadata(Payload("aot/a")), Assembly(Payload("Hot/Game.dll.bytes")),
                            Assembly(Payload("hot/a"))));
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_THAT(RunAppFrames, ElementsAre(StageFrames.at(Stage::HotCode)));
}

TEST_F(StartSequenceTest, AbsentListsAreSkippedAndAnEmptyOneLoadsNothing)
{
    struct Case
    {
        const char* Name;
        std::optional<std::vector<std::string>> Metadata, Modules;
        std::vector<RuntimeCall> Expected;
    };
    const Case cases[] = {
        {"no metadata list and two modules",
         std::nullopt,
         std::vector<std::string>{"hot/a", "hot/b"},
         {Assembly("module a"), Assembly("module b")}},
        {"empty metadata list, no module list", std::vector<std::string>{}, std::nullopt, {}},
        {"neither list", std::nullopt, std::nullopt, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Platform::Engine::Reset();
        LoaderPrivate::DisposeAll();
        runtime->Calls.clear();
        RunAppFrames.clear();
        StageFrames.clear();
        WriteHotFile("hot/a", "module a");
        WriteHotFile("hot/b", "module b");
        WriteFileList(MakeList(c.Metadata, c.Modules));
        StartBridge({}, runtime);
        ASSERT_TRUE(RunSequence());
        EXPECT_EQ(runtime->Calls, c.Expected);
        EXPECT_THAT(RunAppFrames, ElementsAre(StageFrames.at(Stage::HotCode)));
    }
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(StartSequenceTest, RefusedMetadataLogsOneLineWithTheCodesNameAndTheNextNameStillLoads)
{
    struct Case
    {
        HotCodeResult Code;
        const char* Name;
    };
    const Case cases[] = {
        {HotCodeResult::BAD_IMAGE, "BAD_IMAGE"},
        {HotCodeResult::AOT_ASSEMBLY_NOT_FIND, "AOT_ASSEMBLY_NOT_FIND"},
        {HotCodeResult::PDB_BAD_FILE, "PDB_BAD_FILE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Platform::Engine::Reset();
        LoaderPrivate::DisposeAll();
        Log->Clear();
        RunAppFrames.clear();
        runtime->Calls.clear();
        runtime->MetadataCodes = {{"refused image", c.Code}};
        WriteHotFile("aot/refused.bytes", "refused image");
        WriteHotFile("aot/next.bytes", "next image");
        WriteHotFile("hot/game.bytes", "module");
        WriteFileList(MakeList(std::vector<std::string>{"aot/refused.bytes", "aot/next.bytes"},
                               std::vector<std::string>{"hot/game.bytes"}));
        StartBridge({}, runtime);
        ASSERT_TRUE(RunSequence());
        EXPECT_THAT(Errors(),
                    ElementsAre("LoadMetadataForAOTAssembly 加载失败: [aot/refused.bytes] ErrorCode: [" +
                                std::string(c.Name) + "]"));
        EXPECT_THAT(runtime->Calls,
                    ElementsAre(Metadata("refused image"), Metadata("next image"), Assembly("module")));
        EXPECT_EQ(RunAppFrames.size(), 1u);
    }
}

TEST_F(StartSequenceTest, FilesTheDecoderRefusesOrThatAreMissingReachTheirActionAsNull)
{
    // A range made once for all files would hold the version of the first accepted one
    // afterwards (438 as the highest, 0 as the lowest), and let the 437 files after it in.
    WriteHotFile("aot/v438", "metadata 438", 438);
    WriteHotFile("aot/v437", "metadata 437", 437);
    WriteHotFile("hot/v438", "module 438", 438);
    WriteHotFile("hot/v437", "module 437", 437);
    WriteHotFile("hot/v439", "module 439", 439);
    // Packed with another seed: the body does not inflate after descrambling.
    WriteHotFile("hot/other-seed", Payload("other seed"), 438, Platform::ScramblerSeeds::kDefaultFileSeed);
    // No more than the header.
    TestSupport::WriteBytes(StoredFile("hot/header-only"),
                            Platform::ByteView(FileUtils::EncodeFileContents(438, Platform::AsBytes("x")))
                                .first(FileUtils::kFileHeaderLength));
    WriteFileList(MakeList(std::vector<std::string>{"aot/v438", "aot/v437", "aot/missing"},
                           std::vector<std::string>{"hot/v438", "hot/v437", "hot/v439", "hot/other-seed",
                                                    "hot/header-only", "hot/missing"}));
    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());
    EXPECT_THAT(runtime->Calls, ElementsAre(Metadata("metadata 438"), Metadata("<null>"), Metadata("<null>"),
                                            Assembly("module 438"), Assembly("<null>"), Assembly("<null>"),
                                            Assembly("<null>"), Assembly("<null>"), Assembly("<null>")));
    // The runtime double answers OK whatever it gets; the stage itself tests nothing. The
    // loaders and the decoder log their own errors (a missing file, a body that fails).
    EXPECT_EQ(RunAppFrames.size(), 1u);
}

TEST_F(StartSequenceTest, AFaultOfTheRuntimeEndsTheSequenceAndLaterNamesAreNeverRequested)
{
    WriteHotFile("hot/first", "first");
    WriteHotFile("hot/refused", "fault");
    WriteHotFile("hot/after", "after");
    WriteFileList(MakeList(std::nullopt, std::vector<std::string>{"hot/first", "hot/refused", "hot/after"}));
    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());
    Platform::Engine::StepFrames(10);
    EXPECT_THAT(runtime->Calls, ElementsAre(Assembly("first"), Assembly("fault")));
    EXPECT_EQ(LoaderPrivate::GetRefCount("hot/after"), 0) << "the next name is not even requested";
    EXPECT_THAT(Errors(), ElementsAre(HasSubstr("HotCodeError: the recording runtime refuses 'fault'")));
    EXPECT_TRUE(StageEnded(Stage::AssetFileList));
    EXPECT_FALSE(StageEnded(Stage::HotCode));
    EXPECT_FALSE(StageEnded(Stage::AppTemplate));
    EXPECT_THAT(RunAppFrames, IsEmpty());
}

TEST_F(StartSequenceTest, AMissingNameInAListIsAFaultThatEndsTheSequence)
{
    // Only a list written by hand holds one: there is no resource path to load.
    WriteHotFile("hot/first", "first");
    LoadUtils::FileListInfo list = MakeList(std::nullopt, std::vector<std::string>{"hot/first"});
    list.HotDllList->push_back(std::nullopt);
    WriteFileList(list);
    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());
    EXPECT_THAT(runtime->Calls, ElementsAre(Assembly("first")));
    EXPECT_THAT(Errors(), ElementsAre(HasSubstr(
                              "NullArgumentError: AppBridge.CoLoadDlls: a name in HotDllList is missing")));
    EXPECT_THAT(RunAppFrames, IsEmpty());
}

TEST_F(StartSequenceTest, AFileListTakingSeveralFramesIsWaitedForFrameByFrame)
{
    // Every worker of the pool is held, so the file-list task waits in the queue behind them.
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<unsigned> started{0};
    std::atomic<bool> release{false};
    std::vector<std::shared_ptr<Platform::PoolTask>> holds;
    for (unsigned i = 0; i < workers; ++i)
        holds.push_back(Platform::ThreadPool::Shared().Run(
            [&]
            {
                ++started;
                while (!release.load())
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
            }));
    while (started.load() < workers)
        std::this_thread::sleep_for(std::chrono::microseconds(100));

    const std::string module = "hot/slow-list-" + std::to_string(::getpid());
    WriteHotFile(module, "module");
    WriteFileList(MakeList(std::nullopt, std::vector<std::string>{module}));
    StartBridge({}, runtime);
    Platform::Engine::StepFrames(20);
    EXPECT_FALSE(StageEnded(Stage::AssetFileList));
    EXPECT_THAT(runtime->Calls, IsEmpty());
    EXPECT_THAT(Errors(), IsEmpty()) << "the hot-code stage has not begun without a list";

    release = true;
    for (const auto& hold : holds)
        hold->Wait();
    ASSERT_TRUE(RunSequence());
    EXPECT_GT(StageFrames.at(Stage::AssetFileList), 21);
    EXPECT_THAT(runtime->Calls, ElementsAre(Assembly("module")));
    EXPECT_THAT(Errors(), IsEmpty());
}

namespace
{
// Run in a process of its own, in which no file list was ever published (a published list
// stays in force for the life of the process). Returns what did not hold, or "".
std::string FaultingFileListWorkerInAFreshProcess()
{
    std::ostringstream failures;
    Platform::ScopedLogCapture log;
    const auto bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    const auto runtime = std::make_shared<RecordingRuntime>();
    bridge->SetHotUpdateRuntime(runtime);
    int runApp = 0;
    std::vector<Stage> stages;
    bridge->OnRunApp = [&] { ++runApp; };
    bridge->OnStartStageEnded = [&](Stage stage) { stages.push_back(stage); };
    if (LoadUtils::FileList() != nullptr)
        failures << "a file list is in force before the start\n";
    // The store has no file list: the worker faults.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (stages.empty() && std::chrono::steady_clock::now() < deadline)
    {
        Platform::Engine::RunFrame();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Platform::Engine::StepFrames(10);
    const std::vector<std::string> errors = log->Texts(LogLevel::Error);
    const auto faulted = std::count_if(errors.begin(), errors.end(),
                                       [](const std::string& line)
                                       { return line.starts_with("CoLoadAssetFileList task faulted: "); });
    if (faulted != 1)
        failures << faulted << " lines begin \"CoLoadAssetFileList task faulted: \"\n";
    // The start ends naming the first cause (the missing packaged list), not with what
    // follows from it in the next stage.
    const auto stopped =
        std::count_if(errors.begin(), errors.end(),
                      [](const std::string& line)
                      {
                          return line.find("no asset file list could be loaded, the start ends here: ") !=
                                     std::string::npos &&
                                 line.find("FileNotFoundError: LoadAssetFileList: the packaged file list") !=
                                     std::string::npos;
                      });
    if (stopped != 1)
        failures << "the start did not end once naming the file list's fault\n";
    const auto consequences = std::count_if(
        errors.begin(), errors.end(),
        [](const std::string& line) { return line.find("Object reference not set") != std::string::npos; });
    if (consequences != 0)
        failures << "a null-reference error hides the cause\n";
    if (stages != std::vector<Stage>{Stage::AssetFileList})
        failures << stages.size() << " stages ended, not just the file list's\n";
    if (runApp != 0 || !runtime->Calls.empty())
        failures << "the sequence went on past the hot-code stage\n";
    if (!failures.str().empty())
        for (const std::string& line : errors)
            failures << "  logged: " << line << "\n";
    return failures.str();
}
} // namespace

TEST_F(StartSequenceTest, AFaultingFileListWorkerIsLoggedOnceAndWithoutAListTheStartEndsNamingThatCause)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failures = FaultingFileListWorkerInAFreshProcess();
            std::fputs(failures.c_str(), stderr);
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartSequenceTest, WithAnEmptyTemplatePathTheEventFollowsTheHotCodeStageAtOnceAndOnlyOnce)
{
    WriteHotFile("hot/game", "module");
    WriteFileList(MakeList(std::nullopt, std::vector<std::string>{"hot/game"}));
    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());
    EXPECT_THAT(RunAppFrames, ElementsAre(StageFrames.at(Stage::HotCode)));
    EXPECT_EQ(StageFrames.at(Stage::AppTemplate), StageFrames.at(Stage::HotCode));
    EXPECT_EQ(m_Bridge->Owner()->GetTransform().ChildCount(), 0u) << "nothing spawned";

    // Nothing starts the sequence again: not later frames, not recomputing the roots.
    Platform::Engine::StepFrames(200);
    EXPECT_EQ(RunAppFrames.size(), 1u);
    EXPECT_EQ(runtime->Calls.size(), 1u);
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(StartSequenceTest, AnEventHandlerMayReplaceItselfWhileItRuns)
{
    WriteFileList(MakeList(std::nullopt, std::nullopt));
    MakeBridge({}, runtime);
    // Its captures live in the handler's own storage on the heap, which replacing the handler
    // frees; only a handler called through a copy may still use them.
    const auto calls = std::make_shared<int>(0);
    m_Bridge->OnRunApp = [bridge = m_Bridge.get(), calls]
    {
        bridge->OnRunApp = nullptr;
        ++*calls;
    };
    ASSERT_TRUE(RunFramesUntil([&] { return *calls > 0 || SequenceFaulted(); }));
    Platform::Engine::StepFrames(5);
    EXPECT_EQ(*calls, 1);
}

// The template stage loads the app template through the asset loaders and spawns it under the
// bridge's object, with the template's own local values, before the event; a path naming an
// asset of another kind, or nothing, spawns nothing and the event still fires.
TEST_F(StartSequenceTest, TheAppTemplateIsSpawnedUnderTheBridgeBeforeTheEvent)
{
    AssetBundleLoader::Initialize();
    Platform::TemplateNode root{.Name = "AppRoot", .LocalPosition = {1, 2, 3}};
    root.Children = {Platform::TemplateNode{.Name = "Child", .Active = false}};
    PutAssetBundle("App/AppRoot.prefab", Platform::BundleFormat::AssetType::ObjectTemplate,
                   Platform::TemplateBinary::EncodeTemplate(root));
    WriteFileList(MakeList(std::nullopt, std::nullopt));
    StartBridge("App/AppRoot.prefab", runtime);
    bool spawnedAtTheEvent = false;
    m_Bridge->OnRunApp = [&]
    {
        spawnedAtTheEvent = m_Bridge->Owner()->GetTransform().Find("AppRoot/Child") != nullptr;
        RunAppFrames.push_back(Platform::Time::FrameCount());
    };
    ASSERT_TRUE(RunFramesUntil([&] { return !RunAppFrames.empty(); })) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(spawnedAtTheEvent);
    const Platform::Transform* spawned = m_Bridge->Owner()->GetTransform().Find("AppRoot");
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(spawned->LocalPosition(), (Platform::Vector3{1, 2, 3}));
    EXPECT_EQ(m_Bridge->Owner()->GetTransform().ChildCount(), 1u);
    EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(StartSequenceTest, ATemplatePathNamingAnotherKindOrNothingSpawnsNothingAndTheEventFires)
{
    AssetBundleLoader::Initialize();
    PutAssetBundle("App/Text.prefab", Platform::BundleFormat::AssetType::Text,
                   Platform::AsBytes("not a template"));
    WriteFileList(MakeList(std::nullopt, std::nullopt));
    for (const char* path : {"App/Text.prefab", "App/Missing.prefab"})
    {
        SCOPED_TRACE(path);
        RunAppFrames.clear();
        StageFrames.clear();
        StartBridge(path, runtime);
        ASSERT_TRUE(RunFramesUntil([&] { return !RunAppFrames.empty(); }));
        EXPECT_EQ(m_Bridge->Owner()->GetTransform().ChildCount(), 0u);
        Platform::Scene::Main().Destroy(m_Bridge->GetSceneObject());
        Frame();
    }
}

// Where updates have a folder of their own, the start sequence counts each start of the update
// in force with the launch guard before the list is decided, and clears the count when the
// run-app event comes: a start that faults in the hot-code stage stays counted.
TEST_F(StartSequenceTest, TheLaunchGuardCountsAnUpdatesStartsAndForgetsThemAtTheRunAppEvent)
{
    LaunchGuard::SetEnabled(true);
    struct GuardOff
    {
        ~GuardOff() { LaunchGuard::SetEnabled(false); }
    } guardOff;
    Platform::ApplicationInfo info = Platform::Application::Info();
    info.Platform = Platform::RuntimePlatform::Android;
    Platform::Application::SetInfo(info);
    const std::filesystem::path data = info.PersistentDataPath;
    const auto writeUpdate = [&](std::optional<std::vector<std::string>> modules)
    {
        LoadUtils::FileListInfo update = MakeList(std::nullopt, std::move(modules));
        update.ResourceVersion = 2;
        TestSupport::WriteBytes(data / "files" / StringHash::HashedFileName("filelist.json"),
                                FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                                              LoadUtils::SaveFileListPayload(update)));
    };
    const auto guardState = [&]
    { return Platform::JsonValue::parse(TestSupport::ReadText(data / "launch-guard.json")); };
    WriteFileList(MakeList(std::nullopt, std::nullopt));

    // The update names a module the runtime refuses: each start faults before the event, and
    // the guard finds the start before it unfinished.
    writeUpdate(std::vector<std::string>{"Code/Fault.dll"});
    WriteHotFile("Code/Fault.dll", "fault");
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start);
        runtime->Calls.clear();
        if (m_Bridge)
        {
            Platform::Scene::Main().Destroy(m_Bridge->GetSceneObject());
            Frame();
        }
        StageFrames.clear();
        StartBridge({}, runtime);
        ASSERT_TRUE(RunFramesUntil([&] { return !runtime->Calls.empty(); }));
        Platform::Engine::StepFrames(3);
        EXPECT_THAT(RunAppFrames, IsEmpty());
        EXPECT_EQ(guardState()["Version"], 2);
        EXPECT_EQ(guardState()["FailedStarts"], start);
        EXPECT_EQ(guardState()["Starting"], true);
    }

    // The next start of the same version gets through: its failures are forgotten.
    Platform::Scene::Main().Destroy(m_Bridge->GetSceneObject());
    Frame();
    writeUpdate(std::vector<std::string>{});
    StageFrames.clear();
    StartBridge({}, runtime);
    ASSERT_TRUE(RunFramesUntil([&] { return !RunAppFrames.empty(); }));
    EXPECT_EQ(guardState()["FailedStarts"], 0);
    EXPECT_EQ(guardState()["Starting"], false);
}

// With an update in force and the data disk full, the guard cannot save its state: it says so
// with the cause, and the start goes on to run-app, that start uncounted (the state on disk
// stays as it was).
TEST_F(StartSequenceTest, AGuardThatCannotSaveItsStateWarnsWithTheCauseAndTheStartGoesOn)
{
    LaunchGuard::SetEnabled(true);
    struct Restore
    {
        ~Restore()
        {
            LaunchGuard::SetEnabled(false);
            Platform::FileOps::Faults::Reset();
        }
    } restore;
    Platform::ApplicationInfo info = Platform::Application::Info();
    info.Platform = Platform::RuntimePlatform::Android;
    Platform::Application::SetInfo(info);
    const std::filesystem::path data = info.PersistentDataPath;
    WriteFileList(MakeList(std::nullopt, std::nullopt));
    LoadUtils::FileListInfo update = MakeList(std::nullopt, std::vector<std::string>{"Code/Game.dll"});
    update.ResourceVersion = 2;
    TestSupport::WriteBytes(data / "files" / StringHash::HashedFileName("filelist.json"),
                            FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                                          LoadUtils::SaveFileListPayload(update)));
    WriteHotFile("Code/Game.dll", "game");
    const std::string before =
        "{\"Version\": 2, \"FailedStarts\": 1, \"Starting\": true, \"Discarded\": null}";
    TestSupport::WriteText(data / "launch-guard.json", before);

    // Every write and flush from now on fails as on a full disk.
    Platform::FileOps::Faults::Arm(1, ENOSPC, true, Platform::FileOps::kWrite | Platform::FileOps::kFlush);
    StartBridge({}, runtime);
    ASSERT_TRUE(RunSequence());
    EXPECT_THAT(RunAppFrames, testing::SizeIs(1));
    EXPECT_THAT(runtime->Calls, ElementsAre(Assembly("game")));
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_GT(Platform::FileOps::Faults::Injected(), 0u);
    const std::vector<std::string> warnings = Log->Texts(LogLevel::Warning);
    EXPECT_THAT(
        warnings,
        testing::Contains(testing::AllOf(
            StartsWith("LaunchGuard -> cannot save its state ("), HasSubstr("No space left on device"),
            HasSubstr("this start of update version 2 is not counted and goes on unwatched"))));
    EXPECT_EQ(TestSupport::ReadText(data / "launch-guard.json"), before);
}

// An update copy whose list fails its check at start (changed on disk, or replaced by another
// list that decodes) is set aside whole, so that the package's version runs whole and never
// its list with the update's files; the launch guard records the update as discarded.
TEST_F(StartSequenceTest, AnUpdateCopyWhoseListFailsItsCheckIsSetAsideAndThePackageRunsWhole)
{
    LaunchGuard::SetEnabled(true);
    const Platform::CodeSigning::KeyPair keys = Platform::CodeSigning::GenerateKeyPair();
    Platform::TrustedCodeKeys::SetKeys({keys.PublicKey});
    struct Restore
    {
        ~Restore()
        {
            LaunchGuard::SetEnabled(false);
            Platform::TrustedCodeKeys::ResetToDefaults();
        }
    } restore;
    Platform::ApplicationInfo info = Platform::Application::Info();
    info.Platform = Platform::RuntimePlatform::Android;
    Platform::Application::SetInfo(info);
    const std::filesystem::path data = info.PersistentDataPath;
    const std::string listName = StringHash::HashedFileName("filelist.json");
    const auto encode = [](const LoadUtils::FileListInfo& list)
    {
        return FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion,
                                             LoadUtils::SaveFileListPayload(list));
    };
    WriteFileList(MakeList(std::nullopt, std::nullopt));

    struct Damage
    {
        const char* Name;
        std::function<void(const std::filesystem::path& files)> Apply;
    };
    const Damage damages[] = {
        {"one byte changed",
         [&](const std::filesystem::path& files)
         {
             Platform::Bytes list = TestSupport::ReadBytes(files / listName);
             list[list.size() / 2] ^= 0x01;
             TestSupport::WriteBytes(files / listName, list);
         }},
        {"another list that decodes",
         [&](const std::filesystem::path& files)
         {
             LoadUtils::FileListInfo other = MakeList(std::nullopt, std::vector<std::string>{});
             other.ResourceVersion = 2;
             TestSupport::WriteBytes(files / listName, encode(other));
         }},
        {"no list", [&](const std::filesystem::path& files) { std::filesystem::remove(files / listName); }},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.Name);
        std::filesystem::remove_all(data);
        // Version 2 in force as a switch leaves it: its files, its list and the list's signature.
        LoadUtils::FileListInfo update = MakeList(std::nullopt, std::vector<std::string>{"Code/Update.dll"});
        update.ResourceVersion = 2;
        const Platform::Bytes list = encode(update);
        const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::HotCodeSeed());
        TestSupport::WriteBytes(
            data / "files" / StringHash::HashedFileName("code/update.dll"),
            FileUtils::EncodeFileContents(438, Platform::AsBytes(std::string("update")), &scrambler));
        TestSupport::WriteBytes(data / "files" / listName, list);
        TestSupport::WriteBytes(data / "files" / (listName + ".sig"),
                                UpdateSignature::Sign(list, keys.PrivateKeyPem));

        // A sound start of it first: the guard watches version 2.
        runtime->Calls.clear();
        RunAppFrames.clear();
        StartBridge({}, runtime);
        ASSERT_TRUE(RunSequence());
        ASSERT_THAT(runtime->Calls, ElementsAre(Assembly("update")));
        ASSERT_EQ(LoadUtils::FileList()->ResourceVersion, 2);
        Platform::Scene::Main().Destroy(m_Bridge->GetSceneObject());
        Frame();

        damage.Apply(data / "files");
        runtime->Calls.clear();
        RunAppFrames.clear();
        Log->Clear();
        StartBridge({}, runtime);
        ASSERT_TRUE(RunSequence());
        EXPECT_THAT(RunAppFrames, testing::SizeIs(1));
        EXPECT_EQ(LoadUtils::FileList()->ResourceVersion, 1);
        EXPECT_THAT(runtime->Calls, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(data / "files"));
        std::string path;
        EXPECT_FALSE(
            FileUtils::TryGetPersitentResourceUrl(StringHash::HashedFileName("code/update.dll"), path));
        EXPECT_THAT(Errors(),
                    testing::Contains(StartsWith("UpdateFolders.CheckFilesInForce -> the update copy ")));
        EXPECT_THAT(Errors(), testing::Contains(StartsWith("LaunchGuard -> discarding update version 2: ")));
        EXPECT_EQ(LaunchGuard().Load().Discarded, 2);
        Platform::Scene::Main().Destroy(m_Bridge->GetSceneObject());
        Frame();
    }
}

// Under a root of trust the hot code the update brought must be signed by a key the keys
// document trusts for code: code signed by a key it dropped ends the start before the runtime
// sees it, while the package's own code, signed by the code key built into the app, loads.
TEST_F(StartSequenceTest, UnderARootOfTrustUpdateCodeNeedsAKeyTrustedForCodeAndPackageCodeABuiltInOne)
{
    const auto rootKeys = TrustTests::MakeKeys(1);
    const Platform::CodeSigning::KeyPair a = Platform::CodeSigning::GenerateKeyPair();
    const Platform::CodeSigning::KeyPair b = Platform::CodeSigning::GenerateKeyPair();
    Platform::TrustedCodeKeys::SetKeys({a.PublicKey});
    const TrustTests::ScopedRoot root(
        TrustTests::Signed(TrustTests::Root(1, 1, {&rootKeys[0]}), {&rootKeys[0]}));
    struct Restore
    {
        ~Restore() { Platform::TrustedCodeKeys::ResetToDefaults(); }
    } restore;
    Platform::ApplicationInfo info = Platform::Application::Info();
    info.Platform = Platform::RuntimePlatform::Android;
    Platform::Application::SetInfo(info);
    const std::filesystem::path data = info.PersistentDataPath;
    // The keys document trusts B only.
    std::filesystem::create_directories(data);
    TrustStore store(data.string());
    ASSERT_EQ(
        store.Take({{}, TrustTests::Signed(TrustTests::Keys(1, {&b}), {&rootKeys[0]})}, TrustStore::Now()),
        std::nullopt);

    const auto image = [](const Platform::CodeSigning::KeyPair& signer, const char* name)
    {
        return Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::HotModule, name,
                                           Platform::AsBytes(std::string(name)), signer.PrivateKeyPem);
    };
    const Platform::Bytes packageCode = image(a, "Package");
    WriteHotFile("Code/Package.dll", packageCode);
    WriteFileList(MakeList(std::nullopt, std::vector<std::string>{"Code/Package.dll"}));
    const std::string listName = StringHash::HashedFileName("filelist.json");
    LoadUtils::FileListInfo update =
        MakeList(std::nullopt, std::vector<std::string>{"Code/Package.dll", "Code/Update.dll"});
    update.ResourceVersion = 2;
    const Platform::Bytes list =
        FileUtils::EncodeFileContents(LoadUtils::AssetListMaxVersion, LoadUtils::SaveFileListPayload(update));

    for (const Platform::CodeSigning::KeyPair* signer : {&b, &a})
    {
        SCOPED_TRACE(signer == &b ? "update code signed by B" : "update code signed by the dropped A");
        Platform::Engine::Reset();
        LoaderPrivate::DisposeAll(); // no bytes kept from the start before
        const Platform::Bytes updateCode = image(*signer, "Update");
        const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::HotCodeSeed());
        TestSupport::WriteBytes(data / "files" / StringHash::HashedFileName("code/update.dll"),
                                FileUtils::EncodeFileContents(438, updateCode, &scrambler));
        TestSupport::WriteBytes(data / "files" / listName, list);
        TestSupport::WriteBytes(data / "files" / (listName + ".sig"),
                                UpdateSignature::Sign(list, b.PrivateKeyPem));
        runtime->Calls.clear();
        RunAppFrames.clear();
        Log->Clear();
        StartBridge({}, runtime);
        const auto text = [](const Platform::Bytes& bytes)
        { return std::string(bytes.begin(), bytes.end()); };
        if (signer == &b)
        {
            ASSERT_TRUE(RunSequence());
            EXPECT_THAT(runtime->Calls, ElementsAre(Assembly(text(packageCode)), Assembly(text(updateCode))));
        }
        else
        {
            RunSequence();
            EXPECT_THAT(RunAppFrames, IsEmpty());
            EXPECT_THAT(runtime->Calls, ElementsAre(Assembly(text(packageCode))));
            EXPECT_THAT(Errors(),
                        testing::Contains(HasSubstr(
                            "CodeSignatureError: Hot code image refused: the hot module 'Update' of the "
                            "update is signed by key " +
                            Platform::KeyFingerprint(a.PublicKey))));
        }
        // The runtime trusts the built-in keys again once the stage is over.
        EXPECT_FALSE(Platform::TrustedCodeKeys::IsTrusted(b.PublicKey));
    }
}
