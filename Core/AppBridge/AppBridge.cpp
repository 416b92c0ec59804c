#include "appbridge/AppBridge/AppBridge.h"

#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Engine/Random.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Utils/AndroidUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <typeinfo>

// Scene data names the bridge by type, so object templates can create it.
APPBRIDGE_REGISTER_CLASS(AppBridge, Platform::Behaviour);

namespace
{
std::atomic<AppBridge*> g_Instance{nullptr};
// The queue of the bridge in g_Instance, for EnqueueOnInstance: taken under the lock as a
// shared reference, it stays valid however the bridge's destruction interleaves.
std::mutex g_InstanceQueueLock;
std::shared_ptr<void> g_InstanceQueue; // guarded by g_InstanceQueueLock
std::atomic<bool> g_StartSequenceEnabled{true};
// The fault text of the last file-list task that faulted (main thread only), so that a start
// that cannot go on names that first cause rather than what follows from it.
std::string g_FileListFault;

// The local date and time in ticks: 100-nanosecond intervals since 00:00 of 1 January of
// year 1.
std::int64_t LocalNowTicks()
{
    constexpr std::int64_t kTicksAtUnixEpoch = 621355968000000000LL;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t unixTicks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&seconds, &local);
    return kTicksAtUnixEpoch + unixTicks + static_cast<std::int64_t>(local.tm_gmtoff) * 10'000'000LL;
}
} // namespace

AppBridge::AppBridge(std::string appTemplate)
    : m_AppTemplate(std::move(appTemplate)), m_ExecutionQueue(std::make_shared<ExecutionQueue>())
{
    // Construction creates only the (empty) dispatcher queue; the roots stay null.
}

AppBridge::~AppBridge() = default;

AppBridge* AppBridge::Instance() noexcept
{
    return g_Instance.load(std::memory_order_acquire);
}

bool AppBridge::EnqueueOnInstance(std::function<void()> action)
{
    std::shared_ptr<ExecutionQueue> queue;
    {
        std::lock_guard lock(g_InstanceQueueLock);
        queue = std::static_pointer_cast<ExecutionQueue>(g_InstanceQueue);
    }
    if (!queue)
        return false;
    // A bridge destroyed since has closed its queue, which drops the entry.
    queue->PushAction(0.0f, std::move(action));
    return true;
}

void AppBridge::Awake()
{
    // A bridge that wakes takes the slot, also from an earlier one.
    {
        std::lock_guard lock(g_InstanceQueueLock);
        g_Instance.store(this, std::memory_order_release);
        g_InstanceQueue = m_ExecutionQueue;
    }
    Platform::Random::InitState(static_cast<std::int32_t>(static_cast<std::uint32_t>(LocalNowTicks())));
    Platform::Scene::Main().MarkPersistent(*Owner());
    InitMainThreadDispatcher();
}

void AppBridge::Start()
{
    // The roots are fixed here, before the start sequence and with it every loader begins.
    InitResourcePath();
    if (StartSequenceEnabled())
        m_StartSequence = StartTask(CoStart());
}

void AppBridge::Update()
{
    // Each frame the loader registry's collection check comes first, then the drain.
    LoaderPrivate::CheckGCCollect();
    UpdateMainThreadDispatcher();
}

void AppBridge::OnDestroy()
{
    // The queue is closed and cleared first: what its entries hold is released now, and an
    // entry queued from now on is dropped. Then the slot is cleared unconditionally, also
    // when it holds another bridge, and last the loaders that depended on this bridge are
    // closed out (with the slot clear, nothing they run at disposal starts a task on it).
    {
        std::lock_guard lock(m_ExecutionQueue->Lock);
        m_ExecutionQueue->Closed = true;
    }
    ClearMainThreadDispatcher();
    // The loaders' tasks run on the bridge in the slot; they have ended with it.
    const bool hostedLoaders = Instance() == this;
    {
        std::lock_guard lock(g_InstanceQueueLock);
        g_Instance.store(nullptr, std::memory_order_release);
        g_InstanceQueue.reset();
    }
    if (hostedLoaders)
        LoaderPrivate::CloseOutLoadersOfEndedBridge();
}

