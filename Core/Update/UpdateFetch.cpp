/*
 * Downloads one URL into memory under a size limit and reports either the body or an error text,
 * along with the HTTP status.
 */
#include "appbridge/Update/UpdateFetch.h"

#include "appbridge/Platform/Http/HttpRequest.h"

#include <memory>

Platform::FrameTask UpdateFetch::CoFetch(std::string url, std::uint64_t limit, Fetched& out)
{
    auto handler = std::make_shared<Platform::MemoryDownloadHandler>();
    auto request = Platform::HttpRequest::Get(url);
    request->SetDownloadHandler(handler);
    request->SetBodySizeLimit(limit);
    // Released however the task ends, destroyed midway included.
    struct Releaser
    {
        std::shared_ptr<Platform::HttpRequest> Request;
        ~Releaser() { Request->Release(); }
    } releaser{request};
    co_await request->SendWebRequest();
    // Stored before the result is looked at, so a failed request still carries its status and
    // NotFound can recognise a 404.
    out.Status = request->ResponseCode();
    if (request->Result() == Platform::HttpResult::Success)
        out.Body = handler->TakeData();
    else
        out.Error = url + ": " + request->Error();
}
