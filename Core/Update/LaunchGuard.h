// The launch guard: keeps a downloaded update that cannot start from bricking the app. Every
// start of an update version is recorded before its file list is loaded and cleared once the
// start reaches the run-app event; an update whose starts fail to get there `MaxFailedStarts`
// times in a row (a fault in the hot-code stage, a crash, a kill) is discarded before the list
// is loaded, and that start runs on the update that was in force before it (kept by the
// switch as "files.previous") or, when there is none, on the package version (the update
// removed with LoadUtils::CleanupUpdateFolder). Falling back never needs a restart and always
// goes to a lower version, so it can never loop. A discarded version is remembered and not
// fetched again (ResourceUpdate asks IsRefused) until a newer one is offered.
//
// Its state, "launch-guard.json" in the writable data directory, is replaced whole
// (Platform::AtomicFile) at each change, so it survives crashes and power cuts. A start never
// depends on that write: on a full disk the guard warns, naming the cause, and lets the start
// go on uncounted.
//
// The start sequence makes two calls (both no-ops while the guard is off):
//   1. LaunchGuard().BeforeFileList()   once the resource roots are set, before
//                                       LoadUtils::LoadAssetFileList
//   2. LaunchGuard().ReachedRunApp()    when the run-app event is raised
// Settings: Enabled (off by default in the library; the host turns it on) and
// MaxFailedStarts (3). Set them before the start sequence runs.
// Not thread-safe: one caller at a time (the start sequence's worker, then the main thread).
#pragma once

#include "appbridge/AppBridgeExport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class UpdateFolders;

class APPBRIDGE_API LaunchGuard
{
public:
    // ---- Settings ------------------------------------------------------------------------
    static bool Enabled() noexcept { return s_Enabled.load(std::memory_order_relaxed); }
    static void SetEnabled(bool enabled) noexcept { s_Enabled.store(enabled, std::memory_order_relaxed); }
    static int MaxFailedStarts() noexcept { return s_MaxFailedStarts.load(std::memory_order_relaxed); }
    /// At least 1.
    static void SetMaxFailedStarts(int starts);

    /// What the guard keeps between starts.
    struct State
    {
        /// The update version whose start is being watched (0: none).
        std::int32_t Version = 0;
        /// Its starts in a row that did not reach run-app (the one under way included).
        std::int32_t FailedStarts = 0;
        /// Whether a start of Version is under way (begun, run-app not reached yet).
        bool Starting = false;
        /// The highest version discarded; offers up to it are refused.
        std::optional<std::int32_t> Discarded;
        bool operator==(const State&) const = default;
    };

    /// What BeforeFileList decided.
    enum class Decision
    {
        NoUpdate,   ///< no update in force (or the guard is off)
        Starting,   ///< the update's start is recorded
        RolledBack, ///< the update was discarded; this start runs on the previous update or the package
        NotCounted, ///< the state could not be saved (a full disk): this start goes on unwatched
    };

    /// The guard of the writable data directory (AppBridge::ResourcePersistentPath()). Raises
    /// NullArgumentError while the resource roots are not set.
    LaunchGuard();

    /// Reads the update's file list version (if any), counts the start and discards the
    /// update once MaxFailedStarts starts in a row have failed. Where the data directory is the
    /// package's (AppBridge::IsUsePersistentPath()) there is no update: NoUpdate. Each step is
    /// logged. An unreadable state file (also one whose numbers are no 32-bit whole numbers)
    /// counts as a fresh state. A state that cannot be saved (a full or failing disk) is
    /// logged as a warning naming the cause and the start goes on: that start is not counted
    /// (NotCounted; the state on disk stays as it was), and a discard goes ahead even when it
    /// cannot be recorded first. Raises only when a discarded update cannot be taken out of
    /// force.
    Decision BeforeFileList();
    /// The start found the update copy unusable and set it aside (UpdateFolders::
    /// CheckFilesInForce): to the guard a failed update, so the version it watched is
    /// recorded as discarded, as one that cannot start is. `why` is logged.
    void UpdateUnusable(std::string_view why);
    /// The start reached run-app: the version's failures are forgotten. Never raises: a
    /// state that cannot be saved is logged as a warning (the next start then counts this
    /// one as failed).
    void ReachedRunApp();
    /// Whether an offered version must not be fetched (discarded, and no newer one). Reads the
    /// state even while the guard is off: a version once discarded stays refused.
    bool IsRefused(std::int32_t offeredVersion) const;

    State Load() const;
    void Save(const State& state) const;
    const std::string& StatePath() const noexcept { return m_StatePath; }

private:
    // Save, or a warning naming the cause and what happens `instead`; whether it saved.
    bool TrySave(const State& state, std::string_view instead) const;
    Decision Discard(const UpdateFolders& folders, State state, std::int32_t version) const;
    static void RemoveQuietly(const std::function<void()>& remove, std::string_view what);

    std::string m_Root;
    std::string m_StatePath;

    static std::atomic<bool> s_Enabled;
    static std::atomic<int> s_MaxFailedStarts;
};
