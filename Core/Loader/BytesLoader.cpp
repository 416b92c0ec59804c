#include "appbridge/Loader/BytesLoader.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/FileDescriptor.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringHash.h"
#include "appbridge/Utils/StringUtils.h"

namespace
{
// Lives in the loading task's frame: when the task ends before the read was taken (the bridge
// went away, the engine was reset), the worker skips the read instead of doing it for nobody.
struct AbandonOnExit
{
    std::shared_ptr<AsyncLoadUtils::Loader> Request;
    ~AbandonOnExit() { Request->IsAbandoned.store(true, std::memory_order_release); }
};
} // namespace

std::shared_ptr<BytesLoader> BytesLoader::Load(std::string_view url, LoadUtils::LoaderMode loaderMode,
                                               LoadUtils::LoaderResultDelgate callback)
{
    // A null view goes through ToLowerEx, which raises.
    if (url.data() != nullptr && IsLowerCaseAscii(url))
        return CreateLoaderWith<BytesLoader>(url, std::move(callback), loaderMode);
    return CreateLoaderWith<BytesLoader>(StringUtils::ToLowerEx(url), std::move(callback), loaderMode);
}

void BytesLoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args)
{
    ILoader::Init(hash, url, args);
    m_LoaderMode = !args.empty() && args[0].type() == typeid(LoadUtils::LoaderMode)
                       ? std::any_cast<LoadUtils::LoaderMode>(args[0])
                       : LoadUtils::LoaderMode::Async;
    StartLoadingTask(CoLoad());
}

std::string BytesLoader::FullUrl() const
{
    if (m_FullUrlIn == StoredAt::Unresolved)
        return {};
    // The same path the location test built: the stored name in the sub-directory "files/" of
    // the persistent root, or relative to the package's assets.
    std::string path = m_FullUrlIn == StoredAt::PersistentCopy
                           ? AppBridge::ResourcePersistentPath().value_or(std::string())
                           : std::string();
    path += "files/";
    path += StringHash::HashedFileName(Url());
    return path;
}

void BytesLoader::FinishWithBytes(Platform::SharedBytes bytes)
{
    const auto* held = bytes.get();
    OnFinish(std::const_pointer_cast<Platform::Bytes>(std::move(bytes)));
    // After the callbacks, which have mostly read the bytes by then (a worker wrote them, and
    // reading them first here would hold the main thread up), and only while the loader
    // still keeps them: one disposed meanwhile has let go of them already.
    if (!IsDisposed())
        APPBRIDGE_TRACE(CounterHold("bytes held by loaders", reinterpret_cast<std::uintptr_t>(this),
                                    held != nullptr ? static_cast<double>(held->size()) : 0.0));
}

Platform::FrameTask BytesLoader::CoLoad()
{
    const auto keepAlive = shared_from_this(); // also when collected while still loading
    const std::string& url = Url();            // set by Init, never changed afterwards
    std::string fullUrl;
    // A Sync load reads a file of the persistent copy at once: the location test opens it, so
    // that the test and the read look the path up once.
    Platform::FileDescriptor opened;
    const auto type = m_LoaderMode == LoadUtils::LoaderMode::Sync
                          ? FileUtils::GetResourcePathType(url, fullUrl, opened)
                          : FileUtils::GetResourcePathType(url, fullUrl);
    // The name in neither copy leaves the candidate of the copy looked at last.
    const bool inPersistentCopy =
        type == FileUtils::ResourcePathType::Persistent ||
        (type == FileUtils::ResourcePathType::Invalid && AppBridge::IsUsePersistentPath());
    m_FullUrlIn = inPersistentCopy ? StoredAt::PersistentCopy : StoredAt::InAppCopy;
    if (type == FileUtils::ResourcePathType::Invalid)
    {
        LogUtils::Error("BytesLoader.CoLoad resPathType is Invalid");
        OnFinish(nullptr);
        co_return;
    }

    const bool readNow = m_LoaderMode == LoadUtils::LoaderMode::Sync &&
                         (type == FileUtils::ResourcePathType::Persistent ||
                          Platform::Application::Platform() == Platform::RuntimePlatform::Android);
    if (readNow)
    {
        Platform::SharedBytes bytes;
        try
        {
            if (type != FileUtils::ResourcePathType::Persistent)
                bytes = AsyncLoadUtils::ReadPackagedFile(fullUrl);
            else if (opened)
                bytes = AsyncLoadUtils::ReadOpenedFile(opened, fullUrl);
            else
                bytes = AsyncLoadUtils::ReadPersistentFile(fullUrl); // reports why it could not be opened
        }
        catch (...)
        {
            LogUtils::Error(Platform::Format("BytesLoader.CoLoad error: {0}",
                                             Platform::FullText(std::current_exception())));
        }
        FinishWithBytes(std::move(bytes));
        co_return;
    }

    APPBRIDGE_TRACE(AsyncInstant("loader", "queued", reinterpret_cast<std::uintptr_t>(this)));
    const AbandonOnExit request{AsyncLoadUtils::Load(std::move(fullUrl), type)};
    while (!request.Request->IsCompleted.load(std::memory_order_acquire))
        co_await Platform::NextFrame();
    if (request.Request->Bytes)
    {
        // The worker is done with the record: its bytes are handed over, not shared.
        FinishWithBytes(std::move(request.Request->Bytes));
    }
    else
    {
        LogUtils::Error("BytesLoader -> Error Load AsyncLoadUtils: " + url);
        OnFinish(nullptr);
    }
}
