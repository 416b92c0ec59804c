#include "appbridge/Loader/ILoader.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/LoaderPrivate.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

namespace
{
// The bridge hosts the loaders' tasks; without one they cannot run.
AppBridge* TaskHostBridge()
{
    AppBridge* bridge = AppBridge::Instance();
    if (bridge == nullptr)
        LogUtils::Error("ILoader.StartLoadingTask -> no AppBridge to run the loader's task on");
    return bridge;
}

// A new loader's own reference is given back this long (game time) after it finished.
constexpr float kAutoReleaseSeconds = 3.0f;
} // namespace

ILoader::ILoader() = default;
ILoader::~ILoader() = default;

const std::string& ILoader::KindName() const noexcept
{
    static const std::string unknown = "ILoader";
    return m_Kind != nullptr ? m_Kind->Name : unknown;
}

LoaderKind& ILoader::KindOf(const std::type_info& type)
{
    return LoaderPrivate::KindOf(type);
}

namespace
{
// Most URLs hold no backslash at all: a search for one (a vectorised memchr) is faster than a
// byte-by-byte replace, whose branchy loop also runs at a speed that depends on where the
// linker happens to place it.
void ReplaceBackslashes(std::string& text)
{
    for (auto at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 1))
        text[at] = '/';
}
} // namespace

std::shared_ptr<ILoader> ILoader::CreateLoaderOf(LoaderKind& kind, std::string_view url,
                                                 LoadUtils::LoaderResultDelgate resultCallback,
                                                 InitArgsSource initArgs, MakeFunction make)
{
    // The key is the hash of the lower-cased, slash-separated URL. Most URLs come lower-cased
    // with slashes already (the kinds' Load lower-case them): those are hashed as they stand.
    const bool keyAsGiven = IsLowerCaseAscii(url) && url.find('\\') == std::string_view::npos;
    std::uint32_t key;
    if (keyAsGiven)
        key = StringHash::ComputeUnsigned(url);
    else
    {
        // Lower-casing leaves backslashes alone, so the one copy serves for both.
        std::string lowered = StringUtils::ToLowerEx(url);
        ReplaceBackslashes(lowered);
        key = StringHash::ComputeUnsigned(lowered);
    }
    const auto normalised = [url]
    {
        std::string slashes(url);
        ReplaceBackslashes(slashes);
        return slashes;
    };

    std::shared_ptr<ILoader> loader;
    if (auto found = kind.Loaders.find(key); found != kind.Loaders.end())
    {
        loader = found->second;
        if (loader->m_RefCount < 0)
            LogUtils::Error(Platform::Format("ILoader.CreateLoader -> {0}.CreateLoader RefCount Error! [{1}]",
                                             kind.Name, normalised()));
    }
    else
    {
        loader = make();
        loader->m_Kind = &kind;
        kind.Loaders.emplace(key, loader);
        loader->m_RefCount = 1;
        // Stored here so that the base step of Init, which stores it too, copies nothing.
        loader->m_Url = normalised();
        APPBRIDGE_TRACE(AsyncBegin("loader", Platform::TraceName(kind.Name, " ", loader->m_Url),
                                   reinterpret_cast<std::uintptr_t>(loader.get()),
                                   Platform::TraceArgs("kind", kind.Name).Add("url", loader->m_Url)));
        APPBRIDGE_TRACE(AsyncBegin("loader", "loading", reinterpret_cast<std::uintptr_t>(loader.get())));
        APPBRIDGE_TRACE(CounterAdd(Platform::TraceName("loaders alive ", kind.Name), 1));
        if (initArgs.Pack == nullptr)
            loader->Init(key, loader->m_Url, *static_cast<const LoaderArgs*>(initArgs.Context));
        else
            loader->Init(key, loader->m_Url, initArgs.Pack(initArgs.Context));
    }
    // A loader asked for again leaves the idle set; its count stays as it is (0). Only an idle
    // loader is ready-disposed, so the others need no look-up.
    if (loader->m_IsReadyDisposed && LoaderPrivate::RemoveUnUsed(*loader))
        loader->m_IsReadyDisposed = false;
    loader->AddResultCallback(std::move(resultCallback));
    return loader;
}

void ILoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs&)
{
    m_ResultObject.reset();
    m_Url = url;
    m_Hash = hash;
    m_IsCompleted = false;
    m_IsReadyDisposed = false;
}

void ILoader::AddResultCallback(LoadUtils::LoaderResultDelgate callback)
{
    RefuseDisposed("AddResultCallback");
    if (!callback)
        return;
    if (m_IsCompleted)
        callback(shared_from_this());
    else
        m_AfterFinishedCallbacks.push_back(std::move(callback));
}

void ILoader::DoResultCallback()
{
    // A callback that throws ends the completion step here: the rest stay in the list.
    const auto self = shared_from_this();
    for (std::size_t i = 0; i < m_AfterFinishedCallbacks.size(); ++i)
        m_AfterFinishedCallbacks[i](self);
    m_AfterFinishedCallbacks.clear();
}

