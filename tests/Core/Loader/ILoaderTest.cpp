/*
 * Drives the shared life cycle of loaders with test loaders that complete when the test says so:
 * lookup, callbacks, reference count, automatic release, idle set and collection. A new loader
 * starts with count 1, which an automatic release gives back 3 s of game time after completion. At
 * count 0 the loader becomes idle but stays registered until a collection pass disposes it. Passes
 * are timed by unscaled time and run from the frame loop, or are called directly with a chosen
 * time. The order of steps and the amount of time stepped therefore decide what each test sees.
 */
#include "appbridge/Loader/ILoader.h"

#include "LoaderFixture.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace LoaderTests;
using Platform::LogLevel;
using Platform::RuntimePlatform;
using ::testing::ElementsAre;

namespace
{
// Starts the bridge for each test, since the frame loop's collection check depends on it.
class LoaderCore : public LoaderFixture
{
protected:
    LoaderCore() { StartBridge(); }

    /// Unscaled seconds until the next collection pass has run (a pass is due every 10 s).
    void RunUntilNextPass()
    {
        // Waiting a little more than one full interval is certain to include a pass, wherever in
        // the interval the wait begins. Unscaled time is used because passes do not follow the
        // time scale.
        const double until = Platform::Time::UnscaledTime() + LoaderPrivate::GCIntervalTime() + 0.1;
        while (Platform::Time::UnscaledTime() < until)
            Frame();
    }

    // The callbacks that have run, in running order. Record adds the given name with the success
    // state seen at that moment, such as "a:ok".
    std::vector<std::string> order;
    // The callback refers to this fixture, so it must not run after the test has ended.
    LoadUtils::LoaderResultDelgate Record(std::string name)
    {
        return [this, name](const std::shared_ptr<ILoader>& loader)
        { order.push_back(name + (loader->IsSuccess() ? ":ok" : ":fail")); };
    }
};
} // namespace

// Lookup goes by the lower-cased path with forward slashes, while the loader keeps the spelling of
// its first request, with only the slashes changed.
TEST_F(LoaderCore, CaseAndSlashVariantsShareOneLoaderAndItsCallbacksRunInOrder)
{
    auto first = ManualLoader::Load("UI\\Main.Prefab", Record("a"));
    EXPECT_EQ(first->Url(), "UI/Main.Prefab"); // slashes replaced, case kept
    for (const char* variant : {"ui/main.prefab", "UI/MAIN.PREFAB", "ui\\main.prefab"})
    {
        auto again = ManualLoader::Load(variant, Record(variant));
        EXPECT_EQ(again, first) << variant;
    }
    EXPECT_EQ(first->InitCount, 1);
    // Further requests add a callback but no reference. A caller that wants to keep the loader has
    // to call Retain itself, or the one automatic release makes it idle.
    EXPECT_EQ(first->RefCount(), 1);
    EXPECT_TRUE(order.empty());

    first->Finish();
    EXPECT_THAT(order, ElementsAre("a:ok", "ui/main.prefab:ok", "UI/MAIN.PREFAB:ok", "ui\\main.prefab:ok"));
    // A request for a completed loader is answered before CreateLoader returns.
    ManualLoader::Load("ui/main.prefab", Record("late"));
    EXPECT_EQ(order.back(), "late:ok");
    EXPECT_EQ(order.size(), 5u);
}

// The registry has a separate table for each kind, so an equal key in two kinds does not clash,
// and a lookup never returns a loader of the wrong type.
TEST_F(LoaderCore, OneUrlAsTwoKindsGivesTwoLoaders)
{
    auto a = ManualLoader::Load("shared/path");
    auto b = OtherManualLoader::CreateLoader<OtherManualLoader>("shared/path");
    EXPECT_NE(static_cast<ILoader*>(a.get()), static_cast<ILoader*>(b.get()));
    EXPECT_EQ(a->KindName(), "ManualLoader");
    EXPECT_EQ(b->KindName(), "OtherManualLoader");
    EXPECT_EQ(LoaderPrivate::GetTypeDict(typeid(ManualLoader)).size(), 1u);
    EXPECT_EQ(LoaderPrivate::GetTypeDict(typeid(OtherManualLoader)).size(), 1u);
}

