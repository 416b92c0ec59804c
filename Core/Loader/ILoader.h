// The base of every loader kind: one resource request that is de-duplicated by kind and URL,
// tells its callers when it has completed, and is shared by reference counts. A new loader
// holds one reference that is given back 3 seconds of game time after it finished; a loader
// whose count reaches zero waits in the registry's idle set until a collection pass disposes
// it (LoaderPrivate).
//
// Ownership: the registry owns every loader through a shared owner; CreateLoader hands back a
// shared reference to the concrete kind. A disposed loader has left the registry with its
// result cleared: a late holder sees a loader that is not a success. Retain, Release and
// AddResultCallback on a disposed loader change nothing harmful and log an error.
//
// Adding a kind (also from a hot code module): derive from ILoader with a public default
// constructor, override Init (call the base first, read the init arguments, start the loading
// task with StartLoadingTask), end that task with exactly one OnFinish, free what the kind
// holds in DoDispose, and give the kind a static Load(...) that calls CreateLoader<Kind>.
// The kind's identity in the registry is its mangled type name, the same in every module.
//
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/BoxedOptional.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Engine/TaskScheduler.h"
#include "appbridge/Utils/LoadUtils.h"

#include <algorithm>
#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <vector>

struct LoaderKind;

/// The loosely typed initialisation values of a loader; each kind defines its entries.
using LoaderArgs = std::vector<std::any>;

class APPBRIDGE_API ILoader : public std::enable_shared_from_this<ILoader>
{
public:
    virtual ~ILoader();
    ILoader(const ILoader&) = delete;
    ILoader& operator=(const ILoader&) = delete;

    /// Returns the registered loader of kind T for `url`, or creates one with one reference
    /// and runs its Init; then registers `resultCallback` (run at once if already completed).
    /// Backslashes in `url` become slashes; the key is the string hash of the lower-cased URL.
    template <class T>
    static std::shared_ptr<T> CreateLoader(std::string_view url,
                                           LoadUtils::LoaderResultDelgate resultCallback = {},
                                           LoaderArgs initArgs = {})
    {
        return std::static_pointer_cast<T>(CreateLoaderOf(KindFor<T>(), url, std::move(resultCallback),
                                                          InitArgsSource{&initArgs, nullptr},
                                                          &MakeLoader<T>));
    }

    bool IsCompleted() const noexcept { return m_IsCompleted; }
    /// Completed with a result, and not waiting for collection.
    bool IsSuccess() const noexcept { return m_IsCompleted && m_ResultObject && !m_IsReadyDisposed; }
    /// The result (kind-specific; the kinds offer typed accessors); null for a failure.
    const std::shared_ptr<void>& ResultObject() const noexcept { return m_ResultObject; }
    std::int32_t RefCount() const noexcept { return m_RefCount; }
    /// The URL as CreateLoader normalised it (slashes, letter case kept).
    const std::string& Url() const noexcept { return m_Url; }
    std::uint32_t Hash() const noexcept { return m_Hash; }
    /// Removed from the registry by a collection pass (or DisposeAll).
    bool IsDisposed() const noexcept { return m_IsDisposed; }
    bool IsReadyDisposed() const noexcept { return m_IsReadyDisposed; }
    /// The concrete class name, as the log texts name the kind.
    const std::string& KindName() const noexcept;

    /// Takes one reference.
    void Retain();
    /// Gives back one reference; at zero the loader enters the idle set.
    void Release();
    /// Runs `callback` at once if the loader has completed, else at completion.
    void AddResultCallback(LoadUtils::LoaderResultDelgate callback);
    /// Waits `delay` seconds of game time, then releases once.
    Platform::FrameTask CoReleaseLoader(float delay);

protected:
    ILoader();

