#include "appbridge/Loader/AssetBundleLoader.h"

#include "appbridge/Loader/BytesLoader.h"
#include "appbridge/Loader/LoaderArguments.h"
#include "appbridge/Platform/AssetBundle/AssetBundle.h"
#include "appbridge/Platform/AssetBundle/AssetBundleRequests.h"
#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/LogUtils.h"

#include <algorithm>

std::unique_ptr<const EncryptionUtils::XOR> AssetBundleLoader::m_E;

// The engine runs Initialize once at application start, before the first scene loads.
static const bool s_InitializeAtStart = Platform::StartupHooks::Register(&AssetBundleLoader::Initialize);

void AssetBundleLoader::Initialize()
{
    m_E = std::make_unique<const EncryptionUtils::XOR>(Platform::ScramblerSeeds::AssetBundleSeed());
}

std::shared_ptr<AssetBundleLoader> AssetBundleLoader::Load(std::string_view url,
                                                           LoadUtils::LoaderMode loaderMode,
                                                           LoadUtils::LoaderResultDelgate callback)
{
    return CreateLoaderWith<AssetBundleLoader>(url, std::move(callback), loaderMode);
}

void AssetBundleLoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args)
{
    ILoader::Init(hash, url, args);
    m_LoaderMode = LoaderArguments::Get(args, 0, LoadUtils::LoaderMode::Async);
    StartLoadingTask(CoLoadAssetBundle(hash));
}

Platform::FrameTask AssetBundleLoader::CoLoadAssetBundle(std::uint32_t hash)
{
    const auto keepAlive = shared_from_this(); // also when collected while still loading
    const std::string& relativeUrl = Url();    // set by Init, never changed afterwards

    // Every dependency is requested (and held) before the first wait, so that their reads
    // run side by side on the background reader.
    if (const auto* paths = LoadUtils::GetAllDependencies(hash); paths != nullptr && !paths->empty())
    {
        m_DepLoaders.emplace();
        m_DepLoaders->reserve(paths->size());
        for (const Platform::OptionalString& path : *paths)
        {
            auto dependency = Load(path ? std::string_view(*path) : std::string_view(""), m_LoaderMode);
            dependency->Retain();
            m_DepLoaders->push_back(std::move(dependency));
        }
        const auto allCompleted = [this]
        {
            return std::all_of(m_DepLoaders->begin(), m_DepLoaders->end(),
                               [](const auto& dependency) { return dependency->IsCompleted(); });
        };
        if (!allCompleted())
        {
            // A copy: disposal may give the list back while this task still waits on it.
            const std::vector<std::shared_ptr<AssetBundleLoader>> waitingFor = *m_DepLoaders;
            for (const auto& dependency : waitingFor)
                while (!dependency->IsCompleted())
                    co_await Platform::NextFrame();
        }
    }

    const auto bytesLoader = BytesLoader::Load(relativeUrl, m_LoaderMode);
    while (!bytesLoader->IsCompleted())
        co_await Platform::NextFrame();
    if (!bytesLoader->ResultObject() || bytesLoader->IsReadyDisposed())
    {
        LogUtils::Error(
            Platform::Format("AssetBundleLoader.LoadAssetBundle -> error load assetBundle bytes: [{0}]{1}",
                             hash, relativeUrl));
        OnFinish(nullptr);
        co_return;
    }

    if (!m_E)
    {
        // A host that skipped the start-up hooks: the bytes cannot be read back.
        LogUtils::Error("AssetBundleLoader.LoadAssetBundle -> the bundle scrambler is not created "
                        "(AssetBundleLoader.Initialize has not run): " +
                        relativeUrl);
        OnFinish(nullptr);
        co_return;
    }
    if (m_LoaderMode == LoadUtils::LoaderMode::Sync)
    {
        FinishWithBundle(Platform::AssetBundle::LoadFromMemory(m_E->C(*bytesLoader->Bytes())));
        co_return;
    }
    // The unscrambled copy is made on the worker that opens the bundle, not here: the bytes
    // loader's array is never changed, and the scrambler only reads its key table.
    const auto createRequest = Platform::AssetBundle::LoadFromMemoryAsync(
        [scrambled = bytesLoader->Bytes(), scrambler = m_E.get()] { return scrambler->C(*scrambled); });
    while (!createRequest->IsDone())
        co_await Platform::NextFrame();
    FinishWithBundle(createRequest->Bundle());
}

void AssetBundleLoader::FinishWithBundle(std::shared_ptr<Platform::AssetBundle> bundle)
{
    if (m_IsReadyDisposed)
    {
        // Released to zero while the bundle was being made: nobody can be handed it, so it
        // would stay loaded (and its scenes known to the scene loader) with no owner.
        if (bundle)
            bundle->Unload();
        OnFinish(nullptr);
        return;
    }
    OnFinish(std::static_pointer_cast<void>(std::move(bundle)));
}

void AssetBundleLoader::PushLoadedAsset(std::shared_ptr<Platform::Object> asset)
{
    if (!m_LoadedAssets)
        m_LoadedAssets.emplace();
    m_LoadedAssets->push_back(std::move(asset));
}

void AssetBundleLoader::DoDispose()
{
    if (const auto bundle = Bundle())
        bundle->Unload();
    if (m_DepLoaders)
    {
        // Taken out first: a release never reaches back here, but the list is gone either way.
        const auto dependencies = std::move(*m_DepLoaders);
        m_DepLoaders.reset();
        for (const auto& dependency : dependencies)
            dependency->Release();
    }
    if (m_LoadedAssets)
    {
        const auto assets = std::move(*m_LoadedAssets);
        m_LoadedAssets->clear();
        for (const auto& asset : assets)
            Platform::DestroyAsset(asset);
    }
}