// The loader already counts as completed while its callbacks run. A callback added at that moment
// is therefore called directly, before the rest of the outer one and ahead of "second", which was
// added earlier.
TEST_F(LoaderCore, CallbackAddedInsideACallbackRunsAtOnce)
{
    auto loader = ManualLoader::Load("x");
    loader->AddResultCallback(
        [&](const std::shared_ptr<ILoader>& self)
        {
            order.push_back("outer");
            self->AddResultCallback([&](const std::shared_ptr<ILoader>&) { order.push_back("inner"); });
            order.push_back("outer-end");
        });
    loader->AddResultCallback(Record("second"));
    loader->Finish();
    EXPECT_THAT(order, ElementsAre("outer", "inner", "outer-end", "second:ok"));
}

// The exception leaves Finish at once, so the callbacks after it are not run and the automatic
// release, which would follow them, does not start. The loader is completed all the same and keeps
// count 1 until somebody releases it.
TEST_F(LoaderCore, FailureInACallbackEndsTheCompletionStep)
{
    auto loader = ManualLoader::Load("x");
    loader->AddResultCallback([](const std::shared_ptr<ILoader>&)
                              { throw Platform::InvalidOperationError("boom"); });
    loader->AddResultCallback(Record("after"));
    EXPECT_THROW(loader->Finish(), Platform::InvalidOperationError);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(loader->IsCompleted());
    // No automatic release was started.
    Platform::Engine::StepSeconds(5);
    EXPECT_EQ(loader->RefCount(), 1);
}

// The release is due after 3 s of game time, which is unscaled time multiplied by the scale. At
// scale 2, 1.55 s give 3.1 s and the release has happened; at scale 0.5, 5.9 s give 2.95 s and it
// has not; at scale 0 it does not come, however long the wait.
TEST_F(LoaderCore, AutomaticReleaseCountsScaledGameTime)
{
    struct Case
    {
        float Scale;
        double UnscaledSeconds; // real time after which the release has happened (or not)
        bool Released;
    };
    for (const Case& c : {Case{1.0f, 2.9, false}, Case{1.0f, 3.05, true}, Case{2.0f, 1.55, true},
                          Case{0.5f, 5.9, false}, Case{0.0f, 30.0, false}})
    {
        // Each case needs a fresh loader under the same URL. Without this, Load would return the
        // loader of the case before, with its count already changed.
        LoaderPrivate::DisposeAll();
        Platform::Time::SetTimeScale(c.Scale);
        auto loader = ManualLoader::Load("auto/release");
        loader->Finish();
        Platform::Engine::StepSeconds(c.UnscaledSeconds);
        EXPECT_EQ(loader->RefCount(), c.Released ? 0 : 1)
            << "scale " << c.Scale << " after " << c.UnscaledSeconds;
        EXPECT_EQ(loader->IsReadyDisposed(), c.Released);
        // Put back inside the loop, so that the scale of the last case, 0, does not stay in force
        // after the test.
        Platform::Time::SetTimeScale(1.0f);
    }
}

TEST_F(LoaderCore, UnretainedLoaderIsDisposedAtTheFirstPassAfterItsRelease)
{
    auto alone = ManualLoader::Load("alone");
    auto kept = ManualLoader::Load("kept");
    // The count of kept is now 2, so the automatic release brings it to 1 and it does not become
    // idle.
    kept->Retain();
    alone->Finish();
    kept->Finish();
    // Just past the 3 s of the automatic release and well short of the next pass, so alone can be
    // seen idle but not yet disposed.
    Platform::Engine::StepSeconds(3.1);
    EXPECT_TRUE(alone->IsReadyDisposed());
    EXPECT_FALSE(alone->IsSuccess()); // waiting for collection counts as no success
    EXPECT_FALSE(alone->IsDisposed());
    EXPECT_EQ(kept->RefCount(), 1);

    RunUntilNextPass();
    EXPECT_TRUE(alone->IsDisposed());
    EXPECT_EQ(alone->DisposeCount, 1);
    EXPECT_EQ(alone->ResultObject(), nullptr);
    EXPECT_FALSE(kept->IsDisposed());
    EXPECT_EQ(LoaderPrivate::GetTypeDict(typeid(ManualLoader)).count(alone->Hash()), 0u);

    // Release to zero only marks the loader idle. Disposal is left to the next pass, so a request
    // arriving before it can still take the loader back.
    kept->Release();
    EXPECT_FALSE(kept->IsDisposed());
    RunUntilNextPass();
    EXPECT_TRUE(kept->IsDisposed());
    EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u);
}

