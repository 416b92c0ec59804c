// An update through the host, end to end: the sample store packed as version 1 (the package)
// and as version 2 with --base (a changed texture and text table), version 2's update folder
// served by a real HTTP server on 127.0.0.1, and appbridge-host on version 1 with --update-url,
// which downloads, verifies and switches to version 2, relaunches itself and runs on it; and a
// version 3 whose code faults at start, which the launch guard rolls back; and the trace of such
// an update.
#include "HostProcess.h"
#include "Platform/Http/LocalHttpServer.h"
#include "Platform/Trace/TraceFormatCheck.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Platform/Render/PngEncoder.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;
using TestSupport::HostProcess;

namespace
{
namespace fs = std::filesystem;

const std::string kHost = TestSupport::BuiltProgram("appbridge-host");
const std::string kSampleManifest = std::string(APPBRIDGE_SOURCE_DIR) + "/Samples/manifest.json";
// The sample's source tree as the build assembles it: the content, the game's module, the
// resident interface digests and the string table.
const std::string kSampleSource = std::string(APPBRIDGE_BINARY_DIR) + "/sample/source";
const std::string kListName = StringHash::HashedFileName("filelist.json");
// Edition 3 of the game's module: its entry point fails, as a broken code update would.
const fs::path kFaultingEdition = std::string(APPBRIDGE_BINARY_DIR) + "/hotcode/edition3/libSampleGame.so";

// The sample packed as version 1 and, from it, version 2 with its update folder, its code and
// the update's list signed with a key of the test's own.
class SampleVersions
{
public:
    SampleVersions()
    {
        const auto keys = Platform::CodeSigning::GenerateKeyPair();
        TestSupport::WriteText(SigningKey(), keys.PrivateKeyPem);
        TestSupport::WriteText(TrustedKey(), keys.PublicKeyPem);
        Pack(1, {"--signing-key", SigningKey().string()});
        // Version 2: another picture (64x64 instead of 32x32) and another title.
        fs::copy(Source(1), Source(2), fs::copy_options::recursive);
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                pixels.insert(pixels.end(),
                              {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4), 200, 255});
        TestSupport::WriteBytes(Source(2) / "ui/background.png",
                                Platform::PngEncoder::Encode(64, 64, 4, pixels));
        TestSupport::WriteText(
            Source(2) / "text/strings.csv",
            "key,en,zh\ntitle,AppBridge Sample 2,应用桥示例 2\nstart,Start,开始\nquit,Quit,退出\n");
        Pack(2, {"--base", Store(1).string(), "--signing-key", SigningKey().string()});
    }

    /// Version 3 from version 2: edition 3 of the game's code, whose entry point fails.
    void PackFaultingVersion3()
    {
        fs::copy(Source(2), Source(3), fs::copy_options::recursive);
        fs::copy_file(kFaultingEdition, Source(3) / "code/SampleGame.so",
                      fs::copy_options::overwrite_existing);
        Pack(3, {"--base", Store(2).string(), "--signing-key", SigningKey().string()});
    }

    /// Version 2 packed again from version 1 into `store` (its update in `store`/update), with
    /// `more` options.
    void PackVersion2Into(const fs::path& store, std::vector<std::string> more)
    {
        more.insert(more.begin(), {"--base", Store(1).string(), "--signing-key", SigningKey().string()});
        Pack(2, std::move(more), store);
    }

    fs::path Store(int version) const { return m_Dir.Path() / ("v" + std::to_string(version)); }
    fs::path Update() const { return Store(2) / "update"; }
    fs::path TrustedKey() const { return m_Dir.Path() / "trusted.pem"; }
    const TestSupport::TempDir& Dir() const { return m_Dir; }

private:
    fs::path SigningKey() const { return m_Dir.Path() / "signing.pem"; }
    fs::path Source(int version) const { return m_Dir.Path() / ("src" + std::to_string(version)); }

