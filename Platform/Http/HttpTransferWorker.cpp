#include "appbridge/Platform/Http/HttpTransferWorker.h"

#include "appbridge/Platform/Trace/Tracer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <deque>
#include <exception>
#include <functional>

namespace Platform
{
namespace
{
// Big receive buffers mean fewer callbacks and system calls on fast local transfers.
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr long kMostRedirects = 10;
// Body bytes one transfer may have waiting for its writer thread before it is paused: a disk
// that is behind costs this much memory per transfer (plus one receive buffer), no more.
constexpr std::size_t kMostQueuedBodyBytes = 1024 * 1024;
// Writer threads: enough that the parallel downloads of an update do not wait on each
// other's file system calls.
constexpr unsigned kWriterThreads = 4;

struct Running
{
    std::shared_ptr<HttpTransfer> Transfer;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* RequestHeaders = nullptr; // must outlive the easy handle's use of it
    bool BodyBegun = false;
    HttpTransferWorker* Worker = nullptr; // resumes the transfer once its writer caught up
    std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
    Running() = default;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { curl_slist_free_all(RequestHeaders); }
};

// Returns a view into the same buffer; this also takes off the line break curl leaves at the end
// of a header line.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

std::size_t OnHeader(char* buffer, std::size_t size, std::size_t count, void* user) noexcept
try
{
    auto& transfer = *static_cast<HttpTransfer*>(user);
    std::string_view line = Trim(std::string_view(buffer, size * count));
    if (line.rfind("HTTP/", 0) == 0)
    {
        // A new answer (after a redirect or an interim answer) replaces the previous one.
        transfer.StatusLine = std::string(line);
        transfer.Headers.clear();
    }
    else if (auto colon = line.find(':'); colon != std::string_view::npos)
    {
        std::string name(Trim(line.substr(0, colon)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value(Trim(line.substr(colon + 1)));
        auto [slot, inserted] = transfer.Headers.try_emplace(std::move(name), value);
        // Repeated headers are joined in order of arrival: "Vary: A" and "Vary: B" become "A, B".
        if (!inserted)
            slot->second += ", " + value;
    }
    // Curl takes any other count as a failure and aborts.
    return size * count;
}
catch (const std::exception&)
{
    return 0; // aborts the transfer
}

// The code of a status line "HTTP/1.1 206 Partial Content"; 0 when there is none.
long StatusOf(std::string_view statusLine)
{
    const auto space = statusLine.find(' ');
    if (space == std::string_view::npos)
        return 0;
    return std::strtol(std::string(statusLine.substr(space + 1, 3)).c_str(), nullptr, 10);
}

// Fails the transfer once its body would pass the request's size limit.
bool OverLimit(HttpTransfer& transfer, std::uint64_t bodyBytes)
{
    // A limit of 0 means none, and reaching the limit exactly is allowed: with a limit of 100 and
    // 90 bytes received, 10 more pass and 11 fail.
    if (transfer.BodySizeLimit == 0 || bodyBytes <= transfer.BodySizeLimit)
        return false;
    transfer.HandlerError = "The response body is larger than the request's limit of " +
                            std::to_string(transfer.BodySizeLimit) + " bytes";
    transfer.HandlerFailed = true;
    return true;
}

// What a handler that raised while keeping the body is reported as.
std::string KeepFailure(const std::exception& error)
{
    return std::string("Cannot keep the body: ") + error.what();
}

// A handler that raised on the transfer thread ends the transfer: nothing may be thrown
// through curl, and returning 0 makes it abort as a data processing error.
std::size_t FailToKeep(HttpTransfer& transfer, const std::exception& error)
{
    transfer.HandlerError = KeepFailure(error);
    transfer.HandlerFailed = true;
    return 0;
}

// A failure of a handler's call on its strand: the first one is kept, later calls are skipped.
void FailOnStrand(HttpTransfer& transfer, std::string error)
{
    if (transfer.StrandFailed.load(std::memory_order_relaxed))
        return;
    transfer.StrandError = std::move(error);
    transfer.StrandFailed.store(true, std::memory_order_release);
}

// The write callback of a handler that does disk work: the chunk is copied to its strand, or
// the transfer pauses until the strand has written what it holds.
std::size_t PostWrite(Running& running, char* data, std::size_t bytes)
{
    auto& transfer = *running.Transfer;
    if (transfer.StrandFailed.load(std::memory_order_acquire))
    {
        transfer.HandlerFailed = true; // the strand's error is the outcome's text
        return 0;
    }
    std::weak_ptr<HttpTransfer> paused = running.Transfer;
    if (transfer.Strand->FullAt(kMostQueuedBodyBytes,
                                [paused, worker = running.Worker]
                                {
                                    if (auto resumed = paused.lock())
                                        worker->Resume(std::move(resumed));
                                }))
        return CURL_WRITEFUNC_PAUSE; // curl keeps the chunk and hands it over again on resume
    try
    {
        std::shared_ptr<HttpTransfer> owner = running.Transfer;
        std::shared_ptr<DownloadHandler> handler = transfer.Handler;
        if (!running.BodyBegun)
        {
            running.BodyBegun = true;
            transfer.Strand->Post(
                [owner, handler, status = StatusOf(transfer.StatusLine), headers = transfer.Headers]
                {
                    if (owner->StrandFailed.load(std::memory_order_relaxed))
                        return;
                    std::string error;
                    try
                    {
                        if (!handler->BeginBody(status, headers, error))
                            FailOnStrand(*owner, std::move(error));
                    }
                    catch (const std::exception& failure)
                    {
                        FailOnStrand(*owner, KeepFailure(failure));
                    }
                });
        }
        auto* first = reinterpret_cast<const std::uint8_t*>(data);
        transfer.Strand->Post(
            [owner, handler, body = Bytes(first, first + bytes)]
            {
                if (owner->StrandFailed.load(std::memory_order_relaxed))
                    return;
                std::string error;
                try
                {
                    if (!handler->Write(body, error))
                        FailOnStrand(*owner, std::move(error));
                }
                catch (const std::exception& failure)
                {
                    FailOnStrand(*owner, KeepFailure(failure));
                }
            },
            bytes);
    }
    catch (const std::exception& error)
    {
        return FailToKeep(transfer, error);
    }
    transfer.Received.fetch_add(bytes, std::memory_order_relaxed);
    return bytes;
}

std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& running = *static_cast<Running*>(user);
    auto& transfer = *running.Transfer;
    std::size_t bytes = size * count;
    if (transfer.Cancelled.load(std::memory_order_relaxed))
        return 0;
    if (OverLimit(transfer, transfer.Received.load(std::memory_order_relaxed) + bytes))
        return 0;
    if (transfer.Strand)
        return PostWrite(running, data, bytes);
    // Nothing may be thrown through curl: a failure (also running out of memory) aborts the
    // transfer as a data processing error.
    try
    {
        if (!running.BodyBegun)
        {
            running.BodyBegun = true;
            if (!transfer.Handler->BeginBody(StatusOf(transfer.StatusLine), transfer.Headers,
                                             transfer.HandlerError))
            {
                transfer.HandlerFailed = true;
                return 0;
            }
        }
        if (!transfer.Handler->Write(ByteView(reinterpret_cast<const std::uint8_t*>(data), bytes),
                                     transfer.HandlerError))
        {
            transfer.HandlerFailed = true;
            return 0;
        }
    }
    catch (const std::exception& error)
    {
        return FailToKeep(transfer, error);
    }
    transfer.Received.fetch_add(bytes, std::memory_order_relaxed);
    return bytes;
}

CURL* CreateEasy(Running& running)
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return nullptr;
    auto& transfer = *running.Transfer;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.Url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &running);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, running.ErrorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &running);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMostRedirects);
    // Local files load through the same facility; a server may only redirect to the web.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "AppBridge");
    const HttpTimeouts& limits = transfer.Timeouts;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.Connect.count()));
    if (limits.LowSpeedBytesPerSecond > 0 && limits.LowSpeedWindow.count() > 0)
    {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.LowSpeedBytesPerSecond));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedWindow.count()));
    }
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.Deadline.count()));
    for (const std::string& header : transfer.RequestHeaders)
        running.RequestHeaders = curl_slist_append(running.RequestHeaders, header.c_str());
    if (running.RequestHeaders)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, running.RequestHeaders);
    return easy;
}

