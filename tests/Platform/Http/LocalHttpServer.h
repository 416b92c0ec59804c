// A real HTTP server on 127.0.0.1 for the HTTP client's tests (cpp-httplib on its own
// threads): routes are set up before it starts listening on a free port.
#pragma once

// The packaged library is built with these; its classes' layout depends on them.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <functional>
#include <httplib.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
// The packaged server library is not built for ThreadSanitizer, so what happens between its
// own threads is not seen in full; keep its reports out of the tests of our client.
extern "C" __attribute__((weak, visibility("default"))) const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
#endif

namespace TestSupport
{
class LocalHttpServer
{
public:
    explicit LocalHttpServer(const std::function<void(httplib::Server&)>& routes)
        : LocalHttpServer(routes, std::make_unique<httplib::Server>(), "http")
    {
    }

    /// An HTTPS server with the given certificate and key files (PEM).
    LocalHttpServer(const std::function<void(httplib::Server&)>& routes, const std::string& certificate,
                    const std::string& key)
        : LocalHttpServer(routes, std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str()),
                          "https")
    {
    }

    ~LocalHttpServer()
    {
        m_Server->stop();
        m_Thread.join();
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    std::string Url(const std::string& path) const
    {
        return m_Scheme + "://127.0.0.1:" + std::to_string(m_Port) + path;
    }

    /// A URL on 127.0.0.1 where nothing listens (a port that was free a moment ago).
    static std::string RefusingUrl()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    }

    /// Connections the server's accept queue holds (the kernel caps it at somaxconn).
    static constexpr int kListenBacklog = 1024;
    /// Answers served at once (a route set-up may choose more with new_task_queue).
    static constexpr std::size_t kHandlerThreads = 64;

private:
    LocalHttpServer(const std::function<void(httplib::Server&)>& routes,
                    std::unique_ptr<httplib::Server> server, std::string scheme)
        : m_Server(std::move(server)), m_Scheme(std::move(scheme))
    {
        // A client that goes away mid-answer must not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        // One request per connection: stopping then never waits for idle kept-alive clients.
        m_Server->set_keep_alive_max_count(1);
        // The library listens with a backlog of 5, too few for the tests and benchmarks that
        // open dozens of connections at once (the rest would wait for TCP retransmission):
        // keep the listening socket and widen its backlog once it listens (a route set-up
        // must leave the socket options alone).
        m_Server->set_socket_options(
            [this](int socket)
            {
                int yes = 1;
                ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
                m_ListenSocket = socket;
            });
        // As many answers at once as the tests keep open (the library's default is one thread
        // fewer than the cores, at least 8).
        m_Server->new_task_queue = [] { return new httplib::ThreadPool(kHandlerThreads); };
        routes(*m_Server);
        m_Port = m_Server->bind_to_any_port("127.0.0.1");
        if (m_Port <= 0)
            throw std::runtime_error("cannot bind a port on 127.0.0.1");
        if (m_ListenSocket < 0 || ::listen(m_ListenSocket, kListenBacklog) != 0)
            throw std::runtime_error("cannot widen the listen backlog of the test server");
        m_Thread = std::thread([this] { m_Server->listen_after_bind(); });
        for (int i = 0; i < 2000 && !m_Server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::unique_ptr<httplib::Server> m_Server;
    std::string m_Scheme;
    int m_Port = 0;
    int m_ListenSocket = -1;
    std::thread m_Thread;
};
} // namespace TestSupport