    void Pack(int version, std::vector<std::string> options, std::optional<fs::path> store = std::nullopt)
    {
        if (version == 1)
            fs::copy(kSampleSource, Source(1), fs::copy_options::recursive);
        nlohmann::json manifest = nlohmann::json::parse(TestSupport::ReadText(kSampleManifest));
        manifest["ResourceVersion"] = version;
        const fs::path manifestPath = m_Dir.Path() / ("manifest" + std::to_string(version) + ".json");
        TestSupport::WriteText(manifestPath, manifest.dump());
        options.insert(options.begin(), "--quiet");
        options.insert(options.end(), {manifestPath.string(), Source(version).string(),
                                       store.value_or(Store(version)).string()});
        const auto packed =
            TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-pack"), options, m_Dir.Path());
        if (packed.Status != 0)
            throw std::runtime_error("appbridge-pack failed: " + packed.Err);
    }

    TestSupport::TempDir m_Dir;
};

// A static server of one folder at /update/, recording the path of each request.
class UpdateServer
{
public:
    explicit UpdateServer(const fs::path& folder)
        : m_Server(
              [this, folder](httplib::Server& server)
              {
                  server.set_mount_point("/update", folder.string());
                  server.set_logger(
                      [this](const httplib::Request& request, const httplib::Response&)
                      {
                          const std::lock_guard lock(m_Mutex);
                          m_Requests.push_back(request.path);
                      });
              })
    {
    }

