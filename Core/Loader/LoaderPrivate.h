// The loader registry: every live loader by kind and key, the idle set of loaders whose count
// reached zero, and the collection pass that disposes them (every 10 seconds of unscaled
// time, every second in the editor on a Windows or macOS host). The bridge's frame loop calls
// CheckGCCollect once per frame.
// Threads: main thread only (worker threads never touch loaders).
#pragma once

#include "appbridge/AppBridgeExport.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

class ILoader;

/// The registry's record of one loader kind, kept for the whole run.
struct LoaderKind
{
    using TypeDict = std::unordered_map<std::uint32_t, std::shared_ptr<ILoader>>;

    /// The kind's identity: its mangled type name, equal in every module.
    std::string Id;
    /// The unqualified class name, as log texts name the kind.
    std::string Name;
    TypeDict Loaders;
};

class APPBRIDGE_API LoaderPrivate
{
public:
    LoaderPrivate() = delete;
    using TypeDict = LoaderKind::TypeDict;

    /// The loaders of `kind` by key, created on first use and never removed.
    static TypeDict& GetTypeDict(const std::type_info& kind);
    /// The count of the loader registered under the hash of `url` as given (no normalisation:
    /// only the lower-cased, slash-separated form finds it); in `kind` only, or the first kind
    /// that has one (in the order the kinds were first used). 0 when there is none.
    static std::int32_t GetRefCount(std::string_view url, const std::type_info* kind = nullptr);
    /// Runs a collection pass when one is due (one time read and one comparison otherwise);
    /// whether it ran. Once per frame, from the bridge.
    static bool CheckGCCollect();
    /// Disposes every loader that entered the idle set at or before `currentTime` (unscaled
    /// seconds). Loaders released during the pass wait for the next one.
    static void DoGarbageCollect(double currentTime);
    /// Seconds between collection passes: 1 in the editor on Windows or macOS, else 10.
    static double GCIntervalTime();

    /// Loaders currently in the idle set.
    static std::size_t UnUsedCount() noexcept;
    /// Loaders registered, over every kind.
    static std::size_t LoaderCount() noexcept;

    /// Writes the registry as JSON: per loader its kind, URL, key, count, state ("loading",
    /// "completed" or "idle" with the idle seconds) and success, then the totals per kind.
    /// How a game team finds a loader that is never released.
    static void WriteRegistryJson(std::ostream& out);
    static std::string RegistryJson();

    /// Disposes every registered loader at once and forgets the idle set and the pass time:
    /// the end of a run (and a fresh registry for the next test).
    static void DisposeAll();

    /// The end of the bridge that hosts the loaders' tasks (it calls this as it goes). Their
    /// tasks ended with it, so a loader that had not completed never will: each such loader
    /// is disposed as a collection pass would dispose it (its queued request dropped, its
    /// transfer cancelled, its read skipped), its waiting callbacks are dropped unrun, and a
    /// later load of its URL makes a new loader on the next bridge. A completed loader whose
    /// automatic release ended with the bridge gives that reference back now, so that it can
    /// still be collected. Loaders that others hold keep their place otherwise.
    static void CloseOutLoadersOfEndedBridge();

private:
    friend class ILoader;
    static LoaderKind& KindOf(const std::type_info& type);
    /// Idle-set operations of ILoader.
    static bool IsUnUsed(const ILoader& loader) noexcept;
    static void MarkUnUsed(ILoader& loader, double now);
    static bool RemoveUnUsed(const ILoader& loader) noexcept;
    /// Whether the loaders of an ended bridge are being disposed now.
    static bool IsClosingOut() noexcept;
};