// The third argument of Load makes the test loader complete without a call to Finish.
TEST_F(LoaderCore, IdleLoaderTakenBackKeepsCountZeroAndStaysUntilRetainedAndReleased)
{
    auto loader = ManualLoader::Load("idle", {}, true);
    Platform::Engine::StepSeconds(3.1);
    ASSERT_TRUE(loader->IsReadyDisposed());
    ASSERT_EQ(LoaderPrivate::UnUsedCount(), 1u);

    // A new request takes the loader out of the idle set but adds no reference. With count 0 and
    // no place in the idle set, passes leave it alone until a Retain and Release pair brings it to
    // zero again.
    EXPECT_EQ(ManualLoader::Load("idle"), loader);
    EXPECT_FALSE(loader->IsReadyDisposed());
    EXPECT_EQ(loader->RefCount(), 0);
    EXPECT_EQ(LoaderPrivate::UnUsedCount(), 0u);
    RunUntilNextPass();
    EXPECT_FALSE(loader->IsDisposed()); // nobody released it back to zero

    loader->Retain();
    loader->Release();
    EXPECT_TRUE(loader->IsReadyDisposed());
    RunUntilNextPass();
    EXPECT_TRUE(loader->IsDisposed());
}

// Retain raises the count but does not take the loader out of the idle set, and a pass goes by
// that set, not by the count. So the loader is disposed although its count is 1. To use an idle
// loader again, request it through Load.
TEST_F(LoaderCore, RetainOnAnIdleLoaderWarnsAndLeavesItInTheIdleSet)
{
    auto loader = ManualLoader::Load("idle", {}, true);
    Platform::Engine::StepSeconds(3.1);
    loader->Retain();
    EXPECT_TRUE(
        Log->Contains(LogLevel::Warning, "ILoader.Retain -> [ManualLoader] is diposed! idle, Count: 0"));
    EXPECT_EQ(loader->RefCount(), 1);
    RunUntilNextPass();
    EXPECT_TRUE(loader->IsDisposed());
}

// One release too many takes the count from 0 to -1, which is logged and set back to 0. The loader
// is already in the idle set, so it does not get a second entry there.
TEST_F(LoaderCore, ReleasingAnIdleLoaderLogsThreeMessagesAndRestampsIt)
{
    auto loader = ManualLoader::Load("Twice/Released", {}, true);
    Platform::Engine::StepSeconds(3.1);
    ASSERT_TRUE(loader->IsReadyDisposed());
    Log->Clear();
    loader->Release();
    EXPECT_EQ(
        Log->Entries(),
        (std::vector<Platform::LogEntry>{
            {LogLevel::Warning, "ILoader.Release -> [ManualLoader]Too many dipose! Twice/Released, Count: 0"},
            {LogLevel::Error, "ILoader.Release -> RefCount< 0, ManualLoader : Twice/Released, NowRefCount: "
                              "-1, Will be fix to 0"},
            {LogLevel::Error, "ILoader.Release -> [GetType().Name] UnUsesLoader exists: Twice/Released"},
        }));
    EXPECT_EQ(loader->RefCount(), 0);
    EXPECT_EQ(LoaderPrivate::UnUsedCount(), 1u);
    // Restamped: a pass at the old release time no longer takes it.
    LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime() - 0.5);
    EXPECT_FALSE(loader->IsDisposed());
    LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime());
    EXPECT_TRUE(loader->IsDisposed());
}

