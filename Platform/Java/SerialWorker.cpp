/*
 * Runs posted items on one thread, which sleeps on a condition variable until there is work or a
 * stop request. The same variable wakes threads waiting for idle, so every change of queue or
 * flags is made under the mutex and then announced to all.
 */
#include "appbridge/Platform/Java/SerialWorker.h"

#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Log/EngineLog.h"

namespace Platform
{
SerialWorker::SerialWorker(std::string name) : m_Name(std::move(name))
{
    m_Thread = std::thread([this] { Run(); });
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    m_Thread.join();
}

void SerialWorker::Post(std::function<void()> work)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Queue.push_back(std::move(work));
    }
    m_Wake.notify_all();
}

void SerialWorker::WaitUntilIdle()
{
    std::unique_lock lock(m_Mutex);
    // An item being run has already left the queue, so m_Busy must be checked too. Called from
    // inside an item, this would never return.
    m_Wake.wait(lock, [this] { return m_Queue.empty() && !m_Busy; });
}

void SerialWorker::Run()
{
    std::unique_lock lock(m_Mutex);
    while (true)
    {
        m_Wake.wait(lock, [this] { return m_Stop || !m_Queue.empty(); });
        // Stop ends the loop only once the queue is empty, so items still queued at destruction
        // run first.
        if (m_Queue.empty())
            return;
        auto work = std::move(m_Queue.front());
        m_Queue.pop_front();
        m_Busy = true;
        // Unlocked while the item runs, so the item itself may call Post.
        lock.unlock();
        // A fault in an item never reaches whoever posted it.
        try
        {
            work();
        }
        catch (const std::exception& error)
        {
            EngineLog::Error(m_Name + ": " + FullText(error));
        }
        work = nullptr; // what the item holds goes before the worker counts as idle
        lock.lock();
        m_Busy = false;
        m_Wake.notify_all();
    }
}
} // namespace Platform
