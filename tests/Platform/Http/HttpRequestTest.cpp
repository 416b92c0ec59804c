#include "Platform/Http/HttpRequest.h"
#include "Platform/Errors.h"
#include "Platform/Http/LocalHttpServer.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Platform;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace
{
std::string Pattern(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> FileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

template <class Condition> bool WaitFor(Condition condition, int seconds = 20)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

const std::string kBig = Pattern(3 * 1024 * 1024 + 17);

// The routes every HTTP test uses; `held` counts answers of /hold that ended because the
// client went away.
struct Routes
{
    std::atomic<int> HoldsAbandoned{0};
    std::atomic<bool> Stop{false};

    void operator()(httplib::Server& server)
    {
        server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello world", "text/plain");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kBig, "application/octet-stream");
        });
        server.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        server.Get("/redirect-to-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        // Announces 1 MiB, sends a quarter of it, then drops the connection.
        server.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1024 * 1024, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset > 0)
                                             return false;
                                         std::string quarter(256 * 1024, 'p');
                                         sink.write(quarter.data(), quarter.size());
                                         return true;
                                     });
        });
        // Keeps sending small pieces until the client goes away.
        server.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this](std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return !Stop && sink.write("held", 4);
                },
                [this](bool success) {
                    if (!success)
                        ++HoldsAbandoned;
                });
        });
        server.Get(R"(/echo/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("echo " + std::string(req.matches[1]), "text/plain");
        });
    }
};

class HttpRequestTest : public ::testing::Test
{
protected:
    ~HttpRequestTest() override { routes.Stop = true; }

    std::shared_ptr<HttpRequest> Fetch(const std::string& url, std::optional<fs::path> file = std::nullopt)
    {
        auto request = HttpRequest::Get(url);
        if (file)
            request->SetDownloadHandler(std::make_shared<FileDownloadHandler>(file->string()));
        auto operation = request->SendWebRequest();
        EXPECT_TRUE(WaitFor([&] { return operation->IsDone(); })) << url;
        EXPECT_TRUE(request->IsDone());
        return request;
    }

    Routes routes;
    TestSupport::LocalHttpServer server{std::ref(routes)};
    TestSupport::TempDir dir;
};

using HttpRequestConcurrentTest = HttpRequestTest;
} // namespace

TEST_F(HttpRequestTest, BodyToMemoryWithStatusAndHeaders)
{
    auto request = Fetch(server.Url("/hello"));
    EXPECT_EQ(request->Result(), HttpResult::Success);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Text(), "hello world");
    EXPECT_EQ(request->DownloadedBytes(), 11u);
    EXPECT_EQ(request->GetResponseHeader("Content-Type"), "text/plain");

    auto redirected = Fetch(server.Url("/redirect"));
    EXPECT_EQ(redirected->Result(), HttpResult::Success);
    EXPECT_EQ(redirected->Text(), "hello world");

    request->Release();
    EXPECT_TRUE(request->Data().empty());
    EXPECT_EQ(request->Result(), HttpResult::Success); // the outcome stays readable
}

TEST_F(HttpRequestTest, BodyToFileReplacesTheDestinationAndLeavesNothingElse)
{
    fs::path target = dir.Path() / "nested" / "deeper" / "big.bin";
    auto first = Fetch(server.Url("/big"), target);
    EXPECT_EQ(first->Result(), HttpResult::Success) << first->Error();
    EXPECT_EQ(ReadFile(target), kBig);
    EXPECT_TRUE(first->Data().empty());

    WriteFile(target, "an older version");
    auto second = Fetch(server.Url("/big"), target);
    EXPECT_EQ(second->Result(), HttpResult::Success);
    EXPECT_EQ(ReadFile(target), kBig);
    EXPECT_EQ(second->DownloadedBytes(), kBig.size());
    EXPECT_THAT(FileNames(target.parent_path()), testing::ElementsAre("big.bin"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_read, fs::perms::owner_read);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::others_read,
              fs::status(dir.Path()).permissions() & fs::perms::others_read); // not the temporary file's 0600
}

