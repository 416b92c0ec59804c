// The transfer worker behind HttpRequest: one thread that runs every transfer of the process
// on a curl multi handle, so the main thread only polls plain flags. The disk work of handlers
// that write files runs on a BodyWriterPool, never on this thread. Transfers under an
// HttpTransferLimit beyond its cap wait here and start as soon as one of theirs ends.
// Internal to Platform.
// Thread-safe: Add, Cancel and Resume may be called from any thread.
#pragma once

#include "appbridge/Platform/Http/BodyWriterPool.h"
#include "appbridge/Platform/Http/DownloadHandler.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Platform/Http/HttpTimeouts.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Platform
{
/// One request's transfer. The worker writes the outcome fields and then publishes Done
/// (release); readers load Done (acquire) before they read them.
struct HttpTransfer
{
    std::string Url;
    /// Worker-owned from the send until the outcome is published; dropped then, so that the
    /// request's own reference is the body's last one.
    std::shared_ptr<DownloadHandler> Handler;
    /// Most body bytes accepted; 0 for no limit.
    std::uint64_t BodySizeLimit = 0;
    /// Extra request headers, "Name: value" each.
    std::vector<std::string> RequestHeaders;
    HttpTimeouts Timeouts;
    /// The cap this transfer counts against; null for none.
    std::shared_ptr<HttpTransferLimit> Limit;

    std::atomic<bool> Done{false};
    std::atomic<bool> Cancelled{false};
    std::atomic<std::uint64_t> Received{0};
    std::atomic<std::uint64_t> Expected{0};

    // Outcome, valid once Done.
    HttpResult Result = HttpResult::InProgress;
    std::string Error;
    long ResponseCode = 0;
    std::map<std::string, std::string> Headers; // names in lower case

    // Worker-only while the transfer runs.
    std::string StatusLine;
    std::string HandlerError;
    bool HandlerFailed = false;
    /// The writer queue of a handler that does disk work (null for the others).
    std::shared_ptr<BodyWriterPool::Strand> Strand;
    /// The handler's Finish is queued on the strand: the outcome follows from there.
    bool Finishing = false;

    // Set on the strand: a BeginBody or Write that failed, and why (read on the strand, or
    // after StrandFailed is loaded with acquire).
    std::atomic<bool> StrandFailed{false};
    std::string StrandError;

    /// Ends the transfer without the worker (it never started).
    void FinishAt(HttpResult result, std::string error);
};

class HttpTransferWorker
{
public:
    static HttpTransferWorker& Instance();
    ~HttpTransferWorker();

    void Add(std::shared_ptr<HttpTransfer> transfer);
    /// Stops a transfer that has not ended; its handler is told it failed.
    void Cancel(std::shared_ptr<HttpTransfer> transfer);
    /// Continues a transfer paused because its writer queue was full.
    void Resume(std::shared_ptr<HttpTransfer> transfer);
    std::size_t ActiveCount() const noexcept { return m_ActiveCount.load(std::memory_order_acquire); }

private:
    HttpTransferWorker();
    void Run();
    void Wake();

    void* m_Multi = nullptr; // CURLM*, used by the worker thread only (and curl_multi_wakeup)
    std::unique_ptr<BodyWriterPool> m_Writers; // outlives the thread: it finishes what it posted
    std::mutex m_Mutex;                        // guards m_Adds, m_Cancels, m_Resumes, m_Stop
    std::vector<std::shared_ptr<HttpTransfer>> m_Adds;
    std::vector<std::shared_ptr<HttpTransfer>> m_Cancels;
    std::vector<std::shared_ptr<HttpTransfer>> m_Resumes;
    bool m_Stop = false;
    std::atomic<std::size_t> m_ActiveCount{0};
    std::thread m_Thread;
};
} // namespace Platform
