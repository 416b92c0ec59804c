/*
 * Turns bundle bytes into a bundle object and loads its assets one at a time, at once or on a pool
 * thread. Each way of making a bundle ends in Create, which has the bytes checked and lists a
 * bundle with scenes for the scene loader. A load first runs Lookup under the bundle's lock, which
 * finds a live asset or hands out a reference to the reader. Decode then works without the lock
 * and takes it again to record the result. After Unload drops the reader, lookups find nothing,
 * while a decode already under way finishes from its own reference.
 */
#include "appbridge/Platform/AssetBundle/AssetBundle.h"

#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/Assets/AssetEncoding.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"
#include "appbridge/Platform/Reflection/TypeInfo.h"
#include "appbridge/Platform/Text/LowerCase.h"
#include "appbridge/Platform/Threading/ThreadPool.h"

#include <algorithm>

namespace Platform
{
namespace
{
// The scene bundles while loaded: what the scene loader searches. A bundle's last reference
// may go on any thread, so nothing here runs a destructor while the lock is held.
struct SceneBundleEntry
{
    const AssetBundle* Bundle;
    std::weak_ptr<AssetBundle> Weak;
};
struct SceneBundleList
{
    std::mutex Mutex; // guards Entries
    std::vector<SceneBundleEntry> Entries;
};
SceneBundleList& SceneBundles()
{
    // Never destroyed: a bundle may be let go during the process's exit, after every static
    // made later than this list (the main scene, the shared pool and its tasks) or earlier.
    static SceneBundleList* const list = new SceneBundleList;
    return *list;
}

// Matches by address, because the weak reference can no longer be locked once the destructor runs.
// Does nothing when Unload has already removed the entry.
void Forget(const AssetBundle* bundle)
{
    SceneBundleList& list = SceneBundles();
    std::lock_guard lock(list.Mutex);
    std::erase_if(list.Entries, [&](const SceneBundleEntry& entry) { return entry.Bundle == bundle; });
}
} // namespace

// The flag and the dependencies are copied before the reader is moved from, an order set by the
// members' declaration. Both stay readable without the lock after Unload. m_Loaded starts with one
// empty reference per table entry.
AssetBundle::AssetBundle(PrivateTag, BundleReader reader)
    : m_HoldsScenes(reader.HoldsScenes()), m_Dependencies(reader.Dependencies()),
      m_Reader(std::make_shared<const BundleReader>(std::move(reader))), m_Loaded(m_Reader->Entries().size())
{
}

AssetBundle::~AssetBundle()
{
    if (m_HoldsScenes)
        Forget(this);
}

std::shared_ptr<AssetBundle> AssetBundle::Create(Bytes data)
{
    BundleRefusal refusal = BundleRefusal::None;
    std::optional<BundleReader> reader =
        BundleReader::Open(std::make_shared<const Bytes>(std::move(data)), refusal);
    if (!reader)
    {
        EngineLog::Warning(std::string("AssetBundle: the data was refused: ") + Describe(refusal) + ".");
        return nullptr;
    }
    auto bundle = std::make_shared<AssetBundle>(PrivateTag{}, std::move(*reader));
    if (bundle->HoldsScenes())
    {
        SceneBundleList& list = SceneBundles();
        std::lock_guard lock(list.Mutex);
        // The list holds a weak reference, so being listed does not keep a bundle alive.
        list.Entries.push_back({bundle.get(), bundle});
    }
    return bundle;
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromMemory(Bytes data)
{
    return Create(std::move(data));
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(Bytes data)
{
    auto request = std::make_shared<AssetBundleCreateRequest>();
    // The task shares the request, so the result has a place to go even if the caller drops its
    // own reference. The lambda is mutable so that the bytes can be moved on to Create.
    request->m_Task = ThreadPool::Shared().Run([request, data = std::move(data)]() mutable
                                               { request->m_Bundle = Create(std::move(data)); });
    return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(std::function<Bytes()> makeData)
{
    auto request = std::make_shared<AssetBundleCreateRequest>();
    request->m_Task = ThreadPool::Shared().Run([request, makeData = std::move(makeData)]
                                               { request->m_Bundle = Create(makeData()); });
    return request;
}

std::vector<std::shared_ptr<AssetBundle>> AssetBundle::LoadedSceneBundles()
{
    // A reference taken below may turn out to be the last one. Releasing it runs the destructor,
    // which locks this same list in Forget and would deadlock if the lock were still held.
    std::vector<std::shared_ptr<AssetBundle>> bundles; // outlives the lock
    SceneBundleList& list = SceneBundles();
    {
        std::lock_guard lock(list.Mutex);
        for (const SceneBundleEntry& entry : list.Entries)
            bundles.push_back(entry.Weak.lock());
    }
    std::erase_if(bundles, [](const auto& bundle) { return IsMissing(bundle); });
    return bundles;
}

std::vector<std::string> AssetBundle::AssetNames() const
{
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> names;
    if (m_Reader)
        for (const BundleEntry& entry : m_Reader->Entries())
            names.push_back(entry.Name);
    return names;
}

bool AssetBundle::Contains(std::string_view name) const
{
    std::lock_guard lock(m_Mutex);
    // The reader refuses stored names that are not lower-case, so lowering the wanted name is
    // enough to ignore case.
    return m_Reader && m_Reader->Find(Text::ToLowerInvariant(name)) != nullptr;
}

// A null result has two meanings: with `reader` set the entry exists and must be decoded, with
// `reader` left null there is nothing to load.
std::shared_ptr<Object> AssetBundle::Lookup(std::string_view name, const TypeInfo* type,
                                            std::shared_ptr<const BundleReader>& reader, std::size_t& index)
{
    std::lock_guard lock(m_Mutex);
    if (!m_Reader)
        return nullptr;
    const BundleEntry* entry = m_Reader->Find(Text::ToLowerInvariant(name));
    if (!entry)
        return nullptr;
    if (type)
    {
        // The type is tested before the cache, so a live asset of another type is not returned
        // either.
        const TypeInfo& stored = AssetEncoding::TypeOf(entry->Type);
        if (&stored != type && !stored.IsSubclassOf(*type))
            return nullptr;
    }
    index = static_cast<std::size_t>(entry - m_Reader->Entries().data());
    // An asset that is still referenced but marked destroyed counts as not loaded and is decoded
    // afresh.
    if (auto live = m_Loaded[index].lock(); live && !live->IsDestroyed())
        return live;
    reader = m_Reader;
    return nullptr;
}

std::shared_ptr<Object> AssetBundle::Decode(const BundleReader& reader, std::size_t index)
{
    const BundleEntry& entry = reader.Entries()[index];
    std::shared_ptr<Asset> asset;
    try
    {
        // Runs without the lock, so a long decode does not hold up other calls. The caller's
        // reference to the reader keeps the bytes and `entry` alive.
        std::optional<Bytes> bytes = reader.ReadAsset(entry);
        if (!bytes)
            throw FormatError("its bytes do not decompress to their size");
        asset = AssetEncoding::Decode(entry.Type, std::move(*bytes), entry.Name);
    }
    catch (const std::exception& error)
    {
        EngineLog::Error("AssetBundle: the asset '" + entry.Name + "' cannot be loaded: " + FullText(error));
        return nullptr;
    }
    // Unload empties m_Loaded, so m_Reader has to be tested under this lock before `index` is
    // used.
    std::lock_guard lock(m_Mutex);
    // An asynchronous load finishes its asset even when the bundle was unloaded meanwhile.
    if (!m_Reader)
        return asset;
    // Two loads of the same asset may decode at once; the first one kept is handed to both.
    if (auto live = m_Loaded[index].lock(); live && !live->IsDestroyed())
        return live;
    m_Loaded[index] = asset;
    return asset;
}

std::shared_ptr<Object> AssetBundle::LoadAsset(std::string_view name, const TypeInfo* type)
{
    std::shared_ptr<const BundleReader> reader;
    std::size_t index = 0;
    if (auto cached = Lookup(name, type, reader, index))
        return cached;
    return reader ? Decode(*reader, index) : nullptr;
}

std::shared_ptr<AssetBundleRequest> AssetBundle::LoadAssetAsync(std::string_view name, const TypeInfo* type)
{
    auto request = std::make_shared<AssetBundleRequest>();
    std::shared_ptr<const BundleReader> reader;
    std::size_t index = 0;
    request->m_Asset = Lookup(name, type, reader, index);
    // With m_Task left null the request already reads as done, for a live asset and for a failed
    // lookup alike.
    if (request->m_Asset || !reader)
        return request;
    // Keeps the bundle alive until the worker has finished, since Decode uses its mutex and
    // m_Loaded.
    auto self = std::static_pointer_cast<AssetBundle>(shared_from_this());
    request->m_Task = ThreadPool::Shared().Run([request, self = std::move(self), reader = std::move(reader),
                                                index] { request->m_Asset = self->Decode(*reader, index); });
    return request;
}

void AssetBundle::Unload()
{
    {
        std::lock_guard lock(m_Mutex);
        if (!m_Reader)
            return;
        m_Reader.reset();
        m_Loaded.clear();
    }
    // Reached by the first Unload only. m_Mutex is already released, so it is not held while
    // Forget takes the list's lock.
    MarkDestroyed();
    if (m_HoldsScenes)
        Forget(this);
}
} // namespace Platform
