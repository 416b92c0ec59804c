// The update facility on a network that stalls or never ends: a server that trickles a byte a
// second, or accepts and never answers, ends the update with an error that says it stalled,
// `done` is called and nothing in force changes; a file whose transfer stalled resumes at the
// next attempt; a file list that never ends is refused at its cap. The HTTP limits are made
// small so that each stall ends within a second or two.
#include "Platform/Http/SilentServer.h"
#include "UpdateTestSupport.h"
#include "appbridge/Platform/Settings/WebRequestSettings.h"

#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using namespace std::chrono_literals;
using testing::HasSubstr;

constexpr std::uint32_t kSame = 2001, kChanged = 2002, kAdded = 2003;

const Version kV1{1, {{kSame, Content(3000, 11)}, {kChanged, Content(40000, 12)}}};
const Version kV2{2,
                  {{kSame, Content(3000, 11)}, {kChanged, Content(60000, 13)}, {kAdded, Content(9000, 14)}}};

enum class Stall
{
    None,
    /// One byte a second, for ever.
    Trickle,
    /// The request is taken and never answered.
    Silent,
    /// Half the asked bytes, then nothing more (the first `times` answers).
    AfterHalf,
    /// Bytes as fast as they are taken, for ever, with no announced length.
    Endless,
};

/// Serves an update folder under /u/ with a strong ETag and byte ranges; chosen files stall.
class StallingUpdateServer
{
public:
    explicit StallingUpdateServer(std::map<std::string, std::string> files)
        : m_Files(std::move(files)), m_Server([this](httplib::Server& server) { Routes(server); })
    {
    }
    ~StallingUpdateServer() { m_Stop = true; }

    std::string BaseUrl() const { return m_Server.Url("/u/"); }

    void SetStall(const std::string& name, Stall stall, int times = 1000)
    {
        std::lock_guard lock(m_Mutex);
        m_Stalls[name] = {stall, times};
    }
    int Requests(const std::string& name) const
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_Ranges.find(name);
        return found == m_Ranges.end() ? 0 : static_cast<int>(found->second.size());
    }
    /// The Range header of each request of `name` ("" where none was sent).
    std::vector<std::string> Ranges(const std::string& name) const
    {
        std::lock_guard lock(m_Mutex);
        auto found = m_Ranges.find(name);
        return found == m_Ranges.end() ? std::vector<std::string>{} : found->second;
    }

private:
    // Waits until the test ends (or half a minute passed, as a bound).
    void Hold() const
    {
        for (int i = 0; i < 3000 && !m_Stop; ++i)
            std::this_thread::sleep_for(10ms);
    }

    void Routes(httplib::Server& server)
    {
        server.Get(
            "/u/(.*)",
            [this](const httplib::Request& request, httplib::Response& response)
            {
                const std::string name = request.matches[1];
                Stall stall = Stall::None;
                std::shared_ptr<const std::string> body;
                {
                    std::lock_guard lock(m_Mutex);
                    m_Ranges[name].push_back(request.get_header_value("Range"));
                    auto found = m_Files.find(name);
                    if (found == m_Files.end())
                    {
                        response.status = 404;
                        return;
                    }
                    body = std::make_shared<const std::string>(found->second);
                    if (auto chosen = m_Stalls.find(name);
                        chosen != m_Stalls.end() && chosen->second.second > 0)
                    {
                        stall = chosen->second.first;
                        --chosen->second.second;
                    }
                }
                if (stall == Stall::Silent)
                {
                    Hold();
                    response.status = 503;
                    return;
                }
                if (stall == Stall::Endless)
                {
                    response.set_chunked_content_provider(
                        "application/octet-stream", [this, body](std::size_t, httplib::DataSink& sink)
                        { return !m_Stop && sink.write(body->data(), body->size()); });
                    return;
                }
                response.set_header("ETag", UpdateServer::ETagOf(*body));
                // The library cuts an asked range out of this provider's answer.
                auto sent = std::make_shared<std::size_t>(0);
                response.set_content_provider(
                    body->size(), "application/octet-stream",
                    [this, body, stall, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink)
                    {
                        if (stall == Stall::None)
                            return sink.write(body->data() + offset, length);
                        if (stall == Stall::Trickle)
                        {
                            for (int i = 0; i < 100 && *sent > 0 && !m_Stop; ++i)
                                std::this_thread::sleep_for(10ms);
                            ++*sent;
                            return !m_Stop && sink.write(body->data() + offset, 1);
                        }
                        // AfterHalf: the first call sends half of what is asked.
                        if (*sent == 0)
                        {
                            *sent = std::max<std::size_t>(1, length / 2);
                            return sink.write(body->data() + offset, *sent);
                        }
                        Hold();
                        return false;
                    });
            });
    }

    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Mutex;
    std::map<std::string, std::string> m_Files;
    std::map<std::string, std::pair<Stall, int>> m_Stalls;
    std::map<std::string, std::vector<std::string>> m_Ranges;
    TestSupport::LocalHttpServer m_Server;
};

