// The update facility against nginx, the static web server many production teams put in front
// of their update folders or behind their CDN: the folder is served as plain files with
// nginx's own ETags and byte ranges, and a download cut off in the middle resumes from the
// bytes on disk. nginx runs as a child of the test (its own configuration, a free port, no
// daemon, stopped at the end); without nginx on the machine the tests are skipped.
#include "UpdateTestSupport.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Update/PartialFileHandler.h"
#include "appbridge/Update/UpdateFolders.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace UpdateTests
{
namespace
{
using testing::HasSubstr;

// Where Debian puts the binary (packages nginx and nginx-light); PATH is looked at too.
std::string FindNginx()
{
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    if (const char* path = std::getenv("PATH"))
    {
        std::stringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':'))
            if (!folder.empty() && ::access((folder + "/nginx").c_str(), X_OK) == 0)
                return folder + "/nginx";
    }
    return {};
}

// A port nobody listens on at the moment (the kernel's choice for a socket bound to port 0).
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// nginx serving `folder` under /u/, one process in the foreground. A request without a Range
// header is sent at `wholeFileRate` bytes a second (0: as fast as it goes), so that a test can
// stop a download in the middle; ranges always go at full speed. Every request is logged with
// its Range and If-Range headers, the status and the body bytes sent.
class Nginx
{
public:
    Nginx(const std::string& binary, const fs::path& folder, const fs::path& work, std::size_t wholeFileRate)
        : m_Work(work)
    {
        fs::create_directories(work / "temp");
        for (int attempt = 0; attempt < 5 && m_Pid <= 0; ++attempt)
        {
            m_Port = FreePort();
            std::ofstream(work / "nginx.conf") << Config(folder, wholeFileRate);
            const std::string prefix = work.string() + "/";
            const std::string config = (work / "nginx.conf").string();
            const std::string errorLog = (work / "error.log").string();
            const char* argv[] = {binary.c_str(), "-p", prefix.c_str(),   "-c",
                                  config.c_str(), "-e", errorLog.c_str(), nullptr};
            pid_t pid = 0;
            if (::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
                break;
            // Ready once it accepts; a port taken meanwhile by someone else ends the child.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (!Accepts(m_Port) && ::waitpid(pid, &status, WNOHANG) == 0 &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (Accepts(m_Port))
                m_Pid = pid;
            else
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
        }
    }
    ~Nginx()
    {
        if (m_Pid <= 0)
            return;
        ::kill(m_Pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(m_Pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill(m_Pid, SIGKILL);
                ::waitpid(m_Pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Running() const { return m_Pid > 0; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_Port) + "/u/"; }
    std::string ErrorLog() const { return TestSupport::ReadText(m_Work / "error.log"); }

    struct Request
    {
        std::string Path, Status, Range, IfRange, BodyBytes, ETag;
    };
    /// The requests served so far, in order.
    std::vector<Request> Requests() const
    {
        std::vector<Request> requests;
        std::ifstream log(m_Work / "access.log");
        std::string line;
        while (std::getline(log, line))
        {
            std::vector<std::string> fields;
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, '\t'))
                fields.push_back(field == "-" ? std::string() : field);
            if (fields.size() == 6)
                requests.push_back({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
        }
        return requests;
    }

private:
    std::string Config(const fs::path& folder, std::size_t wholeFileRate) const
    {
        const std::string work = m_Work.string();
        std::ostringstream text;
        text << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << work << "/nginx.pid;\nerror_log " << work << "/error.log warn;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format probe escape=none "
                "'$uri\\t$status\\t$http_range\\t$http_if_range\\t$body_bytes_sent\\t"
                "$sent_http_etag';\n"
             << "  access_log " << work << "/access.log probe;\n"
             << "  client_body_temp_path " << work << "/temp/body;\n"
             << "  proxy_temp_path " << work << "/temp/proxy;\n"
             << "  fastcgi_temp_path " << work << "/temp/fastcgi;\n"
             << "  uwsgi_temp_path " << work << "/temp/uwsgi;\n"
             << "  scgi_temp_path " << work << "/temp/scgi;\n"
             << "  default_type application/octet-stream;\n"
             << "  sendfile on;\n"
             << "  map $http_range $whole_file_rate { '' " << wholeFileRate << "; default 0; }\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << m_Port << ";\n"
             << "    location /u/ { alias " << folder.string() << "/; limit_rate $whole_file_rate; }\n"
             << "  }\n"
             << "}\n";
        return text.str();
    }

    fs::path m_Work;
    int m_Port = 0;
    pid_t m_Pid = -1;
};

constexpr std::uint32_t kSame = 2001, kSmall = 2002, kLarge = 2003, kAdded = 2004;
constexpr std::size_t kLargeBytes = 3 * 1024 * 1024 + 333;

const Version kV1{1,
                  {{kSame, Content(4000, 1)}, {kSmall, Content(700, 2)}, {kLarge, Content(kLargeBytes, 3)}}};
const Version kV2{2,
                  {{kSame, Content(4000, 1)},
                   {kSmall, Content(900, 4)},
                   {kLarge, Content(kLargeBytes, 5)},
                   {kAdded, Content(1, 6)}}};

class UpdateFromNginx : public UpdateFixture
{
protected:
    UpdateFromNginx()
    {
        InForce(kV1);
        for (const auto& [name, bytes] : UpdateFolder(kV1, kV2, keys.PrivateKeyPem))
            TestSupport::WriteText(folder / name, bytes);
    }

    // Starts nginx, or says why the test cannot run.
    std::unique_ptr<Nginx> Start(std::size_t wholeFileRate)
    {
        const std::string binary = FindNginx();
        if (binary.empty())
            return nullptr;
        auto server = std::make_unique<Nginx>(binary, folder, scratch.Path() / "nginx", wholeFileRate);
        EXPECT_TRUE(server->Running()) << "nginx did not start: " << server->ErrorLog();
        return server->Running() ? std::move(server) : nullptr;
    }

    fs::path folder = scratch.Path() / "update-folder";
    UpdateFolders folders{data.string()};
};

#define START_NGINX_OR_SKIP(server, rate)                                                                    \
    auto server = Start(rate);                                                                               \
    if (FindNginx().empty())                                                                                 \
        GTEST_SKIP() << "nginx is not installed (Debian package nginx): the update is not tried against it"; \
    ASSERT_NE(server, nullptr)

TEST_F(UpdateFromNginx, AnUpdateFolderServedAsPlainFilesIsApplied)
{
    START_NGINX_OR_SKIP(nginx, 0);
    const auto result = Update(kV1, nginx->BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error << "\n" << nginx->ErrorLog();
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kLarge)), kV2.Files.at(kLarge));
    EXPECT_FALSE(fs::exists(folders.Work()));
    // The list, its signature and the three changed files, each once and whole; nginx gave each
    // its own strong ETag.
    std::vector<std::string> paths;
    for (const Nginx::Request& request : nginx->Requests())
    {
        paths.push_back(request.Path);
        EXPECT_EQ(request.Status, "200") << request.Path;
        EXPECT_THAT(request.ETag, testing::MatchesRegex("\"[0-9a-f]+-[0-9a-f]+\"")) << request.Path;
    }
    EXPECT_THAT(paths, testing::UnorderedElementsAre("/u/" + kListName, "/u/" + kSignatureName,
                                                     "/u/" + StoredName(kSmall), "/u/" + StoredName(kLarge),
                                                     "/u/" + StoredName(kAdded)));
}

TEST_F(UpdateFromNginx, ADownloadCutOffInTheMiddleResumesWithARangeThatNginxAnswers)
{
    // Whole files at 256 KiB a second: the large one takes about 12 s, long enough to be cut.
    START_NGINX_OR_SKIP(nginx, 256 * 1024);
    const std::string part =
        folders.Download(FileUtils::Md5Bytes(Platform::AsBytes(kV2.Files.at(kLarge)))) + ".part";
    {
        // The first attempt ends with its host (the app going away) once part of the file is on disk.
        auto cutHost = Platform::SceneObject::Create("CutHost")->AddComponent<TestSupport::TaskHost>();
        const LoadUtils::FileListInfo inForce = kV1.List();
        ResourceUpdate::Options options;
        options.BaseUrl = nginx->BaseUrl();
        options.InForce = &inForce;
        options.Reboot = false;
        bool ended = false;
        cutHost->StartTask(
            ResourceUpdate::CoUpdate(options, [&](const ResourceUpdate::Result&) { ended = true; }));
        std::error_code error;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && std::chrono::steady_clock::now() < deadline &&
               !(fs::exists(part, error) && fs::file_size(part, error) >= 300 * 1024))
        {
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(ended) << "the first attempt was to be cut off";
        ASSERT_TRUE(fs::exists(part));
        Platform::Destroy(cutHost->GetSceneObject());
        Frame();
        ASSERT_TRUE(RunFramesUntil([] { return Platform::HttpRequest::ActiveTransferCount() == 0; }));
    }
    const std::uint64_t cutAt = fs::file_size(part);
    ASSERT_LT(cutAt, kLargeBytes);
    // nginx's own ETag was kept for the resume.
    const std::string validator = TestSupport::ReadText(PartialFileHandler::ValidatorPath(part));
    EXPECT_THAT(validator, testing::MatchesRegex("\"[0-9a-f]+-[0-9a-f]+\""));

    const auto result = Update(kV1, nginx->BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error << "\n" << nginx->ErrorLog();
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kLarge)), kV2.Files.at(kLarge));
    // The large file's last request asked for the rest, on condition of the ETag, and nginx sent
    // only the rest.
    std::vector<Nginx::Request> large;
    for (const Nginx::Request& request : nginx->Requests())
        if (request.Path == "/u/" + StoredName(kLarge))
            large.push_back(request);
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(large[0].Range, "");
    EXPECT_EQ(large[1].Status, "206");
    EXPECT_EQ(large[1].Range, "bytes=" + std::to_string(cutAt) + "-");
    EXPECT_EQ(large[1].IfRange, validator);
    EXPECT_EQ(large[1].ETag, validator);
    EXPECT_EQ(large[1].BodyBytes, std::to_string(kLargeBytes - cutAt));
}
} // namespace
} // namespace UpdateTests
