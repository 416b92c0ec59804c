#include "appbridge/Platform/Http/BodyWriterPool.h"

#include <utility>

namespace Platform
{
namespace
{
// Tasks one strand runs before its thread turns to the next strand, so that a fast transfer
// does not keep the others' bodies waiting.
constexpr int kTasksPerTurn = 16;
} // namespace

void BodyWriterPool::Strand::Post(std::function<void()> task, std::size_t bytes)
{
    bool schedule = false;
    {
        std::lock_guard lock(m_Mutex);
        m_Tasks.emplace_back(std::move(task), bytes);
        m_Queued += bytes;
        schedule = !m_Scheduled;
        m_Scheduled = true;
    }
    if (schedule)
    {
        // The pool holds the strand while it has work, also after its transfer let go of it.
        m_Pool.Schedule(m_Self.lock());
    }
}

bool BodyWriterPool::Strand::FullAt(std::size_t limit, std::function<void()> drained)
{
    std::lock_guard lock(m_Mutex);
    if (m_Queued < limit)
        return false;
    m_DrainLimit = limit;
    m_Drained = std::move(drained);
    return true;
}

std::size_t BodyWriterPool::Strand::QueuedBytes() const
{
    std::lock_guard lock(m_Mutex);
    return m_Queued;
}

void BodyWriterPool::Strand::RunSome()
{
    for (int ran = 0;; ++ran)
    {
        std::pair<std::function<void()>, std::size_t> next;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Tasks.empty())
            {
                m_Scheduled = false;
                return;
            }
            if (ran == kTasksPerTurn)
                break; // still scheduled: goes to the back of the ready queue
            next = std::move(m_Tasks.front());
            m_Tasks.pop_front();
        }
        try
        {
            next.first();
        }
        catch (...)
        {
            // Tasks report their own failures; one that throws still must not end the process.
        }
        std::function<void()> drained;
        {
            std::lock_guard lock(m_Mutex);
            m_Queued -= next.second;
            if (m_Drained && m_Queued < m_DrainLimit / 2)
                drained = std::exchange(m_Drained, nullptr);
        }
        if (drained)
            drained();
    }
    m_Pool.Schedule(m_Self.lock());
}

BodyWriterPool::BodyWriterPool(unsigned threadCount)
{
    for (unsigned i = 0; i < threadCount; ++i)
        m_Threads.emplace_back([this] { Run(); });
}

BodyWriterPool::~BodyWriterPool()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_Wake.notify_all();
    for (std::thread& thread : m_Threads)
        thread.join();
}

std::shared_ptr<BodyWriterPool::Strand> BodyWriterPool::NewStrand()
{
    std::shared_ptr<Strand> strand(new Strand(*this));
    strand->m_Self = strand;
    return strand;
}

void BodyWriterPool::Schedule(std::shared_ptr<Strand> strand)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Ready.push_back(std::move(strand));
    }
    m_Wake.notify_one();
}

void BodyWriterPool::Run()
{
    while (true)
    {
        std::shared_ptr<Strand> strand;
        {
            std::unique_lock lock(m_Mutex);
            // Posted work is finished before the threads end: a handler's Finish closes its file.
            m_Wake.wait(lock, [this] { return m_Stop || !m_Ready.empty(); });
            if (m_Ready.empty())
                return;
            strand = std::move(m_Ready.front());
            m_Ready.pop_front();
        }
        strand->RunSome();
    }
}
} // namespace Platform