    std::string Url() const { return m_Server.Url("/update/"); }
    std::vector<std::string> Requests() const
    {
        const std::lock_guard lock(m_Mutex);
        return m_Requests;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Requests; // guarded by m_Mutex
    TestSupport::LocalHttpServer m_Server;
};

// The host on version 1 as the package, until stopped, in real time.
std::vector<std::string> HostOnVersion1(const SampleVersions& versions, const fs::path& data,
                                        std::vector<std::string> more)
{
    std::vector<std::string> arguments{kHost, "--packaged", versions.Store(1).string(), "--data",
                                       data.string(), "--temp", (versions.Dir().Path() / "temp").string(),
                                       "--fps", "120",
                                       // The updates are what is looked at, not the game.
                                       "--app-template="};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The offsets of `texts` in `output`, each searched after the one before (npos once missing).
std::vector<std::size_t> InOrder(const std::string& output, const std::vector<std::string>& texts)
{
    std::vector<std::size_t> offsets;
    std::size_t from = 0;
    for (const std::string& text : texts)
    {
        const std::size_t at = from == std::string::npos ? from : output.find(text, from);
        offsets.push_back(at);
        from = at == std::string::npos ? at : at + text.size();
    }
    return offsets;
}

std::string FileListLine(const char* copy, int version)
{
    return std::string("file list in force: ") + copy + " copy, package version 0.1.0, resource version " +
           std::to_string(version) + ", ";
}

// What a host start on the data directory has in force, without fetching anything.
std::string StartOn(const SampleVersions& versions, const fs::path& data)
{
    auto arguments = HostOnVersion1(
        versions, data, {"--frames", "120", "--trusted-code-key", versions.TrustedKey().string()});
    const auto run =
        TestSupport::RunProgram(kHost, {arguments.begin() + 1, arguments.end()}, versions.Dir().Path());
    return run.Out;
}
} // namespace

TEST(UpdateEndToEnd, TheHostAppliesVersion2AndRunsOnItAfterItsRelaunch)
{
    if (!TestSupport::HostCanRelaunchItself(kHost))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    SampleVersions versions;
    UpdateServer server(versions.Update());
    const fs::path data = versions.Dir().Path() / "data";
    HostProcess host(HostOnVersion1(versions, data,
                                    {"--frames", "0", "--trusted-code-key", versions.TrustedKey().string(),
                                     "--update-url", server.Url()}));
    const std::string upToDate = "offers resource version 2: nothing newer than resource version 2 in force";
    const std::string output = host.ReadUntil(upToDate, 1);
    SCOPED_TRACE(output);
    const auto offsets = InOrder(
        output, {FileListLine("package", 1), "run-app event raised",
                 "looking for an update at " + server.Url() + " (resource version 1 in force)",
                 // The progress bar, as plain lines on a pipe (how many depends on how the bytes
                 // arrive), the last one full.
                 "update [##############################] 100%  2 of 2 files, ",
                 "update to resource version 2 downloaded, verified and in force; the app restarts",
                 "[Android] relaunching " + kHost, "relaunch 1 of this launch sequence",
                 FileListLine("update", 2), "run-app event raised",
                 "looking for an update at " + server.Url() + " (resource version 2 in force)", upToDate});
    EXPECT_THAT(offsets, Not(testing::Contains(std::string::npos)));
    EXPECT_EQ(host.Occurrences("[Android] relaunching"), 1);
    // Not a terminal: the bar's lines are whole lines, with no control sequence to redraw them.
    EXPECT_THAT(output, HasSubstr("\nappbridge-host: update [###"));
    EXPECT_THAT(output, Not(HasSubstr("\x1b[")));

    // The update copy is version 2's store: its changed files and its list, byte for byte.
    std::vector<std::string> expected;
    for (const std::string& name : TestSupport::SortedFileNames(versions.Update()))
        if (!name.ends_with(".sig") && !name.ends_with(".zd") && !name.ends_with(".deltas"))
            expected.push_back(name);
    ASSERT_EQ(expected.size(), 3u) << "the texture, the text table and the list";
    for (const std::string& name : expected)
        EXPECT_EQ(TestSupport::ReadBytes(data / "files" / name),
                  TestSupport::ReadBytes(versions.Store(2) / "files" / name))
            << name;
    // Beside the list, the signature it came with, for the check at each start.
    const std::string kept = kListName + std::string(UpdateSignature::kSignatureSuffix);
    EXPECT_EQ(TestSupport::ReadBytes(data / "files" / kept),
              TestSupport::ReadBytes(versions.Update() / kept));
    std::vector<std::string> inForce = expected;
    inForce.push_back(kept);
    std::sort(inForce.begin(), inForce.end());
    EXPECT_EQ(TestSupport::SortedFileNames(data / "files"), inForce);
    EXPECT_FALSE(fs::exists(data / "update" / "staging"));

    // The first launch fetched the delta index and its signature, the list as a delta from
    // version 1's, the list's signature and the two changed files (whose deltas would not be
    // smaller); the relaunched host the index, the whole list (no delta is made from version 2)
    // and their signatures only.
    const std::string list = "/update/" + kListName, signature = list + ".sig";
    const std::string index = list + ".deltas", indexSignature = index + ".sig";
    std::string listDelta;
    for (const std::string& name : TestSupport::SortedFileNames(versions.Update()))
        if (name.starts_with(kListName + ".") && name.ends_with(".zd"))
            listDelta = "/update/" + name;
    ASSERT_FALSE(listDelta.empty()) << "the update offers the list as a delta";
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 10u) << testing::PrintToString(requests);
    EXPECT_EQ(std::vector(requests.begin(), requests.begin() + 4),
              (std::vector{index, indexSignature, listDelta, signature}));
    EXPECT_EQ(std::vector(requests.begin() + 6, requests.end()),
              (std::vector{index, indexSignature, list, signature}));
    // Each changed file whole, or as the delta to it from version 1's.
    std::vector fetched(requests.begin() + 4, requests.begin() + 6);
    std::vector<std::string> offered;
    for (const std::string& name : TestSupport::SortedFileNames(versions.Update()))
        if ((name.ends_with(".tt") && name != kListName) ||
            (name.ends_with(".zd") && !name.starts_with(kListName)))
            offered.push_back("/update/" + name);
    EXPECT_THAT(fetched, testing::Each(testing::AnyOfArray(offered)));
    EXPECT_NE(fetched[0], fetched[1]);
    // What appbridge-inspect says a player on version 1 downloads is what this one did: the
    // bytes of the first launch's requests (each answered whole).
    std::uintmax_t served = 0;
    for (auto request = requests.begin(); request != requests.begin() + 6; ++request)
        served += fs::file_size(versions.Update() / request->substr(std::string("/update/").size()));
    const auto shown =
        TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"),
                                {"update", versions.Update().string(), "--from", versions.Store(1).string(),
                                 "--trusted-code-key", versions.TrustedKey().string()},
                                versions.Dir().Path());
    EXPECT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_THAT(shown.Out, HasSubstr(" " + std::to_string(served) + " bytes to download in all"));

    ::kill(host.Pid(), SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
}