void Publish(HttpTransfer& transfer, HttpResult result, std::string error)
{
    transfer.Result = result;
    transfer.Error = std::move(error);
    transfer.Handler.reset();
    APPBRIDGE_TRACE(AsyncEnd("http", transfer.Url, reinterpret_cast<std::uintptr_t>(&transfer),
                             TraceArgs("status", transfer.ResponseCode)
                                 .Add("bytes", transfer.Received.load())
                                 .Add("error", transfer.Error)));
    APPBRIDGE_TRACE(CounterAdd("bytes downloaded", static_cast<double>(transfer.Received.load())));
    transfer.Done.store(true, std::memory_order_release);
}

// The text of a transfer that passed one of its time limits: which limit, so that a log says
// the network stalled rather than that it broke, followed by curl's own words. Curl does not
// say which limit it was; the transfer's state tells: not yet connected, the connect timeout
// (or a shorter deadline); connected, the deadline or the low-speed limit, whichever is on,
// and when both are, the deadline once the transfer has taken about that long (the worker's
// clock and curl's differ by a little).
std::string TimedOutText(const HttpTransfer& transfer, CURL* easy, std::chrono::steady_clock::duration taken,
                         const char* curlText)
{
    using namespace std::chrono_literals;
    const HttpTimeouts& limits = transfer.Timeouts;
    curl_off_t connected = 0, secured = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &secured);
    const bool tls = transfer.Url.rfind("https:", 0) == 0;
    const bool deadlineOn = limits.Deadline.count() > 0;
    const bool lowSpeedOn = limits.LowSpeedBytesPerSecond > 0 && limits.LowSpeedWindow.count() > 0;
    const std::chrono::milliseconds connectLimit = limits.Connect.count() > 0 ? limits.Connect : 300s;
    bool deadline;
    if (connected == 0 || (tls && secured == 0))
        deadline = deadlineOn && limits.Deadline < connectLimit;
    else
        deadline = deadlineOn && (!lowSpeedOn || taken + 100ms >= limits.Deadline);
    const std::string received = std::to_string(transfer.Received.load(std::memory_order_relaxed));
    std::string text;
    if (deadline)
        text = "The transfer did not end within its deadline of " + std::to_string(limits.Deadline.count()) +
               " ms (" + received + " body bytes received)";
    else if (connected == 0 || (tls && secured == 0))
        text = "The transfer stalled: no connection within " +
               (limits.Connect.count() > 0 ? std::to_string(limits.Connect.count()) + " ms"
                                           : std::string("libcurl's own limit"));
    else
        text = "The transfer stalled: fewer than " + std::to_string(limits.LowSpeedBytesPerSecond) +
               " bytes a second for " + std::to_string(limits.LowSpeedWindow.count()) + " s (" + received +
               " body bytes received)";
    return text + ": " + curlText;
}