// ---- Start sequence ------------------------------------------------------------------------

void AppBridge::SetStartSequenceEnabled(bool enabled) noexcept
{
    g_StartSequenceEnabled.store(enabled, std::memory_order_relaxed);
}

bool AppBridge::StartSequenceEnabled() noexcept
{
    return g_StartSequenceEnabled.load(std::memory_order_relaxed);
}

Platform::FrameTask AppBridge::CoStart()
{
    // The stages run strictly one after another; a fault in a stage ends the whole sequence
    // (the scheduler reports it). Only the file list is tested before the next stage, so
    // that a start without one names the file list's fault, not what follows from it.
    g_FileListFault.clear();
    APPBRIDGE_TRACE(AsyncBegin("start", "start", reinterpret_cast<std::uintptr_t>(this)));
    APPBRIDGE_TRACE(AsyncBegin("start", "file list", reinterpret_cast<std::uintptr_t>(this)));
    co_await CoLoadAssetFileList();
    APPBRIDGE_TRACE(AsyncEnd("start", "file list", reinterpret_cast<std::uintptr_t>(this)));
    EndStage(StartStage::AssetFileList);
    // Without a list no later stage can do anything; the start ends here, with the cause.
    if (!LoadUtils::FileList())
        throw Platform::InvalidOperationError(
            "AppBridge.CoStart: no asset file list could be loaded, the start ends here: " +
            (g_FileListFault.empty() ? std::string("LoadAssetFileList published none") : g_FileListFault));
    APPBRIDGE_TRACE(AsyncBegin("start", "hot code", reinterpret_cast<std::uintptr_t>(this)));
    co_await CoLoadDlls();
    APPBRIDGE_TRACE(AsyncEnd("start", "hot code", reinterpret_cast<std::uintptr_t>(this)));
    EndStage(StartStage::HotCode);
    APPBRIDGE_TRACE(AsyncBegin("start", "app template", reinterpret_cast<std::uintptr_t>(this),
                               Platform::TraceArgs("template", m_AppTemplate)));
    co_await CoSpawnAppTemplate();
    APPBRIDGE_TRACE(AsyncEnd("start", "app template", reinterpret_cast<std::uintptr_t>(this)));
    EndStage(StartStage::AppTemplate);
    // The start of an update version got this far: the launch guard forgets its failures.
    if (!IsUsePersistentPath())
        LaunchGuard().ReachedRunApp();
    // A copy: the event may reassign OnRunApp while it runs.
    APPBRIDGE_TRACE(AsyncBegin("start", "run-app", reinterpret_cast<std::uintptr_t>(this)));
    if (const std::function<void()> onRunApp = OnRunApp)
        onRunApp();
    APPBRIDGE_TRACE(AsyncEnd("start", "run-app", reinterpret_cast<std::uintptr_t>(this)));
    APPBRIDGE_TRACE(AsyncEnd("start", "start", reinterpret_cast<std::uintptr_t>(this)));
}

void AppBridge::EndStage(StartStage stage)
{
    if (OnStartStageEnded)
        OnStartStageEnded(stage);
}