TEST(UpdateEndToEnd, TheTraceOfTheRunThatUpdatesShowsEachPhaseWithItsBytes)
{
    if (!TestSupport::HostCanRelaunchItself(kHost))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    SampleVersions versions;
    UpdateServer server(versions.Update());
    const fs::path data = versions.Dir().Path() / "data";
    const fs::path tracePath = versions.Dir().Path() / "update.trace.json";
    HostProcess host(HostOnVersion1(versions, data,
                                    {"--frames", "0", "--trusted-code-key", versions.TrustedKey().string(),
                                     "--update-url", server.Url(), "--trace", tracePath.string()}));
    const std::string output =
        host.ReadUntil("offers resource version 2: nothing newer than resource version 2 in force", 1);
    ::kill(host.Pid(), SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
    // The run that updated wrote its trace as the app restarted; the relaunched one its own.
    ASSERT_TRUE(fs::exists(tracePath)) << output;
    EXPECT_TRUE(fs::exists(tracePath.string() + ".relaunch-1")) << output;
    const nlohmann::json trace = nlohmann::json::parse(TestSupport::ReadText(tracePath));
    EXPECT_THAT(TraceFormat::Faults(trace), testing::IsEmpty());

    // What the update fetched: the list and its signature, and each changed file whole or as
    // the delta to it (named "<base md5>-<target md5>.zd").
    const std::string signatureName = kListName + std::string(UpdateSignature::kSignatureSuffix);
    const auto sizeOf = [&](const std::string& name)
    { return static_cast<std::int64_t>(fs::file_size(versions.Update() / name)); };
    std::map<std::string, std::int64_t> wholeBytes, deltaBytes; // by the changed file's name
    const std::vector<std::string> served = TestSupport::SortedFileNames(versions.Update());
    for (const std::string& name : served)
        if (name != kListName && !name.ends_with(".sig") && !name.ends_with(".zd") &&
            !name.ends_with(".deltas"))
        {
            wholeBytes[name] = sizeOf(name);
            const std::string target =
                "-" + FileUtils::Md5Bytes(TestSupport::ReadBytes(versions.Update() / name)) + ".zd";
            for (const std::string& other : served)
                if (other.ends_with(target))
                    deltaBytes[name] = sizeOf(other);
        }
    ASSERT_EQ(wholeBytes.size(), 2u);

    // The update's events in the order written; the ends carry their figures.
    std::vector<std::string> phases;
    std::map<std::string, nlohmann::json> ends;
    for (const auto& event : trace["traceEvents"])
        if (event.value("cat", "") == "update")
        {
            const std::string name = event["name"];
            const bool transfer = name.starts_with("file ") || name.starts_with("delta ");
            phases.push_back(event["ph"].get<std::string>() + " " + (transfer ? "file" : name));
            if (event["ph"] == "e")
                ends[name] = event.value("args", nlohmann::json::object());
        }
    // In this order (with others between them).
    const std::vector<std::string> expected{
        "b update", "b list",  "e list",   "n list-verified", "b file",   "e file",    "n downloaded",
        "b stage",  "e stage", "n staged", "b switch",        "e switch", "n restart", "e update"};
    std::size_t matched = 0;
    for (const std::string& phase : phases)
        if (matched < expected.size() && phase == expected[matched])
            ++matched;
    EXPECT_EQ(matched, expected.size())
        << "missing from " << (matched < expected.size() ? expected[matched] : "")
        << " on: " << testing::PrintToString(phases);
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "b file"), 2) << testing::PrintToString(phases);
    // The list's bytes are those of the list it checked (rebuilt from a delta or not).
    EXPECT_EQ(ends["list"]["bytes"], sizeOf(kListName) + sizeOf(signatureName));
    EXPECT_EQ(ends["list"]["version"], 2);
    std::int64_t allFetched = 0;
    std::map<std::string, std::int64_t> fetchedBytes; // by the span's name
    for (const auto& [name, bytes] : wholeBytes)
    {
        const bool asDelta = ends.contains("delta " + name);
        ASSERT_TRUE(asDelta || ends.contains("file " + name)) << name;
        ASSERT_TRUE(!asDelta || deltaBytes.contains(name)) << name;
        const std::string span = (asDelta ? "delta " : "file ") + name;
        fetchedBytes[span] = asDelta ? deltaBytes[name] : bytes;
        EXPECT_EQ(ends[span]["received"], fetchedBytes[span]) << span;
        allFetched += fetchedBytes[span];
    }
    for (const auto& begun : TraceFormat::Events(trace, "b"))
        if (fetchedBytes.contains(begun["name"]))
            EXPECT_EQ(begun["args"]["bytes"], fetchedBytes[begun["name"]]) << begun.dump();
    EXPECT_EQ(ends["stage"]["bytes"], allFetched);
    EXPECT_GE(ends["stage"]["files"].get<std::int64_t>(), 2);
    EXPECT_EQ(ends["update"]["bytes"], allFetched);
    EXPECT_EQ(ends["update"]["files"], 2);
    // The downloads' bytes as they came, in the counter.
    const auto downloaded = TraceFormat::Events(trace, "C", "bytes downloaded");
    ASSERT_FALSE(downloaded.empty());
    EXPECT_GE(downloaded.back()["args"]["value"].get<double>(), static_cast<double>(allFetched));
}

