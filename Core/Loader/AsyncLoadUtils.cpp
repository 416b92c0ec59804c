#include "appbridge/Loader/AsyncLoadUtils.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Format.h"
#include "appbridge/Platform/IO/FileDescriptor.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Utils/AndroidUtils.h"
#include "appbridge/Utils/LogUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// One lock guards the queue and the worker count together: the enqueue with the decision to
// start a worker, and the emptiness test with the decision to stop, are each one step under
// it, so a request is never left queued with no worker running.
std::mutex g_QueueLock;
std::deque<std::shared_ptr<AsyncLoadUtils::Loader>> m_LoadWaittingQueue; // guarded by g_QueueLock
std::int32_t m_CurrentLoadTaskCount = 0;                                 // guarded by g_QueueLock
// The queue's length, also readable without the lock (written under it).
std::atomic<std::size_t> g_WaitingCount{0};

// The tests' hook run before each read, and every hook ever set (kept, so that a worker that
// has just loaded an old one never calls freed memory).
std::atomic<const std::function<void(const AsyncLoadUtils::Loader&)>*> g_BeforeReadForTests{nullptr};
std::mutex g_HooksLock;
std::vector<std::unique_ptr<const std::function<void(const AsyncLoadUtils::Loader&)>>> g_Hooks;

// How long a worker that found the queue empty watches for a new request before it ends.
// Loads are mostly asked for in bursts, one every few microseconds; a worker that ended
// between two of them would have to be started again from the main thread, and waking a pool
// thread costs that thread more than a read.
constexpr auto kLingerTime = std::chrono::microseconds(50);

// Takes the queue's lock, trying for a moment before sleeping on it: it is held for a few
// instructions at a time, and a thread put to sleep on it would take far longer to wake.
void LockQueue()
{
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        if (g_QueueLock.try_lock())
            return;
        std::this_thread::yield();
    }
    g_QueueLock.lock();
}

// True as soon as a request is queued, false when none came before `until`.
bool WaitForWork(std::chrono::steady_clock::time_point until)
{
    while (g_WaitingCount.load(std::memory_order_relaxed) == 0)
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace

std::shared_ptr<AsyncLoadUtils::Loader> AsyncLoadUtils::Load(std::string fullPath,
                                                             FileUtils::ResourcePathType pathType)
{
    auto request = std::make_shared<Loader>(std::move(fullPath), pathType);
    bool startWorker = false;
    {
        LockQueue();
        std::lock_guard lock(g_QueueLock, std::adopt_lock);
        m_LoadWaittingQueue.push_back(request);
        g_WaitingCount.store(m_LoadWaittingQueue.size(), std::memory_order_relaxed);
        if (m_CurrentLoadTaskCount < m_MaxLoadTaskCount)
        {
            ++m_CurrentLoadTaskCount;
            startWorker = true;
        }
    }
    // Counted under the lock, started outside it: the new worker takes the lock first thing.
    if (startWorker)
        Platform::ThreadPool::Shared().Run(&AsyncLoadUtils::AsyncLoad);
    return request;
}

void AsyncLoadUtils::SetBeforeReadForTests(std::function<void(const Loader&)> hook)
{
    std::lock_guard lock(g_HooksLock);
    if (!hook)
    {
        g_BeforeReadForTests.store(nullptr, std::memory_order_release);
        return;
    }
    g_Hooks.push_back(std::make_unique<const std::function<void(const Loader&)>>(std::move(hook)));
    g_BeforeReadForTests.store(g_Hooks.back().get(), std::memory_order_release);
}

bool AsyncLoadUtils::IsLoading()
{
    return CurrentLoadTaskCount() > 0;
}

std::int32_t AsyncLoadUtils::CurrentLoadTaskCount()
{
    std::lock_guard lock(g_QueueLock);
    return m_CurrentLoadTaskCount;
}

std::size_t AsyncLoadUtils::WaitingCount()
{
    std::lock_guard lock(g_QueueLock);
    return m_LoadWaittingQueue.size();
}

void AsyncLoadUtils::AsyncLoad()
{
    std::optional<std::chrono::steady_clock::time_point> lingerUntil;
    while (true)
    {
        std::shared_ptr<Loader> request;
        {
            LockQueue();
            std::unique_lock lock(g_QueueLock, std::adopt_lock);
            if (m_LoadWaittingQueue.empty())
            {
                // The decision to stop is taken under the lock, once the queue has stayed
                // empty for the linger time (another worker may take what came meanwhile).
                if (!lingerUntil)
                    lingerUntil = std::chrono::steady_clock::now() + kLingerTime;
                lock.unlock();
                if (WaitForWork(*lingerUntil))
                    continue;
                LockQueue();
                lock = std::unique_lock(g_QueueLock, std::adopt_lock);
                if (m_LoadWaittingQueue.empty())
                {
                    --m_CurrentLoadTaskCount;
                    return;
                }
            }
            request = std::move(m_LoadWaittingQueue.front());
            m_LoadWaittingQueue.pop_front();
            g_WaitingCount.store(m_LoadWaittingQueue.size(), std::memory_order_relaxed);
        }
        lingerUntil.reset();
        if (!request->IsAbandoned.load(std::memory_order_acquire))
        {
            if (const auto* beforeRead = g_BeforeReadForTests.load(std::memory_order_acquire))
                (*beforeRead)(*request);
            Read(*request);
        }
        request->IsCompleted.store(true, std::memory_order_release);
    }
}

void AsyncLoadUtils::Read(Loader& request)
{
    Platform::TraceScope readSpan("loader", "read file");
    try
    {
        if (request.PathType == FileUtils::ResourcePathType::InApp)
            request.Bytes = ReadPackagedFile(request.FullPath);
        else
            request.Bytes = ReadPersistentFile(request.FullPath);
    }
    catch (...)
    {
        request.Bytes.reset();
        LogUtils::Error(Platform::Format("AsyncLoadUtils.AsyncLoad error: {0}",
                                         Platform::FullText(std::current_exception())));
    }
    readSpan.Arg("path", request.FullPath).Arg("bytes", request.Bytes ? request.Bytes->size() : 0);
}

namespace
{
[[noreturn]] void ThrowReadError(const char* what, const std::string& path, int error)
{
    if (error == ENOENT)
        throw Platform::FileNotFoundError("Could not find file '" + path + "'");
    throw Platform::IoError(std::string("Could not ") + what + " file '" + path +
                            "': " + std::strerror(error));
}
} // namespace

Platform::SharedBytes AsyncLoadUtils::ReadPersistentFile(const std::string& path)
{
    // The C library's streams would take a process-wide lock at every open and close, which
    // the five workers would queue on. Without blocking: the name may have been swapped for a
    // named pipe since the location test, whose opening would wait for a writer; what is not a
    // regular file is then refused on this descriptor.
    const Platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file)
        ThrowReadError("open", path, errno);
    return ReadOpenedFile(file, path);
}