TEST_F(HttpRequestTest, FailuresAreClassifiedAndKeepAGoodDestination)
{
    struct Case
    {
        std::string Url;
        HttpResult Result;
        std::string ErrorPart;
    };
    const Case cases[] = {
        {server.Url("/missing"), HttpResult::ProtocolError, "HTTP/1.1 404 Not Found"},
        {TestSupport::LocalHttpServer::RefusingUrl(), HttpResult::ConnectionError, "onnect"},
        {server.Url("/drop"), HttpResult::ConnectionError, ""},
        {server.Url("/redirect-to-file"), HttpResult::ConnectionError, ""},
    };
    for (const auto& c : cases)
    {
        TestSupport::TempDir place;
        fs::path target = place.Path() / "kept.bin";
        WriteFile(target, "good");
        auto request = Fetch(c.Url, target);
        EXPECT_EQ(request->Result(), c.Result) << c.Url << ": " << ToString(request->Result());
        EXPECT_THAT(request->Error(), HasSubstr(c.ErrorPart)) << c.Url;
        EXPECT_FALSE(request->Error().empty()) << c.Url;
        EXPECT_EQ(ReadFile(target), "good") << c.Url;
        EXPECT_THAT(FileNames(place.Path()), testing::ElementsAre("kept.bin")) << c.Url;

        auto toMemory = Fetch(c.Url);
        EXPECT_EQ(toMemory->Result(), c.Result) << c.Url;
    }
}

TEST_F(HttpRequestTest, AFileThatCannotBeCreatedIsADataProcessingError)
{
    WriteFile(dir.Path() / "plain-file", "x");
    auto request = Fetch(server.Url("/hello"), dir.Path() / "plain-file" / "inside.bin");
    EXPECT_EQ(request->Result(), HttpResult::DataProcessingError);
    EXPECT_THAT(request->Error(), HasSubstr("plain-file"));
}

TEST_F(HttpRequestTest, ReleaseWhileRunningStopsTheTransferAndRemovesThePartialFile)
{
    fs::path target = dir.Path() / "held.bin";
    WriteFile(target, "good");
    auto request = HttpRequest::Get(server.Url("/hold"));
    request->SetDownloadHandler(std::make_shared<FileDownloadHandler>(target.string()));
    auto operation = request->SendWebRequest();
    ASSERT_TRUE(WaitFor([&] { return request->DownloadedBytes() >= 40; }));
    EXPECT_FALSE(operation->IsDone());
    EXPECT_EQ(FileNames(dir.Path()).size(), 2u); // the destination and the partial download

    request->Release();
    EXPECT_TRUE(WaitFor([] { return HttpRequest::ActiveTransferCount() == 0; }));
    EXPECT_TRUE(WaitFor([&] { return routes.HoldsAbandoned == 1; }));
    EXPECT_EQ(ReadFile(target), "good");
    EXPECT_THAT(FileNames(dir.Path()), testing::ElementsAre("held.bin"));
    EXPECT_THROW(request->SendWebRequest(), InvalidOperationError);
}

TEST_F(HttpRequestTest, ARequestIsSentOnceAndItsHandlerFixedOnceSent)
{
    auto request = HttpRequest::Get(server.Url("/hello"));
    request->SendWebRequest();
    EXPECT_THROW(request->SendWebRequest(), InvalidOperationError);
    EXPECT_THROW(request->SetDownloadHandler(std::make_shared<MemoryDownloadHandler>()), InvalidOperationError);
    EXPECT_THROW(HttpRequest::Get("x")->SetDownloadHandler(nullptr), NullArgumentError);
}

TEST_F(HttpRequestConcurrentTest, TransfersEachGetTheirOwnBodyAndMayBePolledFromAnyThread)
{
    std::vector<std::shared_ptr<HttpRequest>> requests;
    std::vector<std::shared_ptr<HttpSendOperation>> operations;
    for (int i = 0; i < 40; ++i)
    {
        requests.push_back(HttpRequest::Get(server.Url("/echo/" + std::to_string(i))));
        operations.push_back(requests.back()->SendWebRequest());
    }
    std::thread poller([&] {
        for (auto& operation : operations)
            WaitFor([&] { return operation->IsDone(); });
    });
    poller.join();
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(requests[i]->IsDone());
        EXPECT_EQ(requests[i]->Text(), "echo " + std::to_string(i));
    }
}