class UpdateNetworkFaultsTest : public UpdateFixture
{
protected:
    UpdateNetworkFaultsTest()
    {
        Platform::HttpTimeouts quick;
        quick.Connect = 1s;
        quick.LowSpeedBytesPerSecond = 100;
        quick.LowSpeedWindow = 1s;
        Platform::WebRequestSettings::SetTimeouts(quick);
        InForce(kV1);
    }
    ~UpdateNetworkFaultsTest() override { Platform::WebRequestSettings::ResetToDefaults(); }

    StallingUpdateServer server{UpdateFolder(kV1, kV2, keys.PrivateKeyPem)};
    TestSupport::SilentServer silent;
};

struct StallCase
{
    const char* Name;
    /// The stalled file; empty: the whole server never answers.
    std::string File;
    Stall How;
    /// What the update's error holds.
    std::vector<std::string> Error;
};

void PrintTo(const StallCase& stall, std::ostream* out)
{
    *out << stall.Name;
}

class UpdateStalls : public UpdateNetworkFaultsTest, public testing::WithParamInterface<StallCase>
{
};

TEST_P(UpdateStalls, EndWithAStalledErrorAndChangeNothing)
{
    const StallCase& c = GetParam();
    if (!c.File.empty())
        server.SetStall(c.File, c.How);
    const std::string url = c.File.empty() ? silent.Url("/u/") : server.BaseUrl();
    // Update() runs frames until `done` is called (and fails the test if it never is).
    const auto result = Update(kV1, url);
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    for (const std::string& part : c.Error)
        EXPECT_THAT(result.Error, HasSubstr(part));
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Error),
                testing::Contains(HasSubstr("ResourceUpdate -> the update failed: ")));
    EXPECT_EQ(VersionOnDisk(), 1);
    if (c.File == StoredName(kChanged))
    {
        // Each of the 4 attempts stalled; each later one asked for the rest of what had come.
        const auto ranges = server.Ranges(c.File);
        ASSERT_EQ(ranges.size(), 4u);
        EXPECT_EQ(ranges[0], "");
        for (std::size_t i = 1; i < ranges.size(); ++i)
            if (c.How == Stall::Trickle)
                EXPECT_THAT(ranges[i], testing::MatchesRegex("bytes=[1-9][0-9]*-")) << i;
            else
                EXPECT_EQ(ranges[i], "") << "nothing came, so there is nothing to resume";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UpdateStalls,
    testing::Values(
        StallCase{"ListTrickles",
                  kListName,
                  Stall::Trickle,
                  {"cannot download the file list", "The transfer stalled: fewer than 100 bytes a second"}},
        StallCase{"ServerAcceptsAndNeverAnswers",
                  "",
                  Stall::Silent,
                  {"cannot download the file list", "The transfer stalled: fewer than 100 bytes a second",
                   "(0 body bytes received)"}},
        StallCase{"SignatureNeverAnswers",
                  kSignatureName,
                  Stall::Silent,
                  {"cannot download the file list's signature", "The transfer stalled"}},
        StallCase{
            "FileTrickles",
            StoredName(kChanged),
            Stall::Trickle,
            {"cannot download \"" + StoredName(kChanged) + "\" after 4 attempts: The transfer stalled"}},
        StallCase{"FileNeverAnswers",
                  StoredName(kChanged),
                  Stall::Silent,
                  {"cannot download \"" + StoredName(kChanged) + "\" after 4 attempts: The transfer stalled",
                   "(0 body bytes received)"}}),
    [](const testing::TestParamInfo<StallCase>& info) { return info.param.Name; });

TEST_F(UpdateNetworkFaultsTest, AFileWhoseTransferStalledResumesAtTheNextAttempt)
{
    server.SetStall(StoredName(kChanged), Stall::AfterHalf, 1);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kChanged)), kV2.Files.at(kChanged));
    const std::size_t half = kV2.Files.at(kChanged).size() / 2;
    EXPECT_THAT(server.Ranges(StoredName(kChanged)),
                testing::ElementsAre("", "bytes=" + std::to_string(half) + "-"));
    EXPECT_THAT(Log->Texts(Platform::LogLevel::Warning),
                testing::Contains(HasSubstr("The transfer stalled: fewer than 100 bytes a second")));
}
TEST_F(UpdateNetworkFaultsTest, AFileListThatNeverEndsIsRefusedAtItsCap)
{
    server.SetStall(kListName, Stall::Endless);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_EQ(ResourceUpdate::kMaxListBytes, 64u * 1024 * 1024);
    EXPECT_THAT(result.Error, HasSubstr("cannot download the file list"));
    EXPECT_THAT(result.Error, HasSubstr("larger than the request's limit of 67108864 bytes"));
    EXPECT_EQ(VersionOnDisk(), 1);
}
} // namespace
} // namespace UpdateTests
