#include "appbridge/Loader/LoaderPrivate.h"

#include "appbridge/Loader/ILoader.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Time.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Json.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <functional>
#include <map>
#include <sstream>

namespace
{
constexpr double kEditorGCIntervalSeconds = 1.0;
constexpr double kDeviceGCIntervalSeconds = 10.0;

struct Registry
{
    // Kind records live as long as the process: CreateLoader<T> keeps a reference per module.
    std::unordered_map<std::string, std::unique_ptr<LoaderKind>> KindsById;
    std::vector<LoaderKind*> KindsInOrder;
    std::vector<std::shared_ptr<ILoader>> CacheLoaderToRemoveFromUnUsed;
    std::vector<std::shared_ptr<ILoader>> CacheLoaderToDisposeAll;
    // The idle set: a loader whose count reached zero, with the unscaled time of that release.
    // Its members are registered loaders, so the registry keeps them alive.
    std::unordered_map<const ILoader*, double> UnUsesLoaders;
    // Set while CloseOutLoadersOfEndedBridge disposes the loaders that cannot complete.
    bool ClosingOut = false;
};

// Earliest unscaled time of the next collection pass. Kept apart from the registry so that the
// check every frame is one time read and one comparison.
double m_NextGCTime = 0.0;

Registry& State()
{
    // Never destroyed: loaders may still be given back while the process ends.
    static Registry* const registry = new Registry;
    return *registry;
}

// "N3Foo9BarLoaderE" -> "BarLoader": the class name without its namespaces.
std::string UnqualifiedName(const char* mangled)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    if (auto template_ = name.find('<'); template_ != std::string::npos)
        name.resize(template_);
    if (auto colons = name.rfind("::"); colons != std::string::npos)
        name.erase(0, colons + 2);
    return name;
}

enum class ResultOrder
{
    Rising,
    Falling,
};

// Orders loaders about to be disposed by the address of their results. A burst of byte arrays
// freed in the order the workers made them (rising addresses in each worker's heap) merges
// below the top of that heap and goes back to the system once, at the end; freed in the
// registry's order, nearly every free of a large array meets a large free top of the heap and
// trims it, a system call each, and the next burst of reads faults those pages in again (that
// was two thirds of the disposal's time). A result's record is made right before its contents,
// so its address stands for theirs. A list disposed from its back is sorted falling.
void SortByResult(std::vector<std::shared_ptr<ILoader>>& loaders, ResultOrder order)
{
    const auto rising = [](const std::shared_ptr<ILoader>& a, const std::shared_ptr<ILoader>& b)
    { return std::less<>()(a->ResultObject().get(), b->ResultObject().get()); };
    if (order == ResultOrder::Rising)
        std::sort(loaders.begin(), loaders.end(), rising);
    else
        std::sort(loaders.begin(), loaders.end(), [&](const auto& a, const auto& b) { return rising(b, a); });
}

const char* StateName(const ILoader& loader)
{
    if (loader.IsReadyDisposed())
        return "idle";
    return loader.IsCompleted() ? "completed" : "loading";
}
} // namespace

LoaderKind& LoaderPrivate::KindOf(const std::type_info& type)
{
    auto& state = State();
    auto [slot, inserted] = state.KindsById.try_emplace(type.name());
    if (inserted)
    {
        slot->second = std::make_unique<LoaderKind>();
        slot->second->Id = type.name();
        slot->second->Name = UnqualifiedName(type.name());
        state.KindsInOrder.push_back(slot->second.get());
    }
    return *slot->second;
}

LoaderPrivate::TypeDict& LoaderPrivate::GetTypeDict(const std::type_info& kind)
{
    return KindOf(kind).Loaders;
}

std::int32_t LoaderPrivate::GetRefCount(std::string_view url, const std::type_info* kind)
{
    const std::uint32_t key = StringHash::ComputeUnsigned(url);
    if (kind != nullptr)
    {
        const auto& loaders = GetTypeDict(*kind);
        auto found = loaders.find(key);
        return found == loaders.end() ? 0 : found->second->RefCount();
    }
    for (const LoaderKind* each : State().KindsInOrder)
        if (auto found = each->Loaders.find(key); found != each->Loaders.end())
            return found->second->RefCount();
    return 0;
}

double LoaderPrivate::GCIntervalTime()
{
    const auto platform = Platform::Application::Platform();
    return platform == Platform::RuntimePlatform::WindowsEditor ||
                   platform == Platform::RuntimePlatform::OSXEditor
               ? kEditorGCIntervalSeconds
               : kDeviceGCIntervalSeconds;
}

bool LoaderPrivate::CheckGCCollect()
{
    const double now = Platform::Time::UnscaledTime();
    if (now < m_NextGCTime)
        return false;
    DoGarbageCollect(now);
    m_NextGCTime = now + GCIntervalTime();
    return true;
}

void LoaderPrivate::DoGarbageCollect(double currentTime)
{
    APPBRIDGE_TRACE_SCOPE("loader", "collection pass");
    auto& state = State();
    auto& cache = state.CacheLoaderToRemoveFromUnUsed;
    for (const auto& [loader, releasedAt] : state.UnUsesLoaders)
        if (releasedAt <= currentTime)
            cache.push_back(const_cast<ILoader*>(loader)->shared_from_this());
    SortByResult(cache, ResultOrder::Falling);
    // Loaders given back while these are disposed are stamped now but wait for the next pass.
    for (std::size_t i = cache.size(); i-- > 0;)
    {
        std::shared_ptr<ILoader> loader = std::move(cache[i]);
        cache.pop_back();
        state.UnUsesLoaders.erase(loader.get());
        try
        {
            loader->Dispose();
        }
        catch (...)
        {
            LogUtils::Error(Platform::FullText(std::current_exception()));
        }
    }
}