TEST_F(LoaderCore, TwoChecksInOneInstantCollectOnce)
{
    // With the pass time forgotten, the first check below runs a pass at once. That pass sets the
    // next time, so the second check in the same instant returns false and collects nothing.
    LoaderPrivate::DisposeAll(); // forgets the pass time: the next check collects
    auto first = ManualLoader::Load("first", {}, true);
    // Gives back the starting reference by hand, so the loader is idle now and not only after 3 s.
    first->Release();
    EXPECT_TRUE(LoaderPrivate::CheckGCCollect());
    EXPECT_TRUE(first->IsDisposed());
    auto second = ManualLoader::Load("second", {}, true);
    second->Release();
    EXPECT_FALSE(LoaderPrivate::CheckGCCollect());
    EXPECT_FALSE(second->IsDisposed());
    RunUntilNextPass();
    EXPECT_TRUE(second->IsDisposed());
}

TEST_F(LoaderCore, APassRunsInTheFrameThatReachesExactlyItsTime)
{
    // The clock from zero in frames of half a second, exact in binary: the frame loop's check
    // lands on the pass time.
    Platform::Engine::Reset();
    LoaderPrivate::DisposeAll();
    // The engine was reset, so the bridge is made anew to give the frames below their collection
    // check.
    bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    Frame(0.5); // the pass time was forgotten: this frame's check collects
    // The frame above ends at 0.5 s and the interval is 10 s, so the next pass is due at 10.5 s.
    const double passAt = Platform::Time::UnscaledTime() + LoaderPrivate::GCIntervalTime();
    auto loader = ManualLoader::Load("due", {}, true);
    loader->Release();
    // Stops one frame short: at 10.0 s the next step would reach 10.5 s, which is no longer below
    // the pass time. The single frame after the loop then lands exactly on it, which fails if the
    // check asks for a time strictly later.
    while (Platform::Time::UnscaledTime() + 0.5 < passAt)
        Frame(0.5);
    EXPECT_FALSE(loader->IsDisposed());
    Frame(0.5);
    ASSERT_EQ(Platform::Time::UnscaledTime(), passAt);
    EXPECT_TRUE(loader->IsDisposed());
}

// Each loader is held by the one above it, so it can only become idle when that one is disposed. A
// loader released during a pass is left for the next pass.
TEST_F(LoaderCore, ChainIsCollectedOneLevelPerPass)
{
    auto leaf = ManualLoader::Load("leaf", {}, true);
    auto middle = ManualLoader::Load("middle", {}, true);
    auto top = ManualLoader::Load("top", {}, true);
    leaf->Retain();
    middle->Holds.push_back(leaf);
    middle->Retain();
    top->Holds.push_back(middle);
    // The counts of leaf and middle go from 2 to 1, the remaining reference being the holder's.
    // The count of top goes from 1 to 0.
    Platform::Engine::StepSeconds(3.1); // every automatic release has run: only top is idle
    ASSERT_TRUE(top->IsReadyDisposed());
    ASSERT_FALSE(middle->IsReadyDisposed());

    // All three passes get the same time. What keeps middle out of the first pass is therefore the
    // pass itself, not a time stamp that is still too young.
    const double now = Platform::Time::UnscaledTime();
    LoaderPrivate::DoGarbageCollect(now);
    EXPECT_TRUE(top->IsDisposed());
    EXPECT_FALSE(middle->IsDisposed());
    EXPECT_TRUE(middle->IsReadyDisposed()); // released by top's disposal, stamped now
    LoaderPrivate::DoGarbageCollect(now);
    EXPECT_TRUE(middle->IsDisposed());
    EXPECT_FALSE(leaf->IsDisposed());
    LoaderPrivate::DoGarbageCollect(now);
    EXPECT_TRUE(leaf->IsDisposed());
}