TEST(UpdateEndToEnd, OnATerminalTheProgressBarIsOneLineRedrawnBelowTheLinesWrittenMeanwhile)
{
    if (!TestSupport::HostCanRelaunchItself(kHost))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    SampleVersions versions;
    UpdateServer server(versions.Update());
    HostProcess host(HostOnVersion1(versions, versions.Dir().Path() / "data",
                                    {"--frames", "0", "--trusted-code-key", versions.TrustedKey().string(),
                                     "--update-url", server.Url()}),
                     HostProcess::Channel::Terminal);
    const std::string output = host.ReadUntil("nothing newer than resource version 2 in force", 1);
    ::kill(host.Pid(), SIGTERM);
    host.Wait();
    SCOPED_TRACE(output);
    const std::string wipe = "\r\x1b[K", bar = "appbridge-host: update [";
    // Drawn over the line's start each time, never ended while the download runs.
    const std::size_t first = output.find(wipe + bar);
    ASSERT_NE(first, std::string::npos);
    const std::size_t outcome =
        output.find("\r\nappbridge-host: update to resource version 2 downloaded", first);
    ASSERT_NE(outcome, std::string::npos);
    const std::string download = output.substr(first, outcome - first);
    EXPECT_THAT(download, HasSubstr(wipe + bar + "##############################] 100%  2 of 2 files"));
    // A line written while the bar is shown wipes it, and the bar is drawn again below it.
    EXPECT_THAT(download,
                HasSubstr(wipe + "[Info] UpdateFolders.Switch -> the new version is in force\r\n" + bar));
    // Once the download is over the bar stays as an ordinary line, the last before the outcome.
    const std::size_t lastLine = download.rfind('\n') + 1;
    EXPECT_THAT(download.substr(lastLine), testing::StartsWith(bar + "##############################] 100%"));
}

