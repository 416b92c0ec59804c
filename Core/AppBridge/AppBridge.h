// The bridge: the one behaviour through which the engine drives the resident layer. It owns
// the singleton slot Instance, fixes the resource roots before anything loads, hosts every
// frame task of the layer, runs the frame loop, and is the main-thread dispatcher through
// which any thread hands work to the main thread.
// Threads: the lifecycle, the frame loop and every queued entry run on the main thread;
// Instance, the roots, the Enqueue forms and the static restart and exit forms may be used
// from any thread.
#pragma once

#include "appbridge/AppBridge/HotUpdateRuntime.h"
#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform
{
class Object;
}

class APPBRIDGE_API AppBridge : public Platform::Behaviour
{
public:
    /// `appTemplate` is the resource path of the app's root object template, the value
    /// authored on the bridge in the scene data.
    explicit AppBridge(std::string appTemplate = {});
    ~AppBridge() override;

    /// The bridge that woke last; null before any bridge woke and after a bridge was destroyed.
    static AppBridge* Instance() noexcept;

    /// The run-app event, raised once by the start sequence at its end.
    std::function<void()> OnRunApp;

    // ---- Start sequence ------------------------------------------------------------------
    /// A frame task: loads the asset file list on a worker task of the platform's pool and
    /// ends once that task has ended (logging its fault, if any). Hosted by whoever starts it;
    /// the start sequence runs it as its first stage.
    static Platform::FrameTask CoLoadAssetFileList();

    /// The stages of the start sequence, in their order.
    enum class StartStage
    {
        AssetFileList, ///< the file list task has ended (whether or not a list was published)
        HotCode,       ///< every listed metadata image and hot module was handed to the runtime
        AppTemplate,   ///< the app template was loaded and spawned, or there was none to spawn
    };
    /// Called on the main thread as each stage of the start sequence ends; a stage that faults
    /// ends the sequence and is not reported. For a host that shows the start's progress:
    /// nothing in the resident layer sets it. Set it before the bridge's first frame.
    std::function<void(StartStage)> OnStartStageEnded;

    /// Whether a bridge runs the start sequence at its first-frame start: on by default. Off
    /// only where a bridge merely hosts frame tasks and fixes the roots (tests of the loaders
    /// and the other services). Read at each bridge's first-frame start; main thread.
    static void SetStartSequenceEnabled(bool enabled) noexcept;
    static bool StartSequenceEnabled() noexcept;
    /// Whether this bridge's start sequence is still under way: false before its first-frame
    /// start, after the run-app event, and once a stage's fault ended the sequence. For a host
    /// that tells a start still going from one that stopped short of the run-app event. Main
    /// thread.
    bool StartSequenceRunning() const noexcept { return m_StartSequence.IsRunning(); }

    /// The hot-update runtime the hot-code stage hands the files to; null (the default) is
    /// the process's runtime, IHotUpdateRuntime::Default(). Set it before the first frame.
    void SetHotUpdateRuntime(std::shared_ptr<IHotUpdateRuntime> runtime)
    {
        m_HotUpdateRuntime = std::move(runtime);
    }

    // ---- Resource roots ------------------------------------------------------------------
    /// Root of the packaged assets with a trailing "/"; null until the first-frame start.
    static Platform::OptionalString ResourceInAppPath();
    /// Root under which downloaded updates live, with a trailing "/"; null until then.
    static Platform::OptionalString ResourcePersistentPath();
    /// The temporary cache directory as the platform gives it; null until then.
    static Platform::OptionalString TemporaryPath();
    /// True when the persistent and the in-app roots are the same directory.
    static bool IsUsePersistentPath() noexcept;
    /// Changes whenever the roots above are set: a reader that keeps a copy of them takes a new
    /// one when this differs from the value it copied under. Any thread.
    static std::uint64_t ResourceRootsVersion() noexcept;

    /// Versions of the hot-code files the bridge accepts.
    static constexpr std::int16_t DllFileMaxVersion = 438;

    // ---- Main-thread dispatcher ----------------------------------------------------------
    /// Queues an entry that starts `action` on the bridge at the next drain.
    void Enqueue(Platform::FrameTask action);
    /// Queues `action` to run inside the next drain.
    void Enqueue(std::function<void()> action);
    /// Queues `action` to run `delay` seconds of game time after the next drain (at once in
    /// the drain for 0.001 seconds or less).
    void Enqueue(float delay, std::function<void()> action);
    /// Queues `action` on the bridge that holds Instance, as Enqueue(action) does; false when
    /// there is none. Any thread, also while the bridge is being destroyed on the main thread
    /// (an entry that reaches a bridge being destroyed is dropped like every entry still
    /// queued then): use this rather than Instance()->Enqueue off the main thread, where the
    /// bridge may go between the two calls.
    static bool EnqueueOnInstance(std::function<void()> action);
    /// The managed id of the thread that woke the bridge.
    std::int32_t MainThraedId() const noexcept { return m_MainThreadId; }