void ILoader::OnFinish(std::shared_ptr<void> resultObj)
{
    const auto self = shared_from_this(); // a callback may give back the last outside holder
    // A disposed loader (collected while it was still loading) keeps no result and is never
    // released again: it has left the registry and must not re-enter the idle set.
    m_ResultObject = m_IsDisposed ? nullptr : std::move(resultObj);
    m_IsCompleted = true;
    APPBRIDGE_TRACE(AsyncEnd("loader", "loading", reinterpret_cast<std::uintptr_t>(this),
                             Platform::TraceArgs("result", m_ResultObject ? "completed" : "failed")));
    DoResultCallback();
    if (m_IsReadyDisposed)
        LogUtils::Error("ILoader.OnFinish -> m_IsReadyDisposed is true url: " + m_Url);
    if (!m_IsDisposed)
        StartRelease(kAutoReleaseSeconds);
}

void ILoader::StartRelease(float delay)
{
    // Runs as CoReleaseLoader would, without a coroutine frame per loader.
    AppBridge* bridge = TaskHostBridge();
    if (bridge == nullptr)
        return;
    // The handle is cleared as the release runs: one left set on a loader whose task is not
    // running tells that the release ended with its bridge, unrun.
    m_ReleaseTask = Platform::TaskScheduler::Main().StartDelayedCall(
        *bridge, delay,
        [](const std::shared_ptr<void>& target)
        {
            auto* loader = static_cast<ILoader*>(target.get());
            loader->m_ReleaseTask = {};
            loader->Release();
        },
        weak_from_this());
}

Platform::FrameTask ILoader::CoReleaseLoader(float delay)
{
    // The task does not keep the loader alive: one that was disposed and let go meanwhile has
    // nothing left to give back.
    std::weak_ptr<ILoader> weak = weak_from_this();
    co_await Platform::WaitForSeconds(delay);
    if (auto loader = weak.lock())
        loader->Release();
}

void ILoader::Retain()
{
    if (RefuseDisposed("Retain"))
        return;
    if (m_IsReadyDisposed)
        LogUtils::Warning(Platform::Format("ILoader.Retain -> [{0}] is diposed! {1}, Count: {2}", KindName(),
                                           m_Url, m_RefCount));
    ++m_RefCount;
}

void ILoader::Release()
{
    if (RefuseDisposed("Release"))
        return;
    if (m_IsReadyDisposed)
        LogUtils::Warning(Platform::Format("ILoader.Release -> [{0}]Too many dipose! {1}, Count: {2}",
                                           KindName(), m_Url, m_RefCount));
    --m_RefCount;
    if (m_RefCount > 0)
        return;
    if (m_RefCount < 0)
    {
        LogUtils::Error(
            Platform::Format("ILoader.Release -> RefCount< 0, {0} : {1}, NowRefCount: {2}, Will be fix to 0",
                             KindName(), m_Url, m_RefCount));
        m_RefCount = 0;
    }
    if (LoaderPrivate::IsUnUsed(*this))
        LogUtils::Error("ILoader.Release -> [GetType().Name] UnUsesLoader exists: " + m_Url);
    LoaderPrivate::MarkUnUsed(*this, Platform::Time::UnscaledTime());
    m_IsReadyDisposed = true;
    APPBRIDGE_TRACE(AsyncInstant("loader", "released", reinterpret_cast<std::uintptr_t>(this)));
    OnReadyDisposed();
}

void ILoader::Dispose()
{
    const auto self = shared_from_this(); // the registry's reference goes in step 2
    if (m_LoaderDisposeDelgate && *m_LoaderDisposeDelgate)
        (*m_LoaderDisposeDelgate)(self);
    // Only this loader leaves the registry, never another that holds the same key by now.
    auto& loaders = m_Kind->Loaders;
    auto found = loaders.find(m_Hash);
    if (found != loaders.end() && found->second.get() == this)
        loaders.erase(found);
    else
        LogUtils::Error(Platform::Format("ILoader.Dispose -> [{0}: Dispose]No Url: {1}, Cur RefCount: {2}",
                                         KindName(), m_Url, m_RefCount));
    m_IsDisposed = true;
    if (!m_IsCompleted)
        APPBRIDGE_TRACE(AsyncEnd("loader", "loading", reinterpret_cast<std::uintptr_t>(this),
                                 Platform::TraceArgs("result", "disposed while loading")));
    APPBRIDGE_TRACE(AsyncEnd("loader", {}, reinterpret_cast<std::uintptr_t>(this))); // the loader's life
    APPBRIDGE_TRACE(CounterAdd(Platform::TraceName("loaders alive ", KindName()), -1));
    APPBRIDGE_TRACE(CounterLetGo("bytes held by loaders", reinterpret_cast<std::uintptr_t>(this)));
    LoaderPrivate::RemoveUnUsed(*this);
    // The result goes after the kind has freed what it holds, also when that fails.
    struct ClearResult
    {
        std::shared_ptr<void>& Result;
        ~ClearResult() { Result.reset(); }
    } clearResult{m_ResultObject};
    DoDispose();
}

void ILoader::DoDispose() {}

void ILoader::OnReadyDisposed() {}

bool ILoader::RefuseDisposed(std::string_view operation) const
{
    if (!m_IsDisposed)
        return false;
    // A loader closed out with its bridge, given back by another closed out with it.
    if (LoaderPrivate::IsClosingOut())
        return true;
    LogUtils::Error(Platform::Format("ILoader.{0} -> [{1}] was disposed and left the registry: {2}",
                                     operation, KindName(), m_Url));
    return true;
}

Platform::TaskHandle ILoader::StartLoadingTask(Platform::FrameTask task)
{
    AppBridge* bridge = TaskHostBridge();
    return bridge != nullptr ? bridge->StartTask(std::move(task)) : Platform::TaskHandle();
}
