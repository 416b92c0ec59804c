#include "Utils/DownloadFileUtils.h"

#include "Platform/Http/HttpRequest.h"
#include "Utils/LogUtils.h"

#include <memory>

namespace
{
// Releases the request however the task ends: at its end, by a fault, or when the task is
// stopped and its frame destroyed while it waits.
class OwnedRequest
{
public:
    explicit OwnedRequest(std::shared_ptr<Platform::HttpRequest> request) : m_Request(std::move(request)) {}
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

std::string FailureText(const char* operation, const std::string& url, const Platform::HttpRequest& request)
{
    return std::string(operation) + url + " 下载文件错误:" + request.Error();
}
} // namespace

Platform::FrameTask DownloadFileUtils::CoDownloadBytes(std::string url,
                                                       std::function<void(Platform::OptionalBytes)> callback)
{
    auto handler = std::make_shared<Platform::MemoryDownloadHandler>();
    auto shared = Platform::HttpRequest::Get(url);
    shared->SetDownloadHandler(handler);
    OwnedRequest request(std::move(shared));
    co_await request->SendWebRequest();
    if (request->Result() == Platform::HttpResult::Success)
    {
        if (callback)
            callback(handler->TakeData());
    }
    else
    {
        LogUtils::Error(FailureText("DownloadFileUtils.CoDownloadBytes:", url, *request));
        if (callback)
            callback(std::nullopt);
    }
}

Platform::FrameTask DownloadFileUtils::CoDownloadFile(std::string url, std::string downloadFilePathAndName,
                                                      std::function<void(bool)> callback)
{
    OwnedRequest request(FileRequest(url, downloadFilePathAndName));
    co_await request->SendWebRequest();
    if (request->Result() == Platform::HttpResult::Success)
    {
        if (callback)
            callback(true);
    }
    else
    {
        LogUtils::Error(FailureText("DownloadFileUtils.CoDownloadFile:", url, *request));
        if (callback)
            callback(false);
    }
}

Platform::FrameTask
DownloadFileUtils::CoDownloadFileProgress(std::string url, std::string downloadFilePathAndName,
                                          std::function<void(std::uint64_t)> downloadBytes,
                                          std::function<void(bool)> callback)
{
    OwnedRequest request(FileRequest(url, downloadFilePathAndName));
    auto operation = request->SendWebRequest();
    while (!operation->IsDone())
    {
        if (downloadBytes)
            downloadBytes(request->DownloadedBytes());
        co_await Platform::NextFrame();
    }
    if (request->Result() == Platform::HttpResult::Success)
    {
        if (callback)
            callback(true);
    }
    else
    {
        LogUtils::Error(FailureText("DownloadFileUtils.CoDownloadFileProgress:", url, *request));
        if (callback)
            callback(false);
    }
}
