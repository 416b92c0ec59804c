// A TCP port on 127.0.0.1 that never answers: the kernel completes a client's connection
// (it waits in the listen queue) but nothing ever reads the request or writes a byte. With
// a full listen queue it does not even let a client connect: its connection attempts are
// dropped, as on a network that swallows them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport
{
class SilentServer
{
public:
    enum class Mode
    {
        /// A client connects, and waits for an answer that never comes.
        AcceptsAndNeverAnswers,
        /// A client's connection attempts go unanswered.
        NeverConnects,
    };

    explicit SilentServer(Mode mode = Mode::AcceptsAndNeverAnswers)
    {
        m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // A backlog of 0 holds one connection: the one made here fills it, so that the kernel
        // drops the SYN of any later one.
        const int backlog = mode == Mode::NeverConnects ? 0 : 64;
        if (m_Listener < 0 ||
            ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_Listener, backlog) != 0 ||
            ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_Port = ntohs(address.sin_port);
        if (mode == Mode::NeverConnects)
        {
            m_Filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (m_Filler < 0 ||
                ::connect(m_Filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
                throw std::runtime_error("cannot fill the listen queue");
        }
    }
    ~SilentServer()
    {
        if (m_Filler >= 0)
            ::close(m_Filler);
        ::close(m_Listener);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string Url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(m_Port) + path;
    }

private:
    int m_Listener = -1;
    int m_Filler = -1;
    int m_Port = 0;
};
} // namespace TestSupport