// GetRefCount does not lower-case its argument, but loaders are registered under the hash of the
// lower-cased path. A caller has to pass the lower-cased URL, since any other spelling finds
// nothing and gives 0. A null kind finds the loader without naming its type.
TEST_F(LoaderCore, GetRefCountHashesTheUrlAsGiven)
{
    auto loader = ManualLoader::Load("Assets/Hero.Prefab");
    // The count is 2: the starting reference and this one. The loader is never finished, so no
    // automatic release lowers it.
    loader->Retain();
    const struct
    {
        const char* Url;
        const std::type_info* Kind;
        std::int32_t Count;
    } cases[] = {
        {"assets/hero.prefab", &typeid(ManualLoader), 2},      {"assets/hero.prefab", nullptr, 2},
        {"Assets/Hero.Prefab", &typeid(ManualLoader), 0},      {"Assets/Hero.Prefab", nullptr, 0},
        {"assets/hero.prefab", &typeid(OtherManualLoader), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoaderPrivate::GetRefCount(c.Url, c.Kind), c.Count) << c.Url;
}

// A load can end after its loader has been collected and its key given to a new one. The old
// loader must then tell its callbacks about the failure, drop its result and stay out of the
// registry.
TEST_F(LoaderCore, LoaderCollectedWhileLoadingNeverComesBackAndNeverRemovesItsSuccessor)
{
    auto first = ManualLoader::Load("same/key");
    first->Release(); // count 0 while still loading: idle
    RunUntilNextPass();
    ASSERT_TRUE(first->IsDisposed());
    // The key is free again after the disposal, so this request makes a new loader instead of
    // returning the old one.
    auto second = ManualLoader::Load("same/key");
    ASSERT_NE(second, first);

    Log->Clear();
    bool called = false;
    // A callback can still be added to a disposed loader that has not completed. It waits for the
    // late Finish and then sees no success.
    first->AddResultCallback([&](const std::shared_ptr<ILoader>& loader) { called = !loader->IsSuccess(); });
    first->Finish(); // the late completion of a collected loader
    EXPECT_TRUE(called);
    EXPECT_EQ(first->ResultObject(), nullptr);
    EXPECT_TRUE(
        Log->Contains(LogLevel::Error, "ILoader.OnFinish -> m_IsReadyDisposed is true url: same/key"));
    // Long enough for an automatic release and then a pass. If the late completion had put the
    // first loader back into the idle set, it would be disposed a second time, and removal by key
    // would take out its successor.
    Platform::Engine::StepSeconds(3.5);
    RunUntilNextPass();
    EXPECT_EQ(first->DisposeCount, 1);
    EXPECT_EQ(LoaderPrivate::UnUsedCount(), 0u);
    EXPECT_FALSE(second->IsDisposed());
    EXPECT_EQ(LoaderPrivate::GetTypeDict(typeid(ManualLoader)).at(second->Hash()), second);
}

// The count stays 0 and the idle set stays empty, whatever is called. A Release that did count
// would queue the loader for a second disposal.
TEST_F(LoaderCore, CallsOnADisposedLoaderChangeNothingAndAreLogged)
{
    auto loader = ManualLoader::Load("gone", {}, true);
    Platform::Engine::StepSeconds(3.1);
    RunUntilNextPass();
    ASSERT_TRUE(loader->IsDisposed());
    Log->Clear();
    loader->Retain();
    loader->Release();
    loader->Release();
    EXPECT_EQ(loader->RefCount(), 0);
    EXPECT_EQ(LoaderPrivate::UnUsedCount(), 0u);
    EXPECT_EQ(Log->Texts(LogLevel::Error),
              (std::vector<std::string>{
                  "ILoader.Retain -> [ManualLoader] was disposed and left the registry: gone",
                  "ILoader.Release -> [ManualLoader] was disposed and left the registry: gone",
                  "ILoader.Release -> [ManualLoader] was disposed and left the registry: gone",
              }));
}

TEST_F(LoaderCore, DisposingEverythingEndsThePendingAutomaticReleases)
{
    // Other tasks may be running already, so the test counts the pending releases relative to this
    // number.
    const std::size_t tasksBefore = Platform::TaskScheduler::Main().ActiveCount();
    // Released to zero by its caller before its own release was due, then collected: the
    // automatic release still comes and reports the release one too many.
    auto early = ManualLoader::Load("early", {}, true);
    early->Release();
    LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime());
    ASSERT_TRUE(early->IsDisposed());
    // The one extra task is the automatic release of early, which still waits although its loader
    // has been collected.
    EXPECT_EQ(Platform::TaskScheduler::Main().ActiveCount(), tasksBefore + 1);
    // Disposed with the rest at the end of a run: nothing is left to give back.
    auto atEnd = ManualLoader::Load("at/end", {}, true);
    // Loading atEnd added a second waiting task. DisposeAll ends it together with its loader,
    // while the one of early stays, because early had left the registry before.
    LoaderPrivate::DisposeAll();
    ASSERT_TRUE(atEnd->IsDisposed());
    EXPECT_EQ(Platform::TaskScheduler::Main().ActiveCount(), tasksBefore + 1);

    Log->Clear();
    Platform::Engine::StepSeconds(3.5);
    EXPECT_EQ(early->RefCount(), 0);
    // The count stays at 1 because the automatic release was ended and not carried out early.
    EXPECT_EQ(atEnd->RefCount(), 1);
    EXPECT_EQ(Log->Texts(LogLevel::Error),
              (std::vector<std::string>{
                  "ILoader.Release -> [ManualLoader] was disposed and left the registry: early"}));
    EXPECT_EQ(Platform::TaskScheduler::Main().ActiveCount(), tasksBefore);
    EXPECT_EQ(LoaderPrivate::UnUsedCount(), 0u);
}

