// One thread that runs posted work items one after another, in the order they were posted:
// the Android-device stand-in's UI thread and the thread its permission answers come from.
// A fault in an item is logged at error level under the worker's name and the next item runs.
// Thread-safe: any thread may post or wait. Destroying the worker runs what is still queued,
// then joins the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Platform
{
class SerialWorker
{
public:
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void Post(std::function<void()> work);
    /// Blocks until everything posted so far has run.
    void WaitUntilIdle();

private:
    void Run();

    const std::string m_Name;
    std::mutex m_Mutex; // guards the queue and the two flags
    std::condition_variable m_Wake;
    std::deque<std::function<void()>> m_Queue;
    bool m_Busy = false;
    bool m_Stop = false;
    std::thread m_Thread;
};
} // namespace Platform