TEST(UpdateEndToEnd, AnUpdateThatFailsItsChecksIsRefusedAndVersion1StaysInForce)
{
    // Each case spoils the served folder or the host's trust and returns the refusal expected.
    struct Case
    {
        const char* Name;
        std::function<std::string(const fs::path& served, const SampleVersions&,
                                  std::vector<std::string>& keys)>
            Spoil;
    };
    const Case cases[] = {
        {"one byte of a stored file changed on the server",
         [](const fs::path& served, const SampleVersions& versions, std::vector<std::string>& keys)
         {
             keys.push_back(versions.TrustedKey().string());
             // One the host fetches whole: a file that no delta makes (a delta is named by the
             // digest of what it makes).
             const auto names = TestSupport::SortedFileNames(served);
             std::string wholeOnly;
             for (const std::string& name : names)
                 if (name != kListName && name.ends_with(".tt"))
                 {
                     const std::string target =
                         "-" + FileUtils::Md5Bytes(TestSupport::ReadBytes(served / name)) + ".zd";
                     if (std::none_of(names.begin(), names.end(),
                                      [&](const std::string& other) { return other.ends_with(target); }))
                         wholeOnly = name;
                 }
             if (!wholeOnly.empty())
             {
                 auto bytes = TestSupport::ReadBytes(served / wholeOnly);
                 bytes[bytes.size() / 2] ^= 0x01;
                 TestSupport::WriteBytes(served / wholeOnly, bytes);
             }
             return wholeOnly.empty() ? std::string("no stored file fetched whole to spoil")
                                      : "the file \"" + wholeOnly + "\" failed its check twice: its MD5 is ";
         }},
        // The list is signed, but not by a key the host trusts.
        {"a list the host does not trust",
         [](const fs::path& served, const SampleVersions& versions, std::vector<std::string>& keys)
         {
             // The host trusts the key of the store's code; the list is signed by another one.
             keys.push_back(versions.TrustedKey().string());
             const auto stranger = Platform::CodeSigning::GenerateKeyPair();
             const auto list = TestSupport::ReadBytes(served / kListName);
             TestSupport::WriteBytes(served / (kListName + std::string(UpdateSignature::kSignatureSuffix)),
                                     UpdateSignature::Sign(list, stranger.PrivateKeyPem));
             return std::string("the file list is refused: ");
         }},
    };
    const SampleVersions versions;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        const fs::path served = versions.Dir().Path() / "served";
        fs::remove_all(served);
        fs::copy(versions.Update(), served);
        std::vector<std::string> keys;
        const std::string refusal = c.Spoil(served, versions, keys);
        UpdateServer server(served);
        const fs::path data = versions.Dir().Path() / "data";
        fs::remove_all(data);
        std::vector<std::string> options{"--frames", "0", "--update-url", server.Url()};
        for (const std::string& key : keys)
            options.insert(options.end(), {"--trusted-code-key", key});
        HostProcess host(HostOnVersion1(versions, data, options));
        const std::string output = host.ReadUntil("resource version 1 stays in force", 1);
        ::kill(host.Pid(), SIGTERM);
        EXPECT_EQ(host.Wait(), 0);
        SCOPED_TRACE(host.Output());
        EXPECT_THAT(output, HasSubstr("appbridge-host: the update from " + server.Url() +
                                      " is not applied: " + refusal));
        EXPECT_THAT(host.Output(), Not(HasSubstr("[Android] relaunching")));
        EXPECT_THAT(host.Output(), Not(HasSubstr("in force; the app restarts")));
        // Nothing of it is in force, and a new start runs on the package.
        EXPECT_FALSE(fs::exists(data / "files"));
        EXPECT_THAT(StartOn(versions, data), HasSubstr(FileListLine("package", 1)));
    }
}

