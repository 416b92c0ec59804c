#include "appbridge/Loader/WebRequestLoader.h"

#include "appbridge/Platform/Settings/WebRequestSettings.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/LogUtils.h"

#include <deque>

namespace
{
Platform::TaskHandle m_LoadTask; // the pump while it runs
std::int32_t m_WebRequestLoadingCount = 0;
std::deque<std::shared_ptr<WebRequestLoader>> m_LoadersQueue;

// Counts one request in flight for as long as its loading task waits on it, also when the
// task is ended from outside (its host destroyed), so the count never keeps a stale entry.
class InFlight
{
public:
    InFlight() { ++m_WebRequestLoadingCount; }
    ~InFlight() { End(); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    void End() noexcept
    {
        if (m_Counted)
            --m_WebRequestLoadingCount;
        m_Counted = false;
    }

private:
    bool m_Counted = true;
};
} // namespace

std::shared_ptr<WebRequestLoader> WebRequestLoader::Load(std::string_view url,
                                                         LoadUtils::LoaderResultDelgate callback)
{
    return CreateLoader<WebRequestLoader>(url, std::move(callback));
}

std::int32_t WebRequestLoader::LoadingCount() noexcept
{
    return m_WebRequestLoadingCount;
}

std::size_t WebRequestLoader::QueuedCount() noexcept
{
    return m_LoadersQueue.size();
}

bool WebRequestLoader::IsPumpRunning() noexcept
{
    return m_LoadTask.IsRunning();
}

void WebRequestLoader::Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args)
{
    ILoader::Init(hash, url, args);
    m_LoadersQueue.push_back(std::static_pointer_cast<WebRequestLoader>(shared_from_this()));
    APPBRIDGE_TRACE(AsyncInstant("loader", "queued", reinterpret_cast<std::uintptr_t>(this),
                                 Platform::TraceArgs("in flight", m_WebRequestLoadingCount)));
    // A pump that ended with its host counts as none.
    if (!m_LoadTask.IsRunning())
        m_LoadTask = StartLoadingTask(CoWebRequestLoadTask());
}

Platform::FrameTask WebRequestLoader::CoWebRequestLoadTask()
{
    // Every request made in this frame is queued before the first one is sent.
    co_await Platform::NextFrame();
    while (!m_LoadersQueue.empty())
    {
        // The queue is looked at again after the wait: a loader collected meanwhile (or
        // everything disposed) has left it, and may have left it empty.
        while (m_WebRequestLoadingCount >= MAX_WebRequest_COUNT && !m_LoadersQueue.empty())
            co_await Platform::NextFrame();
        if (m_LoadersQueue.empty())
            break;
        auto loader = std::move(m_LoadersQueue.front());
        m_LoadersQueue.pop_front();
        StartLoadingTask(loader->CoLoad(loader->Url()));
    }
    m_LoadTask = {};
}

Platform::FrameTask WebRequestLoader::CoLoad(std::string url)
{
    const auto keepAlive = shared_from_this();
    InFlight inFlight;
    const auto request = Platform::HttpRequest::Get(url);
    m_WebRequest = request;
    request->SetBodySizeLimit(Platform::WebRequestSettings::BodySizeLimit());
    co_await request->SendWebRequest();
    inFlight.End();

    // Released to zero (or collected, which released the request) while in flight: no result.
    if (m_IsReadyDisposed || IsDisposed())
    {
        OnFinish(nullptr);
    }
    else if (request->Result() == Platform::HttpResult::Success)
    {
        APPBRIDGE_TRACE(CounterHold("bytes held by loaders", reinterpret_cast<std::uintptr_t>(this),
                                    static_cast<double>(request->DownloadedBytes())));
        OnFinish(request);
    }
    else
    {
        LogUtils::Error("WebRequestLoader->Error " + request->Error() + " [" + url + "]");
        OnFinish(nullptr);
    }
}

void WebRequestLoader::DoDispose()
{
    // A loader collected before its turn is never sent.
    std::erase_if(m_LoadersQueue, [this](const auto& queued) { return queued.get() == this; });
    if (m_WebRequest)
        m_WebRequest->Release();
    m_WebRequest.reset();
}