    /// Base step of every kind's Init: clears the result and the flags, stores url and hash.
    virtual void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args);
    /// Completion: stores the result, runs the callbacks, starts the 3-second release.
    virtual void OnFinish(std::shared_ptr<void> resultObj);
    /// Frees what the kind holds.
    virtual void DoDispose();
    /// Runs when the loader enters the idle set.
    virtual void OnReadyDisposed();

    /// Runs every waiting callback in registration order, then empties the list.
    void DoResultCallback();
    /// Starts a task of this loader on the bridge (its first step runs at once). Without a
    /// bridge the task cannot run: an error is logged and the loader never completes.
    static Platform::TaskHandle StartLoadingTask(Platform::FrameTask task);

    /// Whether StringUtils::ToLowerEx would give `text` back as it is for certain: ASCII with
    /// no capitals (most resource paths), so no lower-cased copy is needed.
    static bool IsLowerCaseAscii(std::string_view text) noexcept
    {
        return std::none_of(text.begin(), text.end(),
                            [](char c)
                            { return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80; });
    }

    /// CreateLoader with the init arguments [args...], packed only when a new loader is made:
    /// asking for a registered loader then allocates nothing for them.
    template <class T, class... Args>
    static std::shared_ptr<T>
    CreateLoaderWith(std::string_view url, LoadUtils::LoaderResultDelgate resultCallback, const Args&... args)
    {
        const std::tuple<const Args&...> values(args...);
        const auto pack = [](const void* context)
        {
            return std::apply([](const Args&... each) { return LoaderArgs{std::any(each)...}; },
                              *static_cast<const std::tuple<const Args&...>*>(context));
        };
        return std::static_pointer_cast<T>(CreateLoaderOf(KindFor<T>(), url, std::move(resultCallback),
                                                          InitArgsSource{&values, pack}, &MakeLoader<T>));
    }

private:
    // Declared ahead of the fields below and the flags last, so that the flags and a kind's own
    // small fields share the last word: a registered loader is as small as can be.
    LoaderKind* m_Kind = nullptr;
    /// The pending automatic release; DisposeAll ends it, as there is nothing left to give back.
    Platform::TaskHandle m_ReleaseTask;

protected:
    std::vector<LoadUtils::LoaderResultDelgate> m_AfterFinishedCallbacks;
    /// Optional hook run first at disposal (set it with emplace). Held out of place: no kind
    /// sets it, and every registered loader would otherwise carry a whole callback object.
    Platform::BoxedOptional<LoadUtils::LoaderDisposeDelgate> m_LoaderDisposeDelgate;
    std::int32_t m_RefCount = 0;
    std::uint32_t m_Hash = 0;
    std::shared_ptr<void> m_ResultObject;
    std::string m_Url;
    bool m_IsCompleted = false;
    bool m_IsReadyDisposed = false;

private:
    friend class LoaderPrivate;
    using MakeFunction = std::shared_ptr<ILoader> (*)();
    /// The init arguments: without Pack, Context is the LoaderArgs as given; with it, Pack
    /// makes them from Context once they are needed. Two words: passed in registers.
    struct InitArgsSource
    {
        const void* Context = nullptr;
        LoaderArgs (*Pack)(const void* context) = nullptr;
    };

    template <class T> static LoaderKind& KindFor()
    {
        static_assert(std::is_base_of_v<ILoader, T>, "a loader kind derives from ILoader");
        // Resolved once per module; the registry keeps every kind record for the whole run.
        static LoaderKind& kind = KindOf(typeid(T));
        return kind;
    }
    template <class T> static std::shared_ptr<ILoader> MakeLoader() { return std::make_shared<T>(); }
    static LoaderKind& KindOf(const std::type_info& type);
    static std::shared_ptr<ILoader> CreateLoaderOf(LoaderKind& kind, std::string_view url,
                                                   LoadUtils::LoaderResultDelgate resultCallback,
                                                   InitArgsSource initArgs, MakeFunction make);
    /// Called only by the registry's collection pass.
    void Dispose();
    /// Logs an error for a call on a disposed loader; true when the loader was disposed.
    bool RefuseDisposed(std::string_view operation) const;
    /// Starts the release of CoReleaseLoader(delay) on the bridge, as a timer of the scheduler.
    void StartRelease(float delay);

    bool m_IsDisposed = false;
};
