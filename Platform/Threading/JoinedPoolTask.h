// A job on the shared pool whose work uses its owner's locals (a frame task's): the owner polls
// it once per frame, and should the owner end first (a frame task destroyed midway), the
// destructor waits for the job, so that nothing it refers to is gone while it runs.
// Threads: owned and polled by one thread; the job runs on a pool worker.
#pragma once

#include "appbridge/Platform/Threading/ThreadPool.h"

#include <functional>
#include <memory>
#include <utility>

namespace Platform
{
class JoinedPoolTask
{
public:
    explicit JoinedPoolTask(std::function<void()> work) : m_Task(ThreadPool::Shared().Run(std::move(work))) {}
    ~JoinedPoolTask() { m_Task->Wait(); }
    JoinedPoolTask(const JoinedPoolTask&) = delete;
    JoinedPoolTask& operator=(const JoinedPoolTask&) = delete;

    const PoolTask& operator*() const noexcept { return *m_Task; }
    const PoolTask* operator->() const noexcept { return m_Task.get(); }

private:
    std::shared_ptr<PoolTask> m_Task;
};
} // namespace Platform