// Tells the handler the transfer ended and publishes the outcome: `success` asks the handler to
// keep the body (its failure to do so fails the request), otherwise `result` and `error` are the
// outcome. For a handler that does disk work this runs on its strand, after every call posted
// before, and a call there that failed decides the outcome.
void Settle(const std::shared_ptr<HttpTransfer>& owner, bool success, HttpResult result, std::string error)
{
    auto finish = [owner, success, result, error = std::move(error)]() mutable
    {
        HttpTransfer& transfer = *owner;
        try
        {
            std::string failure;
            if (transfer.StrandFailed.load(std::memory_order_acquire))
            {
                transfer.Handler->Finish(false, failure);
                Publish(transfer, HttpResult::DataProcessingError, transfer.StrandError);
            }
            else if (!success)
            {
                transfer.Handler->Finish(false, failure);
                Publish(transfer, result, std::move(error));
            }
            else if (!transfer.Handler->Finish(true, failure))
                Publish(transfer, HttpResult::DataProcessingError, std::move(failure));
            else
                Publish(transfer, HttpResult::Success, {});
        }
        catch (const std::exception& failure)
        {
            // A handler that cannot settle its body (out of memory, say) fails this request
            // only; an exception leaving this thread would end the process.
            if (!transfer.Done.load(std::memory_order_acquire))
                Publish(transfer, HttpResult::DataProcessingError, failure.what());
        }
    };
    if (!owner->Strand)
    {
        finish();
        return;
    }
    owner->Finishing = true;
    owner->Strand->Post(std::move(finish));
}

// Decides the outcome of a transfer curl has finished and tells the handler.
void Complete(const std::shared_ptr<HttpTransfer>& owner, CURL* easy, CURLcode code, const Running& running)
{
    HttpTransfer& transfer = *owner;
    const char* errorBuffer = running.ErrorBuffer;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.ResponseCode = status;
    if (transfer.HandlerFailed)
        return Settle(owner, false, HttpResult::DataProcessingError, transfer.HandlerError);
    if (code != CURLE_OK)
    {
        std::string text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT)
            text = TimedOutText(transfer, easy, std::chrono::steady_clock::now() - running.Started,
                                text.c_str());
        return Settle(owner, false,
                      code == CURLE_BAD_CONTENT_ENCODING ? HttpResult::DataProcessingError
                                                         : HttpResult::ConnectionError,
                      std::move(text));
    }
    if (status >= 400)
    {
        std::string text =
            !transfer.StatusLine.empty() ? transfer.StatusLine : "HTTP error " + std::to_string(status);
        return Settle(owner, false, HttpResult::ProtocolError, std::move(text));
    }
    Settle(owner, true, HttpResult::Success, {});
}

int OnProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Running*>(user)->Transfer;
    // An announced body beyond the limit ends the transfer before anything is reserved for it.
    if (total > 0 && OverLimit(transfer, static_cast<std::uint64_t>(total)))
        return 1;
    if (total > 0 && static_cast<std::uint64_t>(total) != transfer.Expected.load(std::memory_order_relaxed))
    {
        transfer.Expected.store(static_cast<std::uint64_t>(total), std::memory_order_relaxed);
        if (!transfer.Strand)
            try
            {
                transfer.Handler->ExpectLength(static_cast<std::uint64_t>(total));
            }
            catch (const std::exception&)
            {
                // Only a reservation; the body still grows as it arrives.
            }
    }
    return transfer.Cancelled.load(std::memory_order_relaxed) ? 1 : 0;
}
} // namespace

// Ends a transfer that was never given to the worker. It does not call the handler's Finish.
void HttpTransfer::FinishAt(HttpResult result, std::string error)
{
    Publish(*this, result, std::move(error));
}

HttpTransferWorker& HttpTransferWorker::Instance()
{
    static HttpTransferWorker worker;
    return worker;
}

HttpTransferWorker::HttpTransferWorker()
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_Writers = std::make_unique<BodyWriterPool>(kWriterThreads);
    m_Multi = curl_multi_init();
    m_Thread = std::thread([this] { Tracer::SetThreadName("http worker"), Run(); });
}

HttpTransferWorker::~HttpTransferWorker()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    Wake();
    m_Thread.join();
    m_Writers.reset(); // runs the handlers' Finish calls the last cancels posted
    curl_multi_cleanup(static_cast<CURLM*>(m_Multi));
}

void HttpTransferWorker::Wake()
{
    // May be called from any thread. A wakeup sent while the worker is not polling makes its next
    // poll return at once, so queued work does not wait for the timeout.
    curl_multi_wakeup(static_cast<CURLM*>(m_Multi));
}

void HttpTransferWorker::Add(std::shared_ptr<HttpTransfer> transfer)
{
    m_ActiveCount.fetch_add(1, std::memory_order_acq_rel);
    APPBRIDGE_TRACE(AsyncBegin("http", transfer->Url, reinterpret_cast<std::uintptr_t>(transfer.get())));
    {
        std::lock_guard lock(m_Mutex);
        m_Adds.push_back(std::move(transfer));
    }
    Wake();
}

void HttpTransferWorker::Cancel(std::shared_ptr<HttpTransfer> transfer)
{
    // The flag stops a running transfer from inside curl's callbacks; the queue entry below covers
    // one that has not started or is idle.
    transfer->Cancelled.store(true, std::memory_order_relaxed);
    {
        std::lock_guard lock(m_Mutex);
        m_Cancels.push_back(std::move(transfer));
    }
    Wake();
}

void HttpTransferWorker::Resume(std::shared_ptr<HttpTransfer> transfer)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Resumes.push_back(std::move(transfer));
    }
    Wake();
}

