// The routes of the HTTP tests: plain bodies, a redirect, a body that breaks off, a body
// that never ends (to see a client go away), one that comes in slow pieces, one that trickles
// a byte a second, and an endless one as fast as the client takes it.
#pragma once

#include "Platform/Http/LocalHttpServer.h"

#include <atomic>
#include <string>

namespace TestSupport
{
inline std::string Pattern(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

inline const std::string kBigBody = Pattern(3 * 1024 * 1024 + 17);

/// The byte at `offset` of the /endless body (a period of 251 that pieces joined in the wrong
/// order or at the wrong place would not keep).
inline char EndlessByte(std::size_t offset)
{
    return static_cast<char>(offset % 251);
}

struct TestRoutes
{
    /// Answers of /hold begun, and those that ended because the client went away.
    std::atomic<int> HoldsStarted{0};
    std::atomic<int> HoldsAbandoned{0};
    std::atomic<bool> Stop{false};
    /// Answers of /echo/<n> given so far.
    std::atomic<int> EchoHits{0};
    /// /slow sends this many pieces of kSlowPieceBytes, kSlowPauseMs apart.
    static constexpr int kSlowPieces = 6;
    static constexpr std::size_t kSlowPieceBytes = 4000;
    static constexpr int kSlowPauseMs = 40;

    void operator()(httplib::Server& server)
    {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res)
                   { res.set_content("hello world", "text/plain"); });
        server.Get("/big", [](const httplib::Request&, httplib::Response& res)
                   { res.set_content(kBigBody, "application/octet-stream"); });
        server.Get("/redirect",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        server.Get("/redirect-to-file", [](const httplib::Request&, httplib::Response& res)
                   { res.set_redirect("file:///etc/hostname"); });
        // Announces 1 MiB, sends a quarter of it, then drops the connection.
        server.Get("/drop",
                   [](const httplib::Request&, httplib::Response& res)
                   {
                       res.set_content_provider(1024 * 1024, "application/octet-stream",
                                                [](std::size_t offset, std::size_t, httplib::DataSink& sink)
                                                {
                                                    if (offset > 0)
                                                        return false;
                                                    std::string quarter(256 * 1024, 'p');
                                                    sink.write(quarter.data(), quarter.size());
                                                    return true;
                                                });
                   });
        // Keeps sending small pieces until the client goes away.
        server.Get("/hold",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       ++HoldsStarted;
                       res.set_chunked_content_provider(
                           "application/octet-stream",
                           [this](std::size_t, httplib::DataSink& sink)
                           {
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return !Stop && sink.write("held", 4);
                           },
                           [this](bool success)
                           {
                               if (!success)
                                   ++HoldsAbandoned;
                           });
                   });
        server.Get("/slow",
                   [](const httplib::Request&, httplib::Response& res)
                   {
                       res.set_content_provider(kSlowPieces * kSlowPieceBytes, "application/octet-stream",
                                                [](std::size_t offset, std::size_t, httplib::DataSink& sink)
                                                {
                                                    if (offset > 0)
                                                        std::this_thread::sleep_for(
                                                            std::chrono::milliseconds(kSlowPauseMs));
                                                    std::string piece(kSlowPieceBytes, 's');
                                                    return sink.write(piece.data(), piece.size());
                                                });
                   });
        // One byte a second, for ever (until the client goes away or the test ends).
        server.Get("/trickle",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       res.set_chunked_content_provider(
                           "application/octet-stream",
                           [this](std::size_t offset, httplib::DataSink& sink)
                           {
                               for (int i = 0; i < 100 && offset > 0 && !Stop; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               return !Stop && sink.write("t", 1);
                           });
                   });
        // No announced length and no end: 64 KiB pieces as fast as they are taken.
        server.Get("/endless",
                   [this](const httplib::Request&, httplib::Response& res)
                   {
                       res.set_chunked_content_provider("application/octet-stream",
                                                        [this](std::size_t offset, httplib::DataSink& sink)
                                                        {
                                                            std::string piece(64 * 1024, '\0');
                                                            for (std::size_t i = 0; i < piece.size(); ++i)
                                                                piece[i] = EndlessByte(offset + i);
                                                            return !Stop &&
                                                                   sink.write(piece.data(), piece.size());
                                                        });
                   });
        // Answers with the request's X-Probe header, 203, and a header of its own.
        server.Get("/probe",
                   [](const httplib::Request& req, httplib::Response& res)
                   {
                       res.status = 203;
                       res.set_header("X-Answer", "yes");
                       res.set_content("probe " + req.get_header_value("X-Probe"), "text/plain");
                   });
        server.Get(R"(/echo/(\d+))",
                   [this](const httplib::Request& req, httplib::Response& res)
                   {
                       ++EchoHits;
                       res.set_header("X-Echo", std::string(req.matches[1]));
                       res.set_content("echo " + std::string(req.matches[1]), "text/plain");
                   });
    }
};
} // namespace TestSupport
