#include "appbridge/Utils/DownloadFileUtils.h"

#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Utils/LogUtils.h"

#include <memory>

namespace
{
// Releases the request however the task ends: at its end, by a fault, or when the task is
// stopped and its frame destroyed while it waits.
class OwnedRequest
{
public:
    explicit OwnedRequest(std::shared_ptr<Platform::HttpRequest> request) : m_Request(std::move(request)) {}
    // Runs without a null check, so the guard must be given a real request. Copying is deleted so
    // that each request is released once.
    ~OwnedRequest() { m_Request->Release(); }
    OwnedRequest(const OwnedRequest&) = delete;
    OwnedRequest& operator=(const OwnedRequest&) = delete;

    Platform::HttpRequest* operator->() const noexcept { return m_Request.get(); }
    Platform::HttpRequest& operator*() const noexcept { return *m_Request; }

private:
    std::shared_ptr<Platform::HttpRequest> m_Request;
};

std::shared_ptr<Platform::HttpRequest> FileRequest(const std::string& url, const std::string& path)
{
    auto request = Platform::HttpRequest::Get(url);
    request->SetDownloadHandler(std::make_shared<Platform::FileDownloadHandler>(path));
    return request;
}

// Whether the request succeeded; a failure logs its line first (before any callback runs).
bool Succeeded(const char* operation, const std::string& url, const Platform::HttpRequest& request)
{
    if (request.Result() == Platform::HttpResult::Success)
        return true;
    LogUtils::Error(std::string(operation) + url + " 下载文件错误:" + request.Error());
    return false;
}
} // namespace

Platform::FrameTask DownloadFileUtils::CoDownloadBytes(std::string url,
                                                       std::function<void(Platform::OptionalBytes)> callback)
{
    // Kept in a local as well as in the request, because the body is taken from the handler after
    // the request has ended.
    auto handler = std::make_shared<Platform::MemoryDownloadHandler>();
    auto shared = Platform::HttpRequest::Get(url);
    shared->SetDownloadHandler(handler);
    OwnedRequest request(std::move(shared));
    co_await request->SendWebRequest();
    // Evaluated before the callback is tested, so a failure is logged even when nobody listens.
    const bool ok = Succeeded("DownloadFileUtils.CoDownloadBytes:", url, *request);
    if (callback)
        callback(ok ? handler->TakeData() : Platform::OptionalBytes());
}

Platform::FrameTask DownloadFileUtils::CoDownloadFile(std::string url, std::string downloadFilePathAndName,
                                                      std::function<void(bool)> callback)
{
    OwnedRequest request(FileRequest(url, downloadFilePathAndName));
    co_await request->SendWebRequest();
    const bool ok = Succeeded("DownloadFileUtils.CoDownloadFile:", url, *request);
    if (callback)
        callback(ok);
}

Platform::FrameTask
DownloadFileUtils::CoDownloadFileProgress(std::string url, std::string downloadFilePathAndName,
                                          std::function<void(std::uint64_t)> downloadBytes,
                                          std::function<void(bool)> callback)
{
    OwnedRequest request(FileRequest(url, downloadFilePathAndName));
    auto operation = request->SendWebRequest();
    // Polling rather than awaiting the operation returns control here on each frame for the
    // report. A request that is already done at the first test skips the loop, so downloadBytes
    // may not be called at all, and the final size is not reported separately.
    while (!operation->IsDone())
    {
        if (downloadBytes)
            downloadBytes(request->DownloadedBytes());
        co_await Platform::NextFrame();
    }
    const bool ok = Succeeded("DownloadFileUtils.CoDownloadFileProgress:", url, *request);
    if (callback)
        callback(ok);
}
