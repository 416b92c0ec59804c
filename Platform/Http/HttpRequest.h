// The engine's HTTP client: a GET request whose body goes to memory or to a file, sent as an
// asynchronous operation that frame tasks await. The transfer runs on the platform's transfer
// worker (curl); the request exposes its result, error text, response code and headers, the
// bytes received so far, and is released when its owner is done with it. Redirects are
// followed (http and https only), TLS certificates and host names are verified.
// Threads: one thread at a time uses a request; IsDone, DownloadedBytes and the send
// operation may be polled from any thread.
#pragma once

#include "appbridge/Platform/Engine/AsyncOperation.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Http/DownloadHandler.h"
#include "appbridge/Platform/Http/HttpTimeouts.h"
#include "appbridge/Platform/Http/HttpTransferLimit.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
enum class HttpResult
{
    InProgress,
    Success,
    /// No answer: the host was not found or refused, the connection broke, TLS failed, or the
    /// transfer stalled or passed its deadline (HttpTimeouts; the error text says which).
    ConnectionError,
    /// The server answered with an HTTP error status (400 or above).
    ProtocolError,
    /// The body could not be received or kept (for example the file could not be written).
    DataProcessingError,
};

APPBRIDGE_PLATFORM_API const char* ToString(HttpResult result) noexcept;

struct HttpTransfer;
class HttpRequest;

/// The send of a request: done once the transfer has ended, whatever its result.
class APPBRIDGE_PLATFORM_API HttpSendOperation final : public AsyncOperation
{
public:
    explicit HttpSendOperation(std::shared_ptr<HttpTransfer> transfer) : m_Transfer(std::move(transfer)) {}
    bool IsDone() const override;
    /// The share of the announced body received so far (0 while the length is unknown).
    float Progress() const override;

private:
    std::shared_ptr<HttpTransfer> m_Transfer;
};

class APPBRIDGE_PLATFORM_API HttpRequest
{
public:
    /// A GET request for `url` whose body is collected in memory.
    static std::shared_ptr<HttpRequest> Get(std::string url);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    const std::string& Url() const noexcept { return m_Url; }

    /// Replaces the body handler; only before the request is sent.
    void SetDownloadHandler(std::shared_ptr<DownloadHandler> handler);
    const std::shared_ptr<DownloadHandler>& GetDownloadHandler() const noexcept { return m_Handler; }

    /// The most body bytes the request accepts (0: no limit); only before the request is sent.
    /// A body announced or received beyond it fails the request as a data processing error
    /// whose text names the limit, and no memory is reserved for an announced length beyond it.
    void SetBodySizeLimit(std::uint64_t bytes);
    std::uint64_t BodySizeLimit() const noexcept { return m_BodySizeLimit; }

    /// The limits of this request's transfer; only before the request is sent. Without this
    /// call the request takes WebRequestSettings::Timeouts() when it is sent. A negative
    /// duration is refused with ArgumentError.
    void SetTimeouts(const HttpTimeouts& timeouts);
    /// The limits the request was given, or else the settings' current ones.
    HttpTimeouts Timeouts() const;

    /// Makes the transfer one of those `limit` caps (see HttpTransferLimit); only before the
    /// request is sent. A waiting transfer counts as running for IsDone and Release.
    void SetTransferLimit(std::shared_ptr<HttpTransferLimit> limit);

    /// Adds a request header ("Range", "If-Range", ...); only before the request is sent. A name
    /// or value holding a line break or NUL is refused with ArgumentError.
    void SetRequestHeader(std::string_view name, std::string_view value);

    /// Starts the transfer; once per request, not after Release.
    std::shared_ptr<HttpSendOperation> SendWebRequest();

    bool IsDone() const noexcept;
    HttpResult Result() const noexcept;
    /// Why the request failed; empty while it runs and on success.
    std::string Error() const;
    /// The final HTTP status (after redirects); 0 before an answer and for non-HTTP URLs.
    long ResponseCode() const noexcept;
    /// A response header of the final answer by name (any letter case).
    std::optional<std::string> GetResponseHeader(std::string_view name) const;
    std::map<std::string, std::string> ResponseHeaders() const;
    /// Body bytes received so far.
    std::uint64_t DownloadedBytes() const noexcept;
    /// The body received in memory once done (empty with a file handler).
    ByteView Data() const;
    std::string Text() const;

    /// Cancels a running transfer (a partial file is removed), closes files and frees the
    /// body (no part of the client keeps it afterwards). The request keeps its result, status,
    /// headers and error text. Safe to call more than once.
    void Release();
    bool IsReleased() const noexcept { return m_Released; }

    /// Transfers the worker still holds (sent, not yet ended or cleaned up, or a file handler's
    /// writes not yet done): for tests.
    static std::size_t ActiveTransferCount();

private:
    explicit HttpRequest(std::string url);

    std::string m_Url;
    std::shared_ptr<DownloadHandler> m_Handler;
    std::shared_ptr<HttpTransfer> m_Transfer;
    std::uint64_t m_BodySizeLimit = 0;
    std::optional<HttpTimeouts> m_Timeouts;
    std::vector<std::string> m_RequestHeaders; // "Name: value"
    std::shared_ptr<HttpTransferLimit> m_Limit;
    bool m_Released = false;
};
} // namespace Platform