// Over a long run (game time standing still, as on a paused screen, or a test that disposes
// everything after each case), the ended automatic releases do not pile up in the timer heap.
TEST_F(LoaderCore, DisposingEverythingLeavesNoEndedReleaseInTheTimerHeap)
{
    // No frames run in this test, so no wait becomes due. The 300 waits started in each round can
    // leave the heap only because their ending cleans it up; otherwise 3000 entries would remain
    // after ten rounds.
    const std::size_t timersBefore = Platform::TaskScheduler::Main().TimerEntryCount();
    for (int round = 0; round < 10; ++round)
    {
        for (int i = 0; i < 300; ++i)
            ManualLoader::Load("round/" + std::to_string(i), {}, true);
        LoaderPrivate::DisposeAll();
        // Entries of ended waits never outnumber those still waiting.
        ASSERT_LE(Platform::TaskScheduler::Main().TimerEntryCount(), 2 * timersBefore + 1)
            << "round " << round;
    }
}

namespace
{
// Fails in its own part of the disposal, to show that the common part is still carried out.
class RaisingLoader : public ManualLoader
{
protected:
    void DoDispose() override { throw Platform::IoError("cannot unload"); }
};
} // namespace

TEST_F(LoaderCore, FailureWhileDisposingOneLoaderIsLoggedAndThePassGoesOn)
{
    // Created through CreateLoader with its own type, because ManualLoader::Load would make a
    // plain ManualLoader.
    auto raising = ILoader::CreateLoader<RaisingLoader>("raising", {}, LoaderArgs{true});
    auto plain = ManualLoader::Load("plain", {}, true);
    Platform::Engine::StepSeconds(3.1);
    LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime());
    EXPECT_TRUE(Log->Contains(LogLevel::Error, "IoError: cannot unload"));
    EXPECT_TRUE(plain->IsDisposed());
    // In spite of the exception the loader counts as disposed, has lost its result and has left
    // the registry. It is not tried again at the next pass.
    EXPECT_TRUE(raising->IsDisposed());
    EXPECT_EQ(raising->ResultObject(), nullptr);
    EXPECT_EQ(LoaderPrivate::LoaderCount(), 0u);
}

namespace
{
// Sets the dispose hook, which runs first at disposal, while the loader is still registered.
class HookedLoader : public ManualLoader
{
public:
    // The disposal steps in the order they ran; the hook writes here whether it found the loader
    // still registered.
    std::vector<std::string> Steps;

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override
    {
        ManualLoader::Init(hash, url, args);
        // The hook refers to the loader by a plain pointer. It is stored in the loader itself,
        // where an owning pointer would keep the loader alive for ever.
        m_LoaderDisposeDelgate.emplace(
            [this](const std::shared_ptr<ILoader>& loader)
            {
                // The count of 0 alone proves little, since an unregistered URL gives 0 as well.
                // The loader total of 1 shows that it is still registered, and the result must not
                // have been cleared yet.
                Steps.push_back(loader.get() == this && LoaderPrivate::GetRefCount("hooked") == 0 &&
                                        LoaderPrivate::LoaderCount() == 1 && ResultObject() != nullptr
                                    ? "hook while registered"
                                    : "hook too late");
            });
    }
    void DoDispose() override { Steps.push_back("DoDispose"); }
};
} // namespace

