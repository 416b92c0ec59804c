#include "Platform/Threading/ThreadPool.h"

#include "Platform/Errors.h"

#include <algorithm>

namespace Platform
{
void PoolTask::Wait() const
{
    std::unique_lock lock(m_WaitMutex);
    m_WaitDone.wait(lock, [this] { return IsCompleted(); });
}

void PoolTask::Finish(PoolTaskStatus status, std::string faultText)
{
    {
        std::lock_guard lock(m_WaitMutex);
        m_FaultText = std::move(faultText);
        m_Status.store(status, std::memory_order_release);
    }
    m_WaitDone.notify_all();
}

ThreadPool::ThreadPool(unsigned workerCount)
{
    workerCount = std::max(1u, workerCount);
    m_Workers.reserve(workerCount);
    for (unsigned i = 0; i < workerCount; ++i)
        m_Workers.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopping = true;
    }
    m_HasWork.notify_all();
    for (auto& worker : m_Workers)
        worker.join();
}

ThreadPool& ThreadPool::Shared()
{
    static ThreadPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

std::shared_ptr<PoolTask> ThreadPool::Run(std::function<void()> work)
{
    auto task = std::make_shared<PoolTask>();
    {
        std::lock_guard lock(m_Mutex);
        m_Queue.push_back(Item{std::move(work), task});
    }
    m_HasWork.notify_one();
    return task;
}

void ThreadPool::WorkerLoop()
{
    for (;;)
    {
        Item item;
        {
            std::unique_lock lock(m_Mutex);
            m_HasWork.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
            if (m_Queue.empty())
                return;
            item = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        try
        {
            if (!item.Work)
                throw NullReferenceError("The work item of a pool task is null.");
            item.Work();
            item.Task->Finish(PoolTaskStatus::RanToCompletion, {});
        }
        catch (...)
        {
            item.Task->Finish(PoolTaskStatus::Faulted, FullText(std::current_exception()));
        }
    }
}
} // namespace Platform