// An update packed with --list-expires: before the expiry the host applies it; once the expiry
// has passed the host refuses it as stale, and version 1 stays in force.
TEST(UpdateEndToEnd, AnUpdatePackedWithAListExpiryAppliesBeforeItAndIsRefusedAsStaleAfter)
{
    if (!TestSupport::HostCanRelaunchItself(kHost))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    struct Case
    {
        const char* Expires;
        int InForce;
    };
    SampleVersions versions;
    for (const Case& c : {Case{"30d", 2}, Case{"2001-01-01T00:00:00Z", 1}})
    {
        SCOPED_TRACE(c.Expires);
        const fs::path store = versions.Dir().Path() / "v2-expiring";
        fs::remove_all(store);
        versions.PackVersion2Into(store, {"--list-expires", c.Expires});
        UpdateServer server(store / "update");
        const fs::path data = versions.Dir().Path() / "data";
        fs::remove_all(data);
        HostProcess host(HostOnVersion1(versions, data,
                                        {"--frames", "0", "--trusted-code-key",
                                         versions.TrustedKey().string(), "--update-url", server.Url()}));
        const std::string applied = "update to resource version 2 downloaded, verified and in force";
        const std::string refused = "appbridge-host: the update from " + server.Url() +
                                    " is not applied: the file list is refused as stale: its signature "
                                    "expired at 2001-01-01T00:00:00Z";
        const std::string output = host.ReadUntil(c.InForce == 2 ? applied : refused, 1);
        ::kill(host.Pid(), SIGTERM);
        host.Wait();
        SCOPED_TRACE(host.Output());
        EXPECT_THAT(output, HasSubstr(c.InForce == 2 ? applied : refused));
        EXPECT_THAT(StartOn(versions, data),
                    HasSubstr(FileListLine(c.InForce == 2 ? "update" : "package", c.InForce)));
    }
}

TEST(UpdateEndToEnd, AVersionTheLaunchGuardDiscardedIsNotFetchedAgain)
{
    const SampleVersions versions;
    UpdateServer server(versions.Update());
    const fs::path data = versions.Dir().Path() / "data";
    // What the guard keeps after it discarded version 2 and fell back to the package.
    TestSupport::WriteText(data / "launch-guard.json",
                           R"({"Version": 0, "FailedStarts": 0, "Starting": false, "Discarded": 2})");
    HostProcess host(HostOnVersion1(versions, data,
                                    {"--frames", "0", "--trusted-code-key", versions.TrustedKey().string(),
                                     "--update-url", server.Url()}));
    const std::string output = host.ReadUntil("stays in force", 1);
    ::kill(host.Pid(), SIGTERM);
    EXPECT_EQ(host.Wait(), 0);
    EXPECT_THAT(output, HasSubstr("appbridge-host: the update at " + server.Url() +
                                  " offers resource version 2, which the launch guard discarded; resource "
                                  "version 1 stays in force"));
    EXPECT_EQ(server.Requests().size(), 4u) << "the delta index, the list and their signatures only";
    EXPECT_FALSE(fs::exists(data / "files"));
}