Platform::SharedBytes AsyncLoadUtils::ReadOpenedFile(const Platform::FileDescriptor& file,
                                                     const std::string& path)
{
    // One fstat and reads straight into an array of the file's size: no stream buffer and no
    // copy, as most reads are whole files of known length.
    struct stat info
    {
    };
    if (::fstat(file.Get(), &info) != 0)
        ThrowReadError("read", path, errno);
    if (S_ISDIR(info.st_mode))
        throw Platform::IoError("Could not open file '" + path + "': it is a directory");
    // A pipe would block the reader, a device such as /dev/zero would never end: only a regular
    // file is read, as the packaged-asset reader serves only those.
    if (!S_ISREG(info.st_mode))
        throw Platform::IoError("Could not open file '" + path + "': it is not a regular file");
    auto bytes = std::make_shared<Platform::Bytes>(static_cast<std::size_t>(info.st_size));
    const auto readSome = [&](std::uint8_t* into, std::size_t count)
    {
        for (;;)
        {
            const ssize_t read = ::read(file.Get(), into, count);
            if (read >= 0)
                return static_cast<std::size_t>(read);
            if (errno != EINTR)
                ThrowReadError("read", path, errno);
        }
    };
    std::size_t done = 0;
    for (std::size_t read;
         done < bytes->size() && (read = readSome(bytes->data() + done, bytes->size() - done)) != 0;)
        done += read;
    // A file that grew since its length was taken is read to its end all the same (this read
    // also finds the end of a file that did not), and one that shrank gives what it holds.
    if (done == bytes->size())
    {
        std::uint8_t chunk[16384];
        for (std::size_t read; (read = readSome(chunk, sizeof chunk)) != 0;)
            bytes->insert(bytes->end(), chunk, chunk + read);
        done = bytes->size();
    }
    bytes->resize(done);
    return bytes;
}

Platform::SharedBytes AsyncLoadUtils::ReadPackagedFile(const std::string& path)
{
    // The packaged-asset reader answered the existence test too, on every platform.
    const std::uint64_t length = AndroidUtils::AndroidAsset_GetFileLength(path);
    if (length == 0)
        return nullptr;
    if (length > std::numeric_limits<std::size_t>::max() / 2)
        throw Platform::ArgumentOutOfRangeError(
            Platform::Format("Array dimensions exceeded supported range: {0}", length));
    auto bytes = std::make_shared<Platform::Bytes>(static_cast<std::size_t>(length));
    // A read that fails would otherwise hand over an array of zeros as the file's content.
    if (!AndroidUtils::AndroidAsset_Read(path, *bytes, length))
        throw Platform::IoError("AndroidUtils.AndroidAsset_Read failed for " + path);
    return bytes;
}
