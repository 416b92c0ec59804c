// Reads of the background reader that wait, on the worker that does them, until the test lets
// them go: the tests' way to hold reads in progress, now that the reader takes only regular
// files (a named pipe, whose opening waited for a writer, is refused).
#pragma once

#include "Support/TestSupport.h"
#include "appbridge/Loader/AsyncLoadUtils.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace LoaderTests
{
class ReadGates
{
public:
    ReadGates() : m_State(std::make_shared<State>())
    {
        AsyncLoadUtils::SetBeforeReadForTests([state = m_State](const AsyncLoadUtils::Loader& request)
                                              { state->Wait(request.FullPath); });
    }
    ~ReadGates()
    {
        OpenAll();
        AsyncLoadUtils::SetBeforeReadForTests({});
    }
    ReadGates(const ReadGates&) = delete;
    ReadGates& operator=(const ReadGates&) = delete;

    /// Makes the regular file `path` (empty) whose read waits at its gate until Open.
    std::string Add(const std::filesystem::path& path)
    {
        TestSupport::WriteText(path, "");
        std::lock_guard lock(m_State->Mutex);
        m_State->Gates[path.string()];
        return path.string();
    }

    /// Once a worker waits at the gate of `path`: writes `text` into the file and lets the
    /// read go on, which then gives `text`. False when no worker has reached the gate (yet).
    bool Open(const std::string& path, const std::string& text)
    {
        std::lock_guard lock(m_State->Mutex);
        auto found = m_State->Gates.find(path);
        if (found == m_State->Gates.end() || !found->second.Waiting || found->second.Open)
            return false;
        TestSupport::WriteText(path, text);
        found->second.Open = true;
        m_State->Changed.notify_all();
        return true;
    }

    /// Lets every read go on, also those not at their gate yet.
    void OpenAll()
    {
        std::lock_guard lock(m_State->Mutex);
        for (auto& [path, gate] : m_State->Gates)
            gate.Open = true;
        m_State->Changed.notify_all();
    }

private:
    struct Gate
    {
        bool Waiting = false;
        bool Open = false;
    };
    // Shared with the hook, which a worker may still be running as the test ends.
    struct State
    {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::map<std::string, Gate> Gates;

        void Wait(const std::string& path)
        {
            std::unique_lock lock(Mutex);
            auto found = Gates.find(path);
            if (found == Gates.end())
                return;
            found->second.Waiting = true;
            Changed.wait(lock, [&] { return found->second.Open; });
        }
    };
    std::shared_ptr<State> m_State;
};
} // namespace LoaderTests
