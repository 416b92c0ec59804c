#include "Loader/AsyncLoadUtils.h"

#include "Platform/Errors.h"
#include "Platform/Format.h"
#include "Platform/IO/FileStream.h"
#include "Platform/Threading/ThreadPool.h"
#include "Utils/AndroidUtils.h"
#include "Utils/LogUtils.h"

#include <deque>
#include <limits>
#include <mutex>

namespace
{
// One lock guards the queue and the worker count together: the enqueue with the decision to
// start a worker, and the emptiness test with the decision to stop, are each one step under
// it, so a request is never left queued with no worker running.
std::mutex g_QueueLock;
std::deque<std::shared_ptr<AsyncLoadUtils::Loader>> m_LoadWaittingQueue; // guarded by g_QueueLock
std::int32_t m_CurrentLoadTaskCount = 0;                                 // guarded by g_QueueLock
} // namespace

std::shared_ptr<AsyncLoadUtils::Loader> AsyncLoadUtils::Load(std::string fullPath,
                                                             FileUtils::ResourcePathType pathType)
{
    auto request = std::make_shared<Loader>(std::move(fullPath), pathType);
    bool startWorker = false;
    {
        std::lock_guard lock(g_QueueLock);
        m_LoadWaittingQueue.push_back(request);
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
    while (true)
    {
        std::shared_ptr<Loader> request;
        {
            std::lock_guard lock(g_QueueLock);
            if (m_LoadWaittingQueue.empty())
            {
                --m_CurrentLoadTaskCount;
                return;
            }
            request = std::move(m_LoadWaittingQueue.front());
            m_LoadWaittingQueue.pop_front();
        }
        if (!request->IsAbandoned.load(std::memory_order_acquire))
            Read(*request);
        request->IsCompleted.store(true, std::memory_order_release);
    }
}

void AsyncLoadUtils::Read(Loader& request)
{
    try
    {
        if (request.PathType == FileUtils::ResourcePathType::InApp)
            request.Bytes = ReadPackagedFile(request.FullPath);
        else
            request.Bytes =
                std::make_shared<const Platform::Bytes>(FileUtils::FileReadAllBytes(request.FullPath));
    }
    catch (...)
    {
        request.Bytes.reset();
        LogUtils::Error(Platform::Format("AsyncLoadUtils.AsyncLoad error: {0}",
                                         Platform::FullText(std::current_exception())));
    }
}

Platform::SharedBytes AsyncLoadUtils::ReadPersistentFile(const std::string& path)
{
    // Straight into an array of the file's size: one pass over the bytes, as most reads are
    // whole bundles of known length.
    Platform::FileStream file = Platform::FileStream::OpenRead(path);
    auto bytes = std::make_shared<Platform::Bytes>(static_cast<std::size_t>(file.Length()));
    std::size_t done = 0;
    while (done < bytes->size())
    {
        const std::size_t read = file.Read(bytes->data() + done, bytes->size() - done);
        if (read == 0)
            break;
        done += read;
    }
    bytes->resize(done);
    // A file that grew since its length was taken is read to its end all the same.
    std::uint8_t chunk[16384];
    for (std::size_t read; (read = file.Read(chunk, sizeof chunk)) != 0;)
        bytes->insert(bytes->end(), chunk, chunk + read);
    file.Close();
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