std::size_t LoaderPrivate::UnUsedCount() noexcept
{
    return State().UnUsesLoaders.size();
}

std::size_t LoaderPrivate::LoaderCount() noexcept
{
    std::size_t count = 0;
    for (const LoaderKind* kind : State().KindsInOrder)
        count += kind->Loaders.size();
    return count;
}

bool LoaderPrivate::IsUnUsed(const ILoader& loader) noexcept
{
    return State().UnUsesLoaders.count(&loader) != 0;
}

void LoaderPrivate::MarkUnUsed(ILoader& loader, double now)
{
    State().UnUsesLoaders[&loader] = now;
}

bool LoaderPrivate::RemoveUnUsed(const ILoader& loader) noexcept
{
    return State().UnUsesLoaders.erase(&loader) != 0;
}

void LoaderPrivate::WriteRegistryJson(std::ostream& out)
{
    auto& state = State();
    const double now = Platform::Time::UnscaledTime();
    Platform::JsonValue loaders = Platform::JsonValue::array();
    Platform::JsonValue totals = Platform::JsonValue::object();
    for (const LoaderKind* kind : state.KindsInOrder)
    {
        // By key, so that two dumps of the same registry compare line by line.
        std::map<std::uint32_t, const ILoader*> sorted;
        for (const auto& [key, loader] : kind->Loaders)
            sorted.emplace(key, loader.get());
        std::map<std::string, std::int64_t> byState{{"loading", 0}, {"completed", 0}, {"idle", 0}};
        for (const auto& [key, loader] : sorted)
        {
            Platform::JsonValue entry = {
                {"kind", kind->Name},
                {"url", loader->Url()},
                {"key", key},
                {"count", loader->RefCount()},
                {"state", StateName(*loader)},
                {"success", loader->IsSuccess()},
            };
            if (auto idle = state.UnUsesLoaders.find(loader); idle != state.UnUsesLoaders.end())
                entry["idleSeconds"] = now - idle->second;
            ++byState[StateName(*loader)];
            loaders.push_back(std::move(entry));
        }
        if (!sorted.empty())
            totals[kind->Name] = {{"loaders", sorted.size()},
                                  {"loading", byState["loading"]},
                                  {"completed", byState["completed"]},
                                  {"idle", byState["idle"]}};
    }
    Platform::JsonValue document = {
        {"time", now}, {"loaders", std::move(loaders)}, {"totals", std::move(totals)}};
    out << document.dump(2) << '\n';
}

std::string LoaderPrivate::RegistryJson()
{
    std::ostringstream out;
    WriteRegistryJson(out);
    return out.str();
}

void LoaderPrivate::DisposeAll()
{
    auto& state = State();
    // The list's storage is kept from one call to the next: a list of every loader is large
    // enough that a fresh one would be mapped and unmapped each time. Taken out while in use,
    // so that a disposal that disposes everything again works on a list of its own.
    std::vector<std::shared_ptr<ILoader>> all = std::move(state.CacheLoaderToDisposeAll);
    all.reserve(LoaderCount());
    for (const LoaderKind* kind : state.KindsInOrder)
        for (const auto& [key, loader] : kind->Loaders)
            all.push_back(loader);
    state.UnUsesLoaders.clear();
    SortByResult(all, ResultOrder::Rising);
    for (auto& loader : all)
    {
        try
        {
            // Everything goes at once (the end of a run): a pending automatic release has
            // nothing left to give back, and would keep the loader's memory (through its weak
            // reference) until it was due. A collection pass leaves it running: there it can
            // only meet a loader released too often, which it then reports.
            loader->m_ReleaseTask.Stop();
            loader->Dispose();
        }
        catch (...)
        {
            LogUtils::Error(Platform::FullText(std::current_exception()));
        }
    }
    all.clear();
    state.CacheLoaderToDisposeAll = std::move(all);
    m_NextGCTime = 0.0;
}

void LoaderPrivate::CloseOutLoadersOfEndedBridge()
{
    auto& state = State();
    std::vector<std::shared_ptr<ILoader>> unfinished;
    std::vector<std::shared_ptr<ILoader>> releaseEnded;
    for (const LoaderKind* kind : state.KindsInOrder)
        for (const auto& [key, loader] : kind->Loaders)
        {
            if (!loader->IsCompleted())
                unfinished.push_back(loader);
            else if (!loader->m_ReleaseTask.IsNull() && !loader->m_ReleaseTask.IsRunning())
                releaseEnded.push_back(loader);
        }
    // A loader disposed here may give back the loaders it held (a bundle its dependencies),
    // also ones disposed here before it: that is the close-out, not a release too many.
    state.ClosingOut = true;
    for (auto& loader : unfinished)
    {
        try
        {
            loader->m_AfterFinishedCallbacks.clear();
            loader->Dispose();
        }
        catch (...)
        {
            LogUtils::Error(Platform::FullText(std::current_exception()));
        }
    }
    state.ClosingOut = false;
    for (auto& loader : releaseEnded)
    {
        loader->m_ReleaseTask = {};
        if (!loader->IsDisposed())
            loader->Release();
    }
}

bool LoaderPrivate::IsClosingOut() noexcept
{
    return State().ClosingOut;
}