    // ---- Restart and exit ----------------------------------------------------------------
    /// Relaunches the app one second after the next drain. Any thread that knows this bridge
    /// lives (the main thread, or code of the bridge's own tasks and entries); elsewhere use
    /// RebootOnInstance.
    void Reboot();
    /// Ends the app one second after the next drain. The same threads as Reboot.
    void KillSelf();
    /// Reboot and KillSelf on the bridge that holds Instance, as EnqueueOnInstance queues:
    /// false when there is none. Any thread, also while the bridge is being destroyed (the
    /// request then goes with the bridge's queue, unrun).
    static bool RebootOnInstance();
    static bool KillSelfOnInstance();

protected:
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

    void InitResource();
    void InitResourcePath();

    void InitMainThreadDispatcher();
    void UpdateMainThreadDispatcher();
    void ClearMainThreadDispatcher();

private:
    using DllLoadAction = std::function<void(Platform::OptionalBytes)>;

    Platform::FrameTask CoStart();
    void EndStage(StartStage stage);
    Platform::FrameTask CoSpawnAppTemplate();
    void SpawnAppTemplate(const std::shared_ptr<Platform::Object>& asset);

    Platform::FrameTask CoLoadDlls();
    // `e` is the caller's, which awaits this task to its end.
    static Platform::FrameTask CoLoadDll(std::string path, DllLoadAction loadAction,
                                         const EncryptionUtils::XOR& e);
    IHotUpdateRuntime& HotUpdateRuntime() const;

    static Platform::FrameTask ActionWrapper(float delay, std::function<void()> action);
    Platform::FrameTask EndActionsNextFrame(std::vector<std::function<void()>> actions);
    static Platform::FrameTask CoReboot();
    static Platform::FrameTask CoKillSelf();

    void RunQueuedAction(std::function<void()>& action);
    void EndRanActionsNextFrame();

    static constexpr std::int16_t DllFileMinVersion = 438;

    std::string m_AppTemplate;
    Platform::TaskHandle m_StartSequence;
    std::int32_t m_MainThreadId = 0;
    std::shared_ptr<IHotUpdateRuntime> m_HotUpdateRuntime;

    // A queued entry other than an undelayed action: a frame task to start, a delayed action,
    // or a null action. It waits beside the queue, and its place in the queue holds an empty
    // action, so that the common entry is one action and nothing more.
    struct SpecialEntry
    {
        std::function<void()> Action;
        Platform::FrameTask Task;
        float Delay = 0.0f;
        bool IsAction = false;
    };
    // The dispatcher queue and its lock. It is shared with EnqueueOnInstance callers, so one
    // that took the queue just before the bridge went away finds it closed, not freed.
    // It starts a cache line of its own, so a push touches no line of anything else.
    struct alignas(64) ExecutionQueue
    {
        std::mutex Lock; // guards the queue and Closed, held for one queue operation
        // First in, first out; the drain takes it whole. Deques rather than vectors that the
        // drain hands back: a push then writes into a block of its own, not into memory that
        // the main thread has just been through (under contention that is what a push costs).
        std::deque<std::function<void()>> Entries; // an empty one stands for the next special
        std::deque<SpecialEntry> Specials;
        bool Closed = false; // set at destruction; entries queued after it are dropped
        // Whether Entries may hold any, written under Lock by the first push after the drain
        // took the queue: the drain looks at it first, so a frame with nothing queued does not
        // take the lock that producers contend for. On a line of its own, so that the drain
        // reading it every frame does not pull away the line a push writes.
        alignas(64) std::atomic<bool> HasEntries{false};

        void PushAction(float delay, std::function<void()>&& action);
        void PushTask(Platform::FrameTask&& task);

    private:
        void PushSpecial(SpecialEntry&& special);
    };
    std::shared_ptr<ExecutionQueue> m_ExecutionQueue;

    // Main thread only, from a cache line of its own: producers read m_ExecutionQueue on
    // every push and must not find it on a line that the drain keeps writing. The batch taken
    // out of the queue; m_DrainNext and m_SpecialNext are the first entries of it not yet run.
    alignas(64) std::deque<std::function<void()>> m_DrainBatch;
    std::deque<SpecialEntry> m_DrainSpecials;
    std::size_t m_DrainNext = 0;
    std::size_t m_SpecialNext = 0;
    // Undelayed actions run in the current drain. An action's wrapper task ends one frame after
    // it ran, releasing what the action holds; one task per drain ends them all together.
    std::vector<std::function<void()>> m_RanActions;
    std::vector<std::function<void()>> m_SpareRanActions; // empty, kept for its capacity
};