void HttpTransferWorker::Run()
{
    auto* multi = static_cast<CURLM*>(m_Multi);
    std::map<HttpTransfer*, std::pair<CURL*, std::unique_ptr<Running>>> running;
    // Per transfer limit in use: how many of its transfers run, and those waiting for room.
    struct LimitState
    {
        int Running = 0;
        std::deque<std::shared_ptr<HttpTransfer>> Waiting;
    };
    std::map<const HttpTransferLimit*, LimitState> limits;
    bool stopping = false;

    std::function<void(std::shared_ptr<HttpTransfer>)> start;
    // A transfer under a limit ended (or never started): the next waiting one starts at once.
    auto releaseSlot = [&](const HttpTransfer& transfer)
    {
        if (!transfer.Limit)
            return;
        auto found = limits.find(transfer.Limit.get());
        if (found == limits.end())
            return;
        --found->second.Running;
        while (!stopping && !found->second.Waiting.empty() && found->second.Running < transfer.Limit->Most())
        {
            std::shared_ptr<HttpTransfer> next = std::move(found->second.Waiting.front());
            found->second.Waiting.pop_front();
            // A cancelled one is settled by its cancel (or already was).
            if (next->Done.load(std::memory_order_acquire) || next->Finishing ||
                next->Cancelled.load(std::memory_order_relaxed))
                continue;
            start(std::move(next));
        }
        if (found->second.Running == 0 && found->second.Waiting.empty())
            limits.erase(found);
    };

    auto finishRunning = [&](HttpTransfer* key)
    {
        auto found = running.find(key);
        if (found == running.end())
            return;
        curl_multi_remove_handle(multi, found->second.first);
        curl_easy_cleanup(found->second.first);
        const std::shared_ptr<HttpTransfer> transfer = found->second.second->Transfer;
        running.erase(found);
        // A transfer whose handler writes a file has ended once its writer is done with it (the
        // handler's Finish is queued before this).
        if (transfer->Strand)
            transfer->Strand->Post([this] { m_ActiveCount.fetch_sub(1, std::memory_order_acq_rel); });
        else
            m_ActiveCount.fetch_sub(1, std::memory_order_acq_rel);
        releaseSlot(*transfer);
    };

    start = [&](std::shared_ptr<HttpTransfer> transfer)
    {
        if (transfer->Limit)
        {
            LimitState& limit = limits[transfer->Limit.get()];
            if (limit.Running >= transfer->Limit->Most())
            {
                limit.Waiting.push_back(std::move(transfer));
                return;
            }
            ++limit.Running;
        }
        auto state = std::make_unique<Running>();
        state->Transfer = transfer;
        state->Worker = this;
        CURL* easy = CreateEasy(*state);
        if (!easy)
        {
            Settle(transfer, false, HttpResult::ConnectionError, "Cannot create a transfer");
            m_ActiveCount.fetch_sub(1, std::memory_order_acq_rel);
            releaseSlot(*transfer);
            return;
        }
        if (transfer->Handler->DoesDiskWork())
            transfer->Strand = m_Writers->NewStrand();
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, state.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_multi_add_handle(multi, easy);
        running.emplace(transfer.get(), std::make_pair(easy, std::move(state)));
    };

    while (true)
    {
        std::vector<std::shared_ptr<HttpTransfer>> adds;
        std::vector<std::shared_ptr<HttpTransfer>> cancels;
        std::vector<std::shared_ptr<HttpTransfer>> resumes;
        bool stop;
        {
            std::lock_guard lock(m_Mutex);
            adds.swap(m_Adds);
            cancels.swap(m_Cancels);
            resumes.swap(m_Resumes);
            stop = m_Stop;
        }
        if (stop)
        {
            stopping = true;
            for (auto& transfer : adds)
                cancels.push_back(transfer);
            adds.clear();
            for (auto& [key, entry] : running)
                cancels.push_back(entry.second->Transfer);
            for (auto& [key, limit] : limits)
                for (auto& transfer : limit.Waiting)
                    cancels.push_back(transfer);
        }
        for (auto& transfer : adds)
        {
            if (transfer->Cancelled.load(std::memory_order_relaxed))
            {
                cancels.push_back(std::move(transfer));
                continue;
            }
            start(std::move(transfer));
        }
        for (auto& transfer : cancels)
        {
            if (transfer->Done.load(std::memory_order_acquire) || transfer->Finishing)
                continue;
            bool wasRunning = running.count(transfer.get()) != 0;
            Settle(transfer, false, HttpResult::ConnectionError, "Request aborted");
            if (wasRunning)
                finishRunning(transfer.get());
            else
                m_ActiveCount.fetch_sub(1, std::memory_order_acq_rel);
        }
        if (stop)
            return;
        for (auto& transfer : resumes)
            if (auto found = running.find(transfer.get()); found != running.end())
                curl_easy_pause(found->second.first, CURLPAUSE_CONT);

        int stillRunning = 0;
        curl_multi_perform(multi, &stillRunning);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        {
            if (message->msg != CURLMSG_DONE)
                continue;
            Running* state = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
            HttpTransfer* key = state->Transfer.get();
            try
            {
                Complete(state->Transfer, message->easy_handle, message->data.result, *state);
            }
            catch (const std::exception& error)
            {
                // Settle catches the handler's failures; this is one of the worker's own (out of
                // memory while the outcome is put together).
                if (!state->Transfer->Done.load(std::memory_order_acquire) && !state->Transfer->Finishing)
                    Publish(*state->Transfer, HttpResult::DataProcessingError, error.what());
            }
            finishRunning(key);
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
}
} // namespace Platform
