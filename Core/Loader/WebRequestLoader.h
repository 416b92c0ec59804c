// The loader of a URL over HTTP, for the game's hot code. Requests are de-duplicated and
// counted like every loader; at most MAX_WebRequest_COUNT are in flight at once, the rest wait
// in one queue that a single shared pump task serves, one frame after the first request of a
// batch. The result of a success is the finished request itself (status, body, headers); a
// body beyond the web-request size limit (Platform::WebRequestSettings) fails the request.
// Threads: main thread only.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Loader/ILoader.h"
#include "appbridge/Platform/Http/HttpRequest.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class APPBRIDGE_API WebRequestLoader : public ILoader
{
public:
    WebRequestLoader() = default;

    /// Most requests in flight at once.
    static constexpr std::int32_t MAX_WebRequest_COUNT = 15;

    /// The loader for `url`; always asynchronous, no init arguments.
    static std::shared_ptr<WebRequestLoader> Load(std::string_view url,
                                                  LoadUtils::LoaderResultDelgate callback = {});

    /// The GET request of this loader, once sent; null before and after disposal.
    const std::shared_ptr<Platform::HttpRequest>& WebRequest() const noexcept { return m_WebRequest; }

    /// Requests sent and not yet finished; loaders waiting to be sent; whether a pump runs.
    static std::int32_t LoadingCount() noexcept;
    static std::size_t QueuedCount() noexcept;
    static bool IsPumpRunning() noexcept;

protected:
    void Init(std::uint32_t hash, const std::string& url, const LoaderArgs& args) override;
    void DoDispose() override;

private:
    static Platform::FrameTask CoWebRequestLoadTask();
    Platform::FrameTask CoLoad(std::string url);

    std::shared_ptr<Platform::HttpRequest> m_WebRequest;
};
