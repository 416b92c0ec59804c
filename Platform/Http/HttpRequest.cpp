/*
 * Drives one GET request through a transfer record shared by the request, its send operation and
 * the transfer worker. Settings collect in the request until SendWebRequest copies them into that
 * record, opens the body handler and gives the record to the worker. From then on the setters
 * throw. The outcome is read from the record only once its Done flag is set, while the byte
 * counters can be polled before that. Release drops the body handler but keeps the record, so
 * status, headers and error text outlive the body.
 */
#include "appbridge/Platform/Http/HttpRequest.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Http/HttpTransferWorker.h"
#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include <algorithm>
#include <cctype>

namespace Platform
{
const char* ToString(HttpResult result) noexcept
{
    switch (result)
    {
    case HttpResult::InProgress:
        return "InProgress";
    case HttpResult::Success:
        return "Success";
    case HttpResult::ConnectionError:
        return "ConnectionError";
    case HttpResult::ProtocolError:
        return "ProtocolError";
    case HttpResult::DataProcessingError:
        return "DataProcessingError";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "?";
}

bool HttpSendOperation::IsDone() const
{
    return m_Transfer->Done.load(std::memory_order_acquire);
}

float HttpSendOperation::Progress() const
{
    if (IsDone())
        return 1.0f;
    // Zero stands for an unknown length and must not reach the division below.
    auto expected = m_Transfer->Expected.load(std::memory_order_relaxed);
    if (expected == 0)
        return 0.0f;
    auto received = m_Transfer->Received.load(std::memory_order_relaxed);
    // 512 of 2048 bytes gives 0.25. A body longer than announced, say 300 bytes of 200, is capped
    // at 1. The division is done in double because float loses whole bytes above 2^24.
    return std::min(1.0f, static_cast<float>(static_cast<double>(received) / static_cast<double>(expected)));
}

std::shared_ptr<HttpRequest> HttpRequest::Get(std::string url)
{
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<HttpRequest>(new HttpRequest(std::move(url)));
}

HttpRequest::HttpRequest(std::string url)
    : m_Url(std::move(url)), m_Handler(std::make_shared<MemoryDownloadHandler>())
{
}

HttpRequest::~HttpRequest()
{
    Release();
}

void HttpRequest::SetDownloadHandler(std::shared_ptr<DownloadHandler> handler)
{
    // m_Transfer is never reset, so the refusal also holds after the transfer has ended.
    if (m_Transfer || m_Released)
        throw InvalidOperationError("The body handler of a sent or released request cannot be replaced.");
    if (!handler)
        throw NullArgumentError("handler");
    m_Handler = std::move(handler);
}

void HttpRequest::SetBodySizeLimit(std::uint64_t bytes)
{
    if (m_Transfer || m_Released)
        throw InvalidOperationError("The body size limit of a sent or released request cannot be changed.");
    m_BodySizeLimit = bytes;
}

void HttpRequest::SetTimeouts(const HttpTimeouts& timeouts)
{
    if (m_Transfer || m_Released)
        throw InvalidOperationError("The timeouts of a sent or released request cannot be changed.");
    if (!timeouts.IsValid())
        throw ArgumentError("The HTTP timeouts cannot be negative.");
    m_Timeouts = timeouts;
}

HttpTimeouts HttpRequest::Timeouts() const
{
    // Once sent, the request answers with the values fixed at the send, whatever the settings say
    // later.
    if (m_Transfer)
        return m_Transfer->Timeouts;
    return m_Timeouts ? *m_Timeouts : WebRequestSettings::Timeouts();
}

void HttpRequest::SetRequestHeader(std::string_view name, std::string_view value)
{
    if (m_Transfer || m_Released)
        throw InvalidOperationError("The headers of a sent or released request cannot be changed.");
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end at it.
    auto unsafe = [](std::string_view text)
    { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; };
    // A line break would let one header start another. A value may be empty or contain ':'.
    if (name.empty() || name.find(':') != std::string_view::npos || unsafe(name) || unsafe(value))
        throw ArgumentError("A request header needs a name without ':' and no line break or NUL.");
    // Appends without looking for the same name, so setting a name twice keeps both lines.
    m_RequestHeaders.push_back(std::string(name) + ": " + std::string(value));
}

void HttpRequest::SetTransferLimit(std::shared_ptr<HttpTransferLimit> limit)
{
    if (m_Transfer)
        throw InvalidOperationError("The transfer limit is fixed once the request is sent.");
    m_Limit = std::move(limit);
}

std::shared_ptr<HttpSendOperation> HttpRequest::SendWebRequest()
{
    if (m_Released)
        throw InvalidOperationError("A released request cannot be sent.");
    if (m_Transfer)
        throw InvalidOperationError("A request can be sent only once.");
    // Set before Open is tried, so a send whose handler fails to open still uses up the request's
    // only send.
    m_Transfer = std::make_shared<HttpTransfer>();
    m_Transfer->Url = m_Url;
    m_Transfer->Handler = m_Handler;
    m_Transfer->BodySizeLimit = m_BodySizeLimit;
    m_Transfer->RequestHeaders = m_RequestHeaders;
    m_Transfer->Limit = m_Limit;
    m_Transfer->Timeouts = m_Timeouts ? *m_Timeouts : WebRequestSettings::Timeouts();
    std::string error;
    // A handler that cannot open is reported through the transfer's result, not by an exception,
    // and the worker never sees that transfer.
    if (!m_Handler->Open(error))
        m_Transfer->FinishAt(HttpResult::DataProcessingError, std::move(error));
    else
        HttpTransferWorker::Instance().Add(m_Transfer);
    return std::make_shared<HttpSendOperation>(m_Transfer);
}

bool HttpRequest::IsDone() const noexcept
{
    return m_Transfer && m_Transfer->Done.load(std::memory_order_acquire);
}

HttpResult HttpRequest::Result() const noexcept
{
    return IsDone() ? m_Transfer->Result : HttpResult::InProgress;
}

std::string HttpRequest::Error() const
{
    return IsDone() ? m_Transfer->Error : std::string();
}

long HttpRequest::ResponseCode() const noexcept
{
    return IsDone() ? m_Transfer->ResponseCode : 0;
}

std::optional<std::string> HttpRequest::GetResponseHeader(std::string_view name) const
{
    if (!IsDone())
        return std::nullopt;
    std::string key(name);
    // Header names are stored in lower case, so "ETag" is looked up as "etag". The unsigned char
    // parameter matters because std::tolower is undefined for negative values.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto found = m_Transfer->Headers.find(key);
    if (found == m_Transfer->Headers.end())
        return std::nullopt;
    return found->second;
}

std::map<std::string, std::string> HttpRequest::ResponseHeaders() const
{
    return IsDone() ? m_Transfer->Headers : std::map<std::string, std::string>();
}

std::uint64_t HttpRequest::DownloadedBytes() const noexcept
{
    return m_Transfer ? m_Transfer->Received.load(std::memory_order_relaxed) : 0;
}

ByteView HttpRequest::Data() const
{
    // The handler is null after Release, so a finished request then yields an empty view. A view
    // taken earlier points into the handler's buffer and must not be used past its life.
    if (!IsDone() || !m_Handler)
        return {};
    return m_Handler->Data();
}

std::string HttpRequest::Text() const
{
    // Copies the bytes as they are, with no character set conversion.
    auto data = Data();
    return std::string(data.begin(), data.end());
}

void HttpRequest::Release()
{
    if (m_Released)
        return;
    m_Released = true;
    // A finished transfer needs no cancelling, and a request never sent has none.
    if (m_Transfer && !m_Transfer->Done.load(std::memory_order_acquire))
        HttpTransferWorker::Instance().Cancel(m_Transfer);
    // The worker keeps its own reference to a handler it is still finishing and lets go of it
    // when it publishes the outcome, so this is the body's last owner.
    m_Handler.reset();
}

std::size_t HttpRequest::ActiveTransferCount()
{
    return HttpTransferWorker::Instance().ActiveCount();
}
} // namespace Platform