TEST_F(LoaderCore, DisposeHookRunsFirstWhileTheLoaderIsRegistered)
{
    auto hooked = ILoader::CreateLoader<HookedLoader>("hooked", {}, LoaderArgs{true});
    Platform::Engine::StepSeconds(3.1);
    LoaderPrivate::DoGarbageCollect(Platform::Time::UnscaledTime());
    EXPECT_TRUE(hooked->IsDisposed());
    EXPECT_EQ(hooked->Steps, (std::vector<std::string>{"hook while registered", "DoDispose"}));
    EXPECT_EQ(Log->Count(), 0u);
}

// Runs without a fixture, so it saves the application info and puts it back itself. The checks in
// the loop do not end the test when they fail, so the restoring line is reached.
TEST(LoaderGCInterval, EditorOnWindowsOrMacCollectsEverySecondElseTen)
{
    const auto saved = Platform::Application::Info();
    const struct
    {
        RuntimePlatform Platform;
        double Seconds;
    } cases[] = {
        {RuntimePlatform::WindowsEditor, 1}, {RuntimePlatform::OSXEditor, 1},
        {RuntimePlatform::LinuxEditor, 10},  {RuntimePlatform::Android, 10},
        {RuntimePlatform::IPhonePlayer, 10}, {RuntimePlatform::WindowsPlayer, 10},
        {RuntimePlatform::LinuxPlayer, 10},
    };
    for (const auto& c : cases)
    {
        // Starts from the saved info each time and changes only the platform.
        auto info = saved;
        info.Platform = c.Platform;
        Platform::Application::SetInfo(info);
        EXPECT_EQ(LoaderPrivate::GCIntervalTime(), c.Seconds) << Platform::ToString(c.Platform);
    }
    Platform::Application::SetInfo(saved);
}

TEST_F(LoaderCore, RegistryDumpNamesEveryLoaderWithItsStateAndTheTotals)
{
    auto loading = ManualLoader::Load("dump/loading");
    auto idle = ManualLoader::Load("dump/idle", {}, true);
    // The idle loader gets its release during this step. The step of 2 s further down is too short
    // for the release of completed, and both together stay below the 10 s interval, so no pass
    // removes the idle loader before the dump.
    Platform::Engine::StepSeconds(3.1);
    auto completed = ManualLoader::Load("dump/completed", {}, true);
    completed->Retain();
    Platform::Engine::StepSeconds(2.0);

    const auto dump = Platform::JsonValue::parse(LoaderPrivate::RegistryJson());
    std::map<std::string, Platform::JsonValue> byUrl;
    for (const auto& entry : dump["loaders"])
        byUrl[entry["url"].get<std::string>()] = entry;
    ASSERT_EQ(byUrl.size(), 3u);
    EXPECT_EQ(byUrl["dump/loading"]["state"], "loading");
    EXPECT_EQ(byUrl["dump/loading"]["success"], false);
    EXPECT_EQ(byUrl["dump/loading"]["count"], 1);
    EXPECT_EQ(byUrl["dump/completed"]["state"], "completed");
    EXPECT_EQ(byUrl["dump/completed"]["success"], true);
    // The starting reference and the retained one; the automatic release is still to come.
    EXPECT_EQ(byUrl["dump/completed"]["count"], 2);
    EXPECT_EQ(byUrl["dump/idle"]["state"], "idle");
    EXPECT_EQ(byUrl["dump/idle"]["count"], 0);
    // The idle time counts from the release, which falls on a frame near 3 s, while the clock
    // stands near 5.1 s. The tolerance takes up that difference.
    EXPECT_NEAR(byUrl["dump/idle"]["idleSeconds"].get<double>(), 2.0, 0.1);
    EXPECT_EQ(byUrl["dump/idle"]["kind"], "ManualLoader");
    EXPECT_EQ(byUrl["dump/idle"]["key"], idle->Hash());
    EXPECT_FALSE(byUrl["dump/completed"].contains("idleSeconds"));
    // The totals are kept per kind and put each loader under one state only: an idle loader has
    // completed its load but is not counted as completed, so 1 + 1 + 1 gives the 3 loaders.
    const auto& totals = dump["totals"]["ManualLoader"];
    EXPECT_EQ(totals["loaders"], 3);
    EXPECT_EQ(totals["loading"], 1);
    EXPECT_EQ(totals["completed"], 1);
    EXPECT_EQ(totals["idle"], 1);
}