// Version 2 applied, then version 3, whose code faults at start: its start after the relaunch
// never reaches run-app, and the next start (the guard set to one failed start) puts version 2
// back in force, which runs and refuses version 3.
TEST(UpdateEndToEnd, AVersionWhoseCodeFaultsAtStartIsRolledBackToTheVersionBeforeIt)
{
    if (!TestSupport::HostCanRelaunchItself(kHost))
        GTEST_SKIP() << "the emulated host cannot exec itself: no binfmt_misc handler for arm64";
    SampleVersions versions;
    versions.PackFaultingVersion3();
    const fs::path site = versions.Dir().Path() / "site";
    const auto serve = [&](int version)
    {
        fs::remove_all(site);
        fs::copy(versions.Store(version) / "update", site, fs::copy_options::recursive);
    };
    serve(2);
    UpdateServer server(site);
    const fs::path data = versions.Dir().Path() / "data";
    const auto launch = [&]
    {
        return HostOnVersion1(versions, data,
                              {"--frames", "0", "--trusted-code-key", versions.TrustedKey().string(),
                               "--update-url", server.Url(), "--launch-guard-starts", "1"});
    };
    const auto stopped = [](HostProcess& host)
    {
        ::kill(host.Pid(), SIGTERM);
        return host.Wait();
    };
    {
        HostProcess host(launch());
        host.ReadUntil("nothing newer than resource version 2 in force", 1);
        ASSERT_EQ(stopped(host), 0) << host.Output();
    }

    serve(3);
    {
        HostProcess host(launch());
        const std::string output = host.ReadUntil("faults at start", 1);
        SCOPED_TRACE(output);
        EXPECT_THAT(InOrder(output, {FileListLine("update", 2), "run-app event raised",
                                     "update to resource version 3 downloaded, verified and in force",
                                     "relaunch 1 of this launch sequence",
                                     "LaunchGuard -> starting update version 3", FileListLine("update", 3),
                                     "its entry point failed: InvalidOperationError: edition 3 of the sample "
                                     "game's code faults at start"}),
                    Not(testing::Contains(std::string::npos)));
        EXPECT_EQ(host.Occurrences("run-app event raised"), 1) << "only version 2's start reached it";
        // The relaunched host's start failed: that is its exit status, also when it is stopped.
        EXPECT_EQ(stopped(host), 1);
    }

    HostProcess host(launch());
    const std::string output = host.ReadUntil("stays in force", 1);
    SCOPED_TRACE(output);
    EXPECT_THAT(InOrder(output, {"LaunchGuard -> version 3 failed to start 1 time(s) in a row",
                                 "LaunchGuard -> discarding update version 3; starting on the update "
                                 "version before it, 2",
                                 FileListLine("update", 2), "run-app event raised",
                                 "offers resource version 3, which the launch guard discarded; resource "
                                 "version 2 stays in force"}),
                Not(testing::Contains(std::string::npos)));
    EXPECT_EQ(stopped(host), 0);
    // Version 2's store is what is in force, byte for byte, and nothing of version 3 is left.
    // (The list's signature is kept beside it, which the store has not.)
    for (const std::string& name : TestSupport::SortedFileNames(data / "files"))
        if (!name.ends_with(".sig"))
            EXPECT_EQ(TestSupport::ReadBytes(data / "files" / name),
                      TestSupport::ReadBytes(versions.Store(2) / "files" / name))
                << name;
    EXPECT_FALSE(fs::exists(data / "files.previous"));
}

TEST(UpdateEndToEnd, TheUpdateUrlIsRefusedWhereNoUpdateCouldApply)
{
    TestSupport::TempDir scratch;
    struct Case
    {
        std::vector<std::string> Arguments;
        std::string Message;
    };
    const Case cases[] = {
        {{"--update-url", "file:///etc/"},
         "--update-url needs an http:// or https:// URL, not 'file:///etc/'"},
        {{"--update-url", "127.0.0.1:8000/update"}, "--update-url needs an http:// or https:// URL"},
        {{"--platform", "desktop", "--update-url", "http://127.0.0.1/"},
         "--update-url needs --platform android"},
    };
    for (const Case& c : cases)
    {
        const auto run = TestSupport::RunProgram(kHost, c.Arguments, scratch.Path());
        EXPECT_EQ(run.Status, 2) << c.Message;
        EXPECT_THAT(run.Err, HasSubstr(c.Message));
    }
    const auto help = TestSupport::RunProgram(kHost, {"--help"}, scratch.Path());
    EXPECT_THAT(help.Out, HasSubstr("--update-url URL"));
}