Platform::FrameTask AppBridge::CoLoadAssetFileList()
{
    // The worker publishes the list as the facade's current one at its end; the main thread
    // reads it only after it has seen the task end.
    const std::shared_ptr<Platform::PoolTask> task = Platform::ThreadPool::Shared().Run(
        []
        {
            APPBRIDGE_TRACE_SCOPE("start", "load file list");
            // Where downloaded updates have a folder of their own: what an update's switch
            // left when it was cut off goes first, then an update copy whose list fails its
            // check, then the launch guard counts this start of the update in force (or
            // discards it after too many failed starts), and only then is the list in force
            // decided.
            if (!IsUsePersistentPath())
            {
                const UpdateFolders folders(*ResourcePersistentPath());
                try
                {
                    folders.CleanupInterruptedSwitch();
                }
                catch (const std::exception& error)
                {
                    // What is left there is never in force: the start goes on without it.
                    LogUtils::Warning("CoLoadAssetFileList -> cannot remove what an update left (" +
                                      Platform::FullText(error) + ")");
                }
                // An update copy whose list is damaged goes whole (raises when it cannot be set
                // aside: the start must not mix its files with the package's list).
                if (const std::optional<std::string> why = folders.CheckFilesInForce())
                    LaunchGuard().UpdateUnusable(*why);
                // Never raises for its own state: a guard that cannot save goes on unwatched.
                LaunchGuard().BeforeFileList();
            }
            LoadUtils::LoadAssetFileList();
        });
    while (!task->IsCompleted())
        co_await Platform::NextFrame();
    if (task->IsFaulted())
    {
        g_FileListFault = task->FaultText();
        LogUtils::Error(Platform::Format("CoLoadAssetFileList task faulted: {0}", task->FaultText()));
    }
}

Platform::FrameTask AppBridge::CoSpawnAppTemplate()
{
    if (m_AppTemplate.empty())
        co_return;
    // Made before it is awaited: the compiler mishandles temporaries with destructors inside
    // a co_await expression.
    // No resource pool: once spawned, the template's loader is held by nobody.
    Platform::FrameTask load = LoadUtils::CoLoadAsset(
        m_AppTemplate, [this](const std::shared_ptr<Platform::Object>& asset) { SpawnAppTemplate(asset); });
    co_await load;
}

void AppBridge::SpawnAppTemplate(const std::shared_ptr<Platform::Object>& asset)
{
    // Exactly a template: any other kind of asset counts as no object.
    if (Platform::IsMissing(asset) || typeid(*asset) != typeid(Platform::ObjectTemplate))
        return;
    // Under the bridge's persistent object, with the template's own local values; the
    // instance is not kept: it lives as the bridge's child.
    static_cast<const Platform::ObjectTemplate&>(*asset).Instantiate(&Owner()->GetTransform());
}

// ---- Restart and exit ----------------------------------------------------------------------

void AppBridge::Reboot()
{
    LogUtils::Info("AppBridge.Reboot 重启应用");
    Enqueue(CoReboot());
}

void AppBridge::KillSelf()
{
    LogUtils::Info("AppBridge.KillSelf 杀死应用");
    Enqueue(CoKillSelf());
}

bool AppBridge::RebootOnInstance()
{
    // The task is made on the main thread, by the entry, like every frame the bridge hosts;
    // the bridge that runs the entry is the one in the slot then.
    const bool queued = EnqueueOnInstance(
        []
        {
            if (AppBridge* bridge = Instance())
                bridge->StartTask(CoReboot());
        });
    if (queued)
        LogUtils::Info("AppBridge.Reboot 重启应用");
    return queued;
}

bool AppBridge::KillSelfOnInstance()
{
    const bool queued = EnqueueOnInstance(
        []
        {
            if (AppBridge* bridge = Instance())
                bridge->StartTask(CoKillSelf());
        });
    if (queued)
        LogUtils::Info("AppBridge.KillSelf 杀死应用");
    return queued;
}

Platform::FrameTask AppBridge::CoReboot()
{
    LogUtils::Info("AppBridge.CoReboot 重启应用");
    co_await Platform::WaitForSeconds(1.0f);
    AndroidUtils::AndroidReboot();
}

Platform::FrameTask AppBridge::CoKillSelf()
{
    LogUtils::Info("AppBridge.CoKillSelf 杀死应用");
    co_await Platform::WaitForSeconds(1.0f);
    AndroidUtils::AndroidKillSelf();
}
