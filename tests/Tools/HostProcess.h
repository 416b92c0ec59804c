// appbridge-host as a child process whose output is read while it runs, across the relaunches
// that re-execute it in the same process.
#pragma once

#include "Support/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace TestSupport
{
/// A relaunch execs the host's own program again. Under an emulator that works only when the
/// kernel hands arm64 programs to it (binfmt_misc), which a container may not offer.
inline bool HostCanRelaunchItself(const std::string& host)
{
    if (TestSupport::LaunchCommand(host).size() == 1)
        return true;
    std::ifstream handler("/proc/sys/fs/binfmt_misc/qemu-aarch64");
    std::string state;
    return std::getline(handler, state) && state == "enabled";
}

// The child's standard output and error in one pipe (or, when asked, one terminal: a
// pseudo-terminal whose other end the test reads), read line by line with a deadline.
// The child is killed (by its pid) if the test leaves before it ended.
class HostProcess
{
public:
    enum class Channel
    {
        Pipe,
        Terminal,
    };

    explicit HostProcess(std::vector<std::string> arguments, Channel channel = Channel::Pipe)
        : m_Arguments(std::move(arguments))
    {
        int ends[2]; // read, write
        if (channel == Channel::Pipe ? ::pipe(ends) != 0
                                     : ::openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("cannot open the child's output");
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::dup2(ends[1], STDOUT_FILENO);
            ::dup2(ends[1], STDERR_FILENO);
            ::close(ends[0]);
            ::close(ends[1]);
            ::unsetenv("APPBRIDGE_RELAUNCH_COUNT");
            std::vector<std::string> command = TestSupport::LaunchCommand(m_Arguments.front());
            command.insert(command.end(), m_Arguments.begin() + 1, m_Arguments.end());
            std::vector<char*> argv;
            for (auto& argument : command)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        m_Output = ends[0];
    }
    ~HostProcess()
    {
        if (m_Pid > 0 && !m_Exited)
        {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        ::close(m_Output);
    }

    pid_t Pid() const { return m_Pid; }

    /// Reads output until `count` lines contain `text` or the deadline passes; returns all
    /// output read so far.
    std::string ReadUntil(const std::string& text, int count, int seconds = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (Occurrences(text) < count && std::chrono::steady_clock::now() < deadline && ReadSome(100))
        {
        }
        return m_Text;
    }

    /// Waits for the child to end and reads all it wrote; its exit status, or -1 on a signal
    /// or time-out.
    int Wait(int seconds = 60)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            bool open = ReadSome(10);
            int status = 0;
            if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid)
            {
                m_Exited = true;
                while (open && ReadSome(100))
                {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -1;
    }

    const std::string& Output() const { return m_Text; }

    int Occurrences(const std::string& text) const
    {
        int count = 0;
        for (auto at = m_Text.find(text); at != std::string::npos; at = m_Text.find(text, at + text.size()))
            ++count;
        return count;
    }

    /// The running child's command line (without the emulator that runs it in a cross build)
    /// and one environment variable, from /proc.
    std::vector<std::string> CommandLine() const
    {
        std::vector<std::string> line = Split(ReadProc("cmdline"));
        const std::size_t launcher = TestSupport::LaunchCommand(m_Arguments.front()).size() - 1;
        line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(std::min(launcher, line.size())));
        return line;
    }
    std::string Environment(const std::string& name) const
    {
        for (const auto& entry : Split(ReadProc("environ")))
            if (entry.rfind(name + "=", 0) == 0)
                return entry.substr(name.size() + 1);
        return {};
    }

private:
    /// Reads what the child wrote within `milliseconds`; false once its output is closed.
    bool ReadSome(int milliseconds)
    {
        pollfd descriptor{m_Output, POLLIN, 0};
        if (::poll(&descriptor, 1, milliseconds) <= 0)
            return true;
        char buffer[4096];
        ssize_t got = ::read(m_Output, buffer, sizeof(buffer));
        if (got <= 0)
            return false;
        m_Text.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    std::string ReadProc(const char* file) const
    {
        std::ifstream in("/proc/" + std::to_string(m_Pid) + "/" + file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static std::vector<std::string> Split(const std::string& zeroSeparated)
    {
        std::vector<std::string> parts;
        std::string part;
        for (char c : zeroSeparated)
        {
            if (c == '\0')
            {
                parts.push_back(part);
                part.clear();
            }
            else
                part += c;
        }
        return parts;
    }

    std::vector<std::string> m_Arguments;
    pid_t m_Pid = -1;
    int m_Output = -1;
    bool m_Exited = false;
    std::string m_Text;
};
} // namespace TestSupport
