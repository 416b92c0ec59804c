/*
 * These tests start the built appbridge-host program as a child process and judge it by its exit
 * status and by the exact text on its two output streams. The first group runs it on a sample
 * store from the build tree and covers options, roots, log levels and the loader registry. The
 * second group writes its own store of encoded, signed hot code into a scratch folder and follows
 * the start sequence stage by stage up to the run-app event. The progress bar tests call
 * UpdateProgressBar directly, with a clock the test sets. The expected strings repeat the host's
 * messages, so a change of wording there has to be made here too.
 */
#include "Core/Update/TrustTestSupport.h"
#include "Host/UpdateProgressBar.h"
#include "Platform/HotUpdate/HotCodeTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LoadUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <functional>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;
using ::testing::Not;
using TestSupport::BuiltProgram;
using TestSupport::RunProgram;

namespace
{
// Both samples lie in the build tree, so they must have been built before these tests run.
const std::string kSampleStore = std::string(APPBRIDGE_BINARY_DIR) + "/sample/StreamingAssets";
const std::string kSampleArchive = std::string(APPBRIDGE_BINARY_DIR) + "/sample/app.apk";

// Runs the host on the sample store with data and temporary folders below the caller's scratch
// folder. The virtual clock is on, unlike in HostStartStore::Run.
TestSupport::ProgramResult RunHost(const TestSupport::TempDir& scratch, const std::vector<std::string>& extra)
{
    // No app template: these runs are about the options and the roots (the start is below).
    std::vector<std::string> args = {"--packaged",      kSampleStore,
                                     "--data",          scratch.String() + "/data",
                                     "--temp",          scratch.String() + "/temp",
                                     "--frames",        "5",
                                     "--virtual-clock", "--app-template="};
    // The extra options go last because a repeated option replaces the earlier one: with
    // {"--frames", "1"} the host gets 5 and then 1, and reports "ran 1 frame".
    args.insert(args.end(), extra.begin(), extra.end());
    return RunProgram(BuiltProgram("appbridge-host"), args, scratch.Path());
}
} // namespace

// The same store is run under three set-ups, and the paths the host prints are compared with those
// worked out here.
TEST(HostProgram, RunsFramesOnTheSampleStoreAndShowsTheRootsTheBridgeFixed)
{
    TestSupport::TempDir scratch;
    // The host shows its roots with a trailing slash although --data is given without one, so the
    // expected value carries it.
    const std::string data = scratch.String() + "/data/";
    struct Case
    {
        std::string name;
        std::vector<std::string> extra;
        std::string platform;
        std::string inAppRoot;
        std::string persistentRoot;
        // Kept as text, "true" or "false", because it is spliced into the expected output line.
        std::string usePersistent;
    };
    const Case cases[] = {
        {"android store folder", {}, "Android", kSampleStore + "/", data, "false"},
        {"android archive",
         {"--archive", kSampleArchive},
         "Android",
         "jar:file://" + kSampleArchive + "!/assets/",
         data,
         "false"},
        // A desktop player reads updates from the packaged root: that is the root it shows.
        {"desktop", {"--platform=desktop"}, "LinuxPlayer", kSampleStore + "/", kSampleStore + "/", "true"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = RunHost(scratch, c.extra);
        SCOPED_TRACE(run.Err);
        EXPECT_EQ(run.Status, 0);
        EXPECT_THAT(run.Out, HasSubstr("appbridge-host: platform " + c.platform + ","));
        // The closing quote and the newline belong to the match, so a root with something extra at
        // its end does not pass as a prefix.
        EXPECT_THAT(run.Out, HasSubstr("ResourceInAppPath = \"" + c.inAppRoot + "\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("ResourcePersistentPath = \"" + c.persistentRoot + "\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("IsUsePersistentPath = " + c.usePersistent + "\n"));
        // The temporary path is shown as it was given, without the slash that the two roots end
        // in.
        EXPECT_THAT(run.Out, HasSubstr("TemporaryPath = \"" + scratch.String() + "/temp\"\n"));
        EXPECT_THAT(run.Out, HasSubstr("ran 5 frames"));
        // --data is given: on the desktop it is not the persistent root, and the host says so.
        if (c.platform == "Android")
            EXPECT_EQ(run.Err, "");
        else
            EXPECT_THAT(run.Err, HasSubstr("warning: --data is not the persistent root"));
    }
    // The test itself does not create this folder; it has to be there once the runs are over.
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path() / "data"));
}

// Checks which folder the host picks when --temp is not given: one below XDG_RUNTIME_DIR if that
// directory is private, else a per-user folder below TMPDIR, else a fresh folder beside that one.
TEST(HostProgram, DefaultTemporaryCacheIsAPrivateFolderOfTheUser)
{
    TestSupport::TempDir scratch;
    const std::filesystem::path runtime = scratch.Path() / "run", systemTemp = scratch.Path() / "tmp";
    // The effective user id is part of the name, so user 1000 gets "appbridge-host-1000". The test
    // must build the name just as the host does.
    const std::string perUser = (systemTemp / ("appbridge-host-" + std::to_string(::geteuid()))).string();
    namespace fs = std::filesystem;
    struct Case
    {
        std::string name;
        // Sets up the folders of one case. It runs after the loop has emptied both places, so it
        // may create directories without checking for old ones.
        std::function<void()> prepare;
        // When false, the variable is removed from the child's environment, so that a value set
        // for the test run itself cannot leak in.
        bool withRuntimeDir;
        std::string expected; // the folder shown, or, ending in "-", the prefix of a fresh one
    };
    const Case cases[] = {
        {"the runtime directory",
         [&]
         {
             fs::create_directory(runtime);
             // The mode is set explicitly because a newly created directory gets its mode from the
             // umask, which differs between machines.
             fs::permissions(runtime, fs::perms::owner_all);
         },
         true, (runtime / "appbridge-host").string()},
        {"no runtime directory", [] {}, false, perUser},
        {"a runtime directory others may enter",
         [&]
         {
             fs::create_directory(runtime);
             // This gives mode 0705: the owner has full access and others may read and enter,
             // which is enough for the host to pass the directory over.
             fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);
         },
         true, perUser},
        {"the per-user folder open to others",
         [&]
         {
             fs::create_directory(perUser);
             // Mode 0777. The name the host would use is taken by a folder open to all, so it must
             // move on to a fresh one.
             fs::permissions(perUser, fs::perms::all);
         },
         false, perUser + "-"},
        {"the per-user folder a link to a private folder",
         [&]
         {
             fs::create_directory(scratch.Path() / "elsewhere");
             fs::permissions(scratch.Path() / "elsewhere", fs::perms::owner_all);
             // The target of the link is private, so a check that followed the link would accept
             // it. The case passes only if the host looks at the link itself.
             fs::create_directory_symlink(scratch.Path() / "elsewhere", perUser);
         },
         false, perUser + "-"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts from nothing: a runtime directory or per-user folder left by the case
        // before would change the choice, and create_directory would not reset its mode.
        fs::remove_all(runtime);
        fs::remove_all(systemTemp);
        fs::create_directory(systemTemp);
        c.prepare();
        // The -u form is an option of env and has to stand before the assignments, which is why
        // this part comes before TMPDIR in the command.
        const std::string environment = c.withRuntimeDir ? "XDG_RUNTIME_DIR='" + runtime.string() + "'"
                                                         : std::string("-u XDG_RUNTIME_DIR");
        // The command goes through a shell so that env can change the variables of this one child.
        // The single quotes keep paths with spaces whole. No --temp is given, since the default is
        // what is being tested.
        const std::string command = "env " + environment + " TMPDIR='" + systemTemp.string() + "' " +
                                    TestSupport::ShellCommand(BuiltProgram("appbridge-host")) +
                                    " --packaged '" + kSampleStore + "' --data '" + scratch.String() +
                                    "/data' --frames 1 --virtual-clock --app-template=";
        const auto run = RunProgram("/bin/sh", {"-c", command}, scratch.Path());
        ASSERT_EQ(run.Status, 0) << run.Err;
        const std::string marker = "TemporaryPath = \"";
        const std::size_t start = run.Out.find(marker);
        ASSERT_NE(start, std::string::npos) << run.Out;
        // Takes the text between the quotes. The marker is 17 characters long, so for output
        // starting with TemporaryPath = "/a" the closing quote is at 19 and the length is 19 - 0 -
        // 17 = 2.
        const std::string shown = run.Out.substr(
            start + marker.size(), run.Out.find('"', start + marker.size()) - start - marker.size());
        if (c.expected.ends_with('-'))
        {
            EXPECT_THAT(shown, ::testing::StartsWith(c.expected));
            // A fresh folder has the prefix and six more characters. They differ from run to run,
            // so their number is checked and not their value.
            EXPECT_EQ(shown.size(), c.expected.size() + 6) << shown;
            // The warning names the folder that was passed over, not the one used in its place.
            EXPECT_THAT(run.Err, HasSubstr("warning: " + perUser + " is not a private folder of this user"));
        }
        else
        {
            EXPECT_EQ(shown, c.expected);
            EXPECT_EQ(run.Err, "");
        }
        struct stat info
        {
        };
        // lstat does not follow links, so a link to a directory would fail the S_ISDIR check below
        // instead of passing as its target.
        ASSERT_EQ(::lstat(shown.c_str(), &info), 0) << shown;
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The mask drops the file type and leaves the permission bits. The folder must be private
        // in every case, also where the host had to create it.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << shown;
    }
}

TEST(HostProgram, ARunEndedWhileTheStartIsUnderWayIsNoFailureAndSaysSo)
{
    // One frame: the file list is still being read on a worker when the run ends.
    TestSupport::TempDir scratch;
    const auto run = RunHost(scratch, {"--frames", "1"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    // The host's own last line (a worker may still log after it).
    const std::size_t last = run.Out.rfind("\nappbridge-host: ");
    // The leading newline in the search finds the prefix only at the start of a line. It also
    // means that a match on the very first line of the output would not count.
    ASSERT_NE(last, std::string::npos) << run.Out;
    // The length runs up to and including the newline that ends the line: in "\nX\n" last is 0 and
    // the next newline is at 2, so two characters from index 1 give "X\n".
    EXPECT_EQ(
        run.Out.substr(last + 1, run.Out.find('\n', last + 1) - last),
        "appbridge-host: the run ended with the start still under way, before its first stage ended: no "
        "run-app event yet\n")
        << run.Out;
    // The singular is checked on purpose; the other runs print "frames".
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: ran 1 frame, "));
}

// RunHost is not used here because it passes most values as separate arguments, and this test is
// about the joined form for every option that takes a value.
TEST(HostProgram, TakesEveryOptionInTheNameEqualsValueForm)
{
    TestSupport::TempDir scratch;
    // Three frames end the run long before the reboot at 100 or the kill at 200, so those options
    // are parsed without taking effect. --deny-permission is given twice, and the second one must
    // not be refused.
    const std::vector<std::string> args = {
        "--packaged=" + kSampleStore,
        "--data=" + scratch.String() + "/d",
        "--temp=" + scratch.String() + "/t",
        "--platform=android",
        "--package-id=com.example.game",
        "--app-template=",
        "--frames=3",
        "--fps=30",
        "--virtual-clock",
        "--reboot-after-frames=100",
        "--reboot-count=2",
        "--kill-after-frames=200",
        "--default-seed=795548733", // the default: the sample store still decodes
        "--screen-size=10x20",
        "--deny-permission=CAMERA",
        "--deny-permission=RECORD_AUDIO",
        "--log-level=info"};
    const auto run = RunProgram(BuiltProgram("appbridge-host"), args, scratch.Path());
    EXPECT_EQ(run.Status, 0) << run.Err;
    // An empty error stream shows that none of these options drew a warning, which a zero status
    // alone would not tell.
    EXPECT_EQ(run.Err, "");
    EXPECT_THAT(run.Out, HasSubstr("ResourcePersistentPath = \"" + scratch.String() + "/d/\""));
    EXPECT_THAT(run.Out, HasSubstr("TemporaryPath = \"" + scratch.String() + "/t\""));
    EXPECT_THAT(run.Out, HasSubstr("ran 3 frames"));
}

// The desktop platform makes --data ineffective, so that option is the one to draw a warning. The
// others reach the start sequence and must not be named.
TEST(HostProgram, WarnsOnlyWhereAnOptionCannotActAsGiven)
{
    TestSupport::TempDir scratch;
    // The seeds the sample store was packed with, so that its start can go on: a start that fails
    // exits 1 whatever the options.
    using Seeds = Platform::ScramblerSeeds;
    // Joined and separate forms are mixed here. The seeds are passed at their default values, so
    // giving them changes nothing about how the store decodes.
    const auto run =
        RunHost(scratch, {"--platform", "desktop",
                          "--app-template=", "--hot-code-seed=" + std::to_string(Seeds::kHotCodeSeed),
                          "--bundle-seed", std::to_string(Seeds::kAssetBundleSeed), "--default-seed",
                          std::to_string(Seeds::kDefaultFileSeed)});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Err, HasSubstr("warning: --data is not the persistent root on a desktop platform"));
    // The start sequence reads the template path and every seed.
    EXPECT_THAT(run.Err, Not(HasSubstr("--bundle-seed")));
    EXPECT_THAT(run.Err, Not(HasSubstr("--app-template")));
    EXPECT_THAT(run.Err, Not(HasSubstr("--hot-code-seed")));
    EXPECT_THAT(run.Err, Not(HasSubstr("--default-seed")));
    // Warnings are not on standard output.
    EXPECT_THAT(run.Out, Not(HasSubstr("warning")));
}

// One run that produces an info line, a warning and an error line is repeated at each level, and
// the flags say which of them must still appear.
TEST(HostProgram, LogLevelChoosesWhatIsShown)
{
    TestSupport::TempDir scratch;
    // The relaunch is not wanted here: the desktop platform has no Java runtime, so the
    // restart request logs its info line and the frame task's fault is an error line.
    const std::vector<std::string> restart = {
        "--platform", "desktop", "--frames", "100", "--reboot-after-frames", "2"};
    struct Case
    {
        std::string level;
        bool info, warning, error;
    };
    const Case cases[] = {
        {"info", true, true, true},
        {"warning", false, true, true},
        {"error", false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        auto args = restart;
        args.push_back("--log-level=" + c.level);
        const auto run = RunHost(scratch, args);
        // The error line comes from a fault in a frame task. It does not turn the run into a
        // failure, so the status stays 0 at every level.
        EXPECT_EQ(run.Status, 0) << run.Err;
        // Comparing the result of the search with the flag checks both directions: the line must
        // be there when expected and absent when not.
        EXPECT_EQ(run.Out.find("[Info] AppBridge.Reboot 重启应用") != std::string::npos, c.info) << run.Out;
        // The host's own progress lines follow the level too, not just the lines logged by the
        // bridge.
        EXPECT_EQ(run.Out.find("appbridge-host: ran ") != std::string::npos, c.info) << run.Out;
        // --data on a desktop platform draws a warning.
        EXPECT_EQ(run.Err.find("appbridge-host: warning: --data is not the persistent root") !=
                      std::string::npos,
                  c.warning)
            << run.Err;
        EXPECT_EQ(run.Err.find("[Error] ") != std::string::npos, c.error) << run.Err;
        if (!c.info)
        {
            // Above the info level nothing at all may reach standard output; warnings and errors
            // go to standard error.
            EXPECT_EQ(run.Out, "");
        }
    }
}

// Status 2 marks a command line the host cannot accept, status 1 a well-formed one that names a
// store or archive that is not there.
TEST(HostProgram, RefusesBadOptionsAndMissingStoresWithAMessage)
{
    TestSupport::TempDir scratch;
    struct Case
    {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // In the first row "-3" has to be taken as the value of --frames and refused as a number, not
    // read as an unknown option. 99999999999 is above 2147483647, the largest signed 32-bit value,
    // and "10x20px" is a valid size with text left over.
    const Case cases[] = {
        {{"--frames", "-3"}, 2, "--frames needs a whole number"},
        {{"--frames=-3"}, 2, "--frames needs a whole number"},
        {{"--frames"}, 2, "--frames"},
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--bogus=1"}, 2, "unknown option '--bogus=1'"},
        {{"store"}, 2, "takes no positional arguments, not 'store'"},
        {{"--platform", "ios"}, 2, "--platform is android or desktop"},
        {{"--log-level", "debug"}, 2, "--log-level is info, warning or error"},
        {{"--reboot-count", "2"}, 2, "--reboot-count needs --reboot-after-frames"},
        {{"--reboot-after-frames", "5", "--reboot-count=0"}, 2, "--reboot-count must be at least 1"},
        {{"--default-seed", "99999999999"}, 2, "--default-seed: '99999999999' is not a 32-bit integer"},
        {{"--screen-size", "1080"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--screen-size", "0x100"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--screen-size", "10x20px"}, 2, "--screen-size needs WIDTHxHEIGHT"},
        {{"--packaged", scratch.String() + "/missing"}, 1, "does not exist"},
        {{"--archive", scratch.String() + "/missing.apk"}, 1, "does not exist"},
    };
    for (const Case& c : cases)
    {
        // Only the options of the case are passed. The defaults of RunHost would add roots that
        // have nothing to do with the refusal.
        const auto run = RunProgram(BuiltProgram("appbridge-host"), c.args, scratch.Path());
        EXPECT_EQ(run.Status, c.status) << c.message;
        EXPECT_THAT(run.Err, HasSubstr(c.message));
        // A refusal leaves standard output empty, so a caller that reads it does not mistake the
        // message for a result.
        EXPECT_EQ(run.Out, "") << c.message;
    }
}

TEST(HostProgram, HelpListsEveryOptionAndVersionNamesTheProject)
{
    TestSupport::TempDir scratch;
    for (const char* flag : {"--help", "-h"})
    {
        const auto help = RunProgram(BuiltProgram("appbridge-host"), {flag}, scratch.Path());
        EXPECT_EQ(help.Status, 0);
        EXPECT_THAT(help.Out, HasSubstr("Usage: appbridge-host"));
        for (const char* option :
             {"-h,--help", "--version", "--packaged DIR", "--platform android|desktop", "--reboot-count K",
              "--log-level info|warning|error", "--deny-permission NAME", "--trusted-code-key FILE",
              "--allow-unsigned-code", "--app-template PATH", "--trust-root FILE"})
            EXPECT_THAT(help.Out, HasSubstr(option));
    }
    const auto version = RunProgram(BuiltProgram("appbridge-host"), {"--version"}, scratch.Path());
    EXPECT_EQ(version.Status, 0);
    // The version macro is joined to its neighbours as a string literal, so it must be defined
    // with quotes. The whole output is compared, so no other line may be printed.
    EXPECT_EQ(version.Out, "appbridge-host " APPBRIDGE_VERSION "\n");
}

// Covers both ways to get the registry: a file named on the command line, written at exit, and a
// dump asked for by a signal while the host runs.
TEST(HostProgram, WritesTheLoaderRegistryAtExitAndWhenAskedBySigusr1)
{
    TestSupport::TempDir scratch;
    const std::string registry = scratch.String() + "/registry.json";
    const auto run = RunHost(scratch, {"--loader-registry=" + registry});
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("loader registry written to " + registry));
    // What is registered at exit depends on how far the start got in five frames; the dump
    // lists each loader and totals that add up to the list.
    const auto dump = nlohmann::json::parse(TestSupport::ReadText(registry));
    // A missing key makes at() throw, which fails the test just as a wrong type does.
    ASSERT_TRUE(dump.at("loaders").is_array()) << dump;
    std::size_t counted = 0;
    // The totals are grouped by kind. With 2 loaders of one kind and 1 of another, the list has to
    // hold 3.
    for (const auto& [kind, totals] : dump.at("totals").items())
        counted += totals.at("loaders").get<std::size_t>();
    EXPECT_EQ(counted, dump.at("loaders").size()) << dump;

    // During a run: the signal only marks the request, the next frame writes it (here to
    // standard error, as no file was named).
    const std::string host = BuiltProgram("appbridge-host");
    // The signal goes once the host has run frames (its handler is in place by then), and the
    // host is stopped once the dump is there; each wait is bounded.
    const std::string out = scratch.String() + "/run.out", err = scratch.String() + "/run.err";
    // --frames 0 is used so that the host keeps running until the script stops it. Each loop polls
    // up to 200 times at 0.1 s, about 20 s. The status is saved right after wait, because the cat
    // that follows would replace it, and the error text is passed on so that the test can read it.
    const std::string script =
        TestSupport::ShellCommand(host) + " --packaged '" + kSampleStore + "' --data '" + scratch.String() +
        "/data' --temp '" + scratch.String() + "/temp' --app-template= --frames 0 --fps 100 >'" + out +
        "' 2>'" + err + "' & pid=$!; for i in $(seq 200); do grep -q 'run-app event' '" + out +
        "' && break; sleep 0.1; done; kill -USR1 $pid; for i in $(seq 200); do grep -q totals '" + err +
        "' && break; sleep 0.1; done; kill -TERM $pid; wait $pid; status=$?; cat '" + err +
        "' >&2; exit $status";
    const auto signalled = RunProgram("/bin/sh", {"-c", script}, scratch.Path());
    // SIGTERM must lead to an orderly exit with status 0. Had the signal simply killed the host,
    // the shell would report 128 + 15 = 143.
    EXPECT_EQ(signalled.Status, 0) << signalled.Err;
    EXPECT_THAT(signalled.Err, HasSubstr("\"totals\""));
}

namespace
{
// A store of the host's start: a file list naming a metadata image and hot modules, each
// signed and stored as an encoded hot-code file, in the packaged copy (and, when asked, an
// update copy in the data directory).
class HostStartStore
{
public:
    // FileUtils is initialised in the test process as well, before Write uses its encoder; the
    // host runs in a process of its own.
    HostStartStore() { FileUtils::Initialize(); }

    // Packaged() and Data() are the roots that Run hands to the host, so a store written to either
    // of them is found without further options.
    std::string Packaged() const { return m_Dir.String() + "/packaged"; }
    std::string Data() const { return m_Dir.String() + "/data"; }
    const TestSupport::TempDir& Dir() const { return m_Dir; }

    /// `modules`: resource path and image of each hot module, in list order.
    void Write(const std::string& root, std::int32_t resourceVersion,
               const std::vector<std::pair<std::string, Platform::Bytes>>& modules,
               std::int32_t hotCodeSeed = Platform::ScramblerSeeds::kHotCodeSeed)
    {
        // The seed scrambles the code files alone. A seed other than the default therefore spoils
        // the modules and the metadata for a host that is not told about it, while the file list
        // still loads.
        const EncryptionUtils::XOR scrambler(hotCodeSeed);
        // Files are stored under the hash of their resource path, so a path has to be spelled the
        // same here and in the list.
        const auto store = [&](const std::string& path, Platform::ByteView image)
        {
            TestSupport::WriteBytes(root + "/files/" + StringHash::HashedFileName(path),
                                    FileUtils::EncodeFileContents(438, image, &scrambler));
        };
        LoadUtils::FileListInfo list;
        list.PackageVersion = "2.0.0";
        list.ResourceVersion = resourceVersion;
        list.AOTMetaAssemblyNames = LoadUtils::StringArray{{"aot/appbridge.bytes"}};
        // The metadata image carries the build digest of the resident module it belongs to, taken
        // from the test support code.
        store("aot/appbridge.bytes",
              HotCodeTestSupport::SignedMetadata("appbridge", HotCodeTestSupport::BuildDigest("appbridge")));
        // The list is optional and has to exist before push_back. Without modules it is present
        // but empty, which is not the same as absent.
        list.HotDllList.emplace();
        for (const auto& [path, image] : modules)
        {
            list.HotDllList->push_back(path);
            store(path, image);
        }
        // One asset entry with default contents, and no file written for it. It accounts for the
        // "1 entry" in the host's file list line.
        list.AssetDict.try_emplace(StringHash::ComputeUnsigned("text/welcome.txt"));
        // No scrambler is passed for the list, so it can be read whatever hot-code seed is in use.
        TestSupport::WriteBytes(root + "/files/" + StringHash::HashedFileName("filelist.json"),
                                FileUtils::EncodeFileContents(101, LoadUtils::SaveFileListPayload(list)));
    }

    // Writes the public half of the test key and returns its path. Repeated calls write the same
    // contents again, so calling it once per run does no harm.
    std::string KeyFile() const
    {
        const std::string path = m_Dir.String() + "/trusted.pem";
        TestSupport::WriteText(path, HotCodeTestSupport::TestKey().PublicKeyPem);
        return path;
    }

    // Runs the host on this store. Extra options go last, as in RunHost, and no code key is passed
    // unless the caller adds one.
    TestSupport::ProgramResult Run(std::vector<std::string> extra) const
    {
        // In real time (one second): the file list loads on a worker while the frames run.
        std::vector<std::string> args = {
            "--packaged", Packaged(), "--data", Data(), "--temp",         m_Dir.String() + "/temp",
            "--frames",   "120",      "--fps",  "120",  "--app-template="};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunProgram(BuiltProgram("appbridge-host"), args, m_Dir.Path());
    }

private:
    // Every path of the store derives from this folder, so the object has to outlive the runs that
    // use it.
    TestSupport::TempDir m_Dir;
};

// Gives the last line without its newline. "a\nb\n" is trimmed to "a\nb", whose last newline is at
// 1, so the result starts at 2 and is "b". Text with a single line comes back whole, and empty
// text stays empty.
std::string LastLine(const std::string& text)
{
    const std::string trimmed = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    return trimmed.substr(trimmed.rfind('\n') == std::string::npos ? 0 : trimmed.rfind('\n') + 1);
}

// The line expected for a module signed with the test key. The fingerprint is computed from the
// same key that KeyFile writes, so the two cannot drift apart.
std::string SignerLine(const std::string& module)
{
    return "appbridge-host: hot module " + module + " verified and loaded, signed by key " +
           Platform::KeyFingerprint(HotCodeTestSupport::TestKey().PublicKey) + "\n";
}
} // namespace

// A complete start with one signed module, checked line by line in what the host reports.
TEST(HostProgram, ShowsTheFileListInForceEachStageEachModuleAndTheRunAppEvent)
{
    HostStartStore store;
    store.Write(
        store.Packaged(), 3,
        {{"hot/score.bytes", HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore")}});
    const std::string key = store.KeyFile();
    const auto run = store.Run({"--trusted-code-key", key});
    SCOPED_TRACE(run.Out);
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    const std::string fingerprint = Platform::KeyFingerprint(HotCodeTestSupport::TestKey().PublicKey);
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: trusting hot code signed by key " + fingerprint + " (" +
                                   key + ")\n"));
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: file list in force: package copy, package version 2.0.0, "
                                   "resource version 3, 1 entry, 1 metadata image, 1 hot module\n"));
    EXPECT_THAT(
        run.Out,
        HasSubstr(
            "appbridge-host: supplementary metadata of resident module appbridge verified and taken\n"));
    EXPECT_THAT(run.Out, HasSubstr(SignerLine("HotTestScore")));
    // Stages in order, then the event in the frame the last stage ended.
    const std::size_t fileList = run.Out.find("start stage 'file list' ended in frame ");
    const std::size_t hotCode = run.Out.find("start stage 'hot code' ended in frame ");
    const std::size_t appTemplate = run.Out.find("start stage 'app template' ended in frame ");
    // This position is used for arithmetic below, so the test stops if it was not found. The other
    // two need no such check: npos is the largest value, so a missing stage fails its EXPECT_LT.
    ASSERT_NE(appTemplate, std::string::npos);
    EXPECT_LT(fileList, hotCode);
    EXPECT_LT(hotCode, appTemplate);
    // 42 is the length of "start stage 'app template' ended in frame ", so what is left up to the
    // newline is the frame number. For "frame 7" the newline is 43 characters after the match and
    // one character remains. Change the number if the searched text changes.
    const std::string frame =
        run.Out.substr(appTemplate + 42, run.Out.find('\n', appTemplate) - appTemplate - 42);
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: run-app event raised after " + frame + " frames\n"));
}

// Each case packs one module and differs in its signer, its seed or the options given. The test
// checks whether the start gets through and, if not, that the last line names the first cause.
TEST(HostProgram, RefusedHotCodeStopsTheStartAndTheSettingsFromTheCommandLineTakeEffect)
{
    struct Case
    {
        const char* Name;
        // A function instead of the bytes, so that an image is built and signed inside the loop,
        // under the trace of its own case.
        std::function<Platform::Bytes()> Module;
        // The seed used for writing the store. The host learns of it only if the case also passes
        // --hot-code-seed.
        std::int32_t PackedWithSeed;
        std::vector<std::string> Extra; // besides the trusted key
        bool Loads;
        std::string Shown; // on standard output, or on standard error when it does not load
        std::string Cause; // on the last line when it does not load: the first error logged
    };
    const Case cases[] = {
        {"the hot-code seed given",
         [] { return HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"); },
         77,
         {"--hot-code-seed", "77"},
         true,
         SignerLine("HotTestScore"),
         ""},
        // Without the seed it was packed with, the module does not decode and reaches the
        // runtime as missing bytes.
        {"another hot-code seed",
         [] { return HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"); },
         77,
         {},
         false,
         "HotCodeError: Hot code module refused: there are no bytes.",
         // The decode fault comes first: the refusal is its consequence.
         "Deflate.Decompress: invalid stored block lengths"},
        {"an untrusted signer",
         []
         {
             // The signature is made with another key than the one KeyFile hands to the host, so
             // the refusal is about who signed and not about a damaged image.
             return HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore",
                                                     HotCodeTestSupport::StrangerKey());
         },
         Platform::ScramblerSeeds::kHotCodeSeed,
         {},
         false,
         "which is not a trusted code key",
         "which is not a trusted code key"},
        {"unsigned, refused",
         []
         {
             return Platform::CodeSigning::MakeUnsigned(
                 Platform::CodeImageFormat::ImageKind::HotModule, "HotTestUnsigned",
                 HotCodeTestSupport::ReadFile(HOT_TEST_UNSIGNED_MODULE));
         },
         Platform::ScramblerSeeds::kHotCodeSeed,
         {},
         false,
         "'HotTestUnsigned' is not signed, and unsigned code is not allowed",
         "'HotTestUnsigned' is not signed, and unsigned code is not allowed"},
        {"unsigned, allowed",
         []
         {
             // The same image as in the case before. Only the option differs, so the change in
             // outcome is due to it.
             return Platform::CodeSigning::MakeUnsigned(
                 Platform::CodeImageFormat::ImageKind::HotModule, "HotTestUnsigned",
                 HotCodeTestSupport::ReadFile(HOT_TEST_UNSIGNED_MODULE));
         },
         Platform::ScramblerSeeds::kHotCodeSeed,
         {"--allow-unsigned-code"},
         true,
         "appbridge-host: hot module HotTestUnsigned verified and loaded, UNSIGNED\n",
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new store for each case, so that no module or data folder of an earlier case can take
        // part in the start.
        HostStartStore store;
        store.Write(store.Packaged(), 1, {{"hot/module.bytes", c.Module()}}, c.PackedWithSeed);
        std::vector<std::string> extra = {"--trusted-code-key=" + store.KeyFile()};
        extra.insert(extra.end(), c.Extra.begin(), c.Extra.end());
        const auto run = store.Run(extra);
        // A start that stops short of the run-app event is a failure, and the last line says why.
        EXPECT_EQ(run.Status, c.Loads ? 0 : 1) << run.Err;
        EXPECT_EQ(run.Out.find("run-app event raised") != std::string::npos, c.Loads) << run.Out << run.Err;
        // The expected text is on standard output for a start that succeeds and on standard error
        // for one that is refused.
        EXPECT_THAT(c.Loads ? run.Out : run.Err, HasSubstr(c.Shown)) << run.Out;
        if (!c.Loads)
        {
            // A refused module must keep the stage from ending. For that reason the failure line
            // below names 'file list' as the last stage completed.
            EXPECT_THAT(run.Out, Not(HasSubstr("start stage 'hot code' ended")));
            const std::string lastLine = LastLine(run.Err);
            EXPECT_THAT(lastLine,
                        HasSubstr("appbridge-host: start failed: it stopped after stage 'file list' "
                                  "without raising the run-app event: "));
            EXPECT_THAT(lastLine, HasSubstr(c.Cause));
        }
        // The notice about unsigned code has to appear exactly when the option is given, so it is
        // checked in the signed cases too.
        const bool allowsUnsigned =
            std::find(c.Extra.begin(), c.Extra.end(), "--allow-unsigned-code") != c.Extra.end();
        EXPECT_EQ(
            run.Err.find("appbridge-host: UNSIGNED HOT CODE ALLOWED (--allow-unsigned-code): development "
                         "only") != std::string::npos,
            allowsUnsigned)
            << run.Err;
    }
}

TEST(HostProgram, ShowsAnUpdateCopyInForceAndRefusesAKeyFileItCannotUse)
{
    HostStartStore store;
    const auto module = HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore");
    // Both copies hold the same module and differ in resource version, 1 and 5, so the version
    // shown tells which list the host took.
    store.Write(store.Packaged(), 1, {{"hot/score.bytes", module}});
    store.Write(store.Data(), 5, {{"hot/score.bytes", module}});
    const auto run = store.Run({"--platform", "android", "--trusted-code-key", store.KeyFile()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: file list in force: update copy, package version 2.0.0, "
                                   "resource version 5, 1 entry"));
    EXPECT_THAT(run.Out, HasSubstr("run-app event raised after "));

    TestSupport::WriteText(store.Dir().Path() / "not-a-key.pem", "not a key");
    for (const std::string& file :
         {store.Dir().String() + "/missing.pem", store.Dir().String() + "/not-a-key.pem"})
    {
        const auto refused = store.Run({"--trusted-code-key", file});
        EXPECT_EQ(refused.Status, 1) << file;
        EXPECT_THAT(refused.Err, HasSubstr(file.ends_with("missing.pem") ? "cannot be read" : "Error"));
        // The file list loader leaves no trace in the output, so the key file was refused before
        // the start sequence began.
        EXPECT_THAT(refused.Out, Not(HasSubstr("LoadAssetFileList")));
    }
}

TEST(HostUpdateProgressBar, ShowsTheRateAndTheTimeLeftInTheRightNumber)
{
    struct Case
    {
        // In order: bytes done, bytes in total, files done, files in total, as the expected texts
        // show.
        ResourceUpdate::Progress progress;
        // Bytes per second, or nothing while no rate can be told yet. A rate of 0 is shown the
        // same way, without a rate or a time left.
        std::optional<double> rate;
        std::string text;
    };
    // Bar and percentage round down, the time left rounds up. For 500 of 2048 bytes, 30 * 500 /
    // 2048 = 7.3 gives 7 marks and 24.4 gives 24%; the other 1548 bytes at 100 B/s take 15.48 s,
    // shown as 16 s. So 1299 of 1300 stays at 99% with 1 s left, and a full bar means done. For 10
    // MiB at 1 KiB/s, 10240 s is shown as 2 h 50 min, without the seconds.
    const Case cases[] = {
        {{0, 1000, 0, 1},
         std::nullopt,
         "update [..............................]   0%  0 of 1 file, 0 B of 1000 B"},
        {{500, 2048, 1, 4},
         100.0,
         "update [#######.......................]  24%  1 of 4 files, 500 B of 2.0 KiB, 100 B/s, 16 s left"},
        {{2048, 2048, 4, 4},
         1024.0,
         "update [##############################] 100%  4 of 4 files, 2.0 KiB of 2.0 KiB, 1.0 KiB/s"},
        {{0, 10 * 1024 * 1024, 0, 2},
         1024.0,
         "update [..............................]   0%  0 of 2 files, 0 B of 10.0 MiB, 1.0 KiB/s, 2 h 50 min "
         "left"},
        {{1000, 1300, 0, 1},
         100.0,
         "update [#######################.......]  76%  0 of 1 file, 1000 B of 1.3 KiB, 100 B/s, 3 s left"},
        {{1299, 1300, 0, 1},
         1e6,
         "update [#############################.]  99%  0 of 1 file, 1.3 KiB of 1.3 KiB, 976.6 KiB/s, 1 s "
         "left"},
        {{0, 100, 0, 1}, 0.0, "update [..............................]   0%  0 of 1 file, 0 B of 100 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateProgressBar::Text(c.progress, c.rate), c.text);
}

TEST(HostUpdateProgressBar, RateIsTheBytesSinceTheFirstReportOverTheTimeSince)
{
    double now = 100.0;
    // The clock reads the variable by reference, so assigning to now moves the time for the next
    // call of Show.
    UpdateProgressBar bar([&] { return now; });
    testing::internal::CaptureStdout();
    bar.Show({10, 1000, 0, 1}); // a resumed download: 10 bytes were there before
    now = 100.2;
    // 0.2 s after the first report. The quotient would be 100 / 0.2 = 500 B/s, but the line has to
    // leave the rate out.
    bar.Show({110, 1000, 0, 1}); // too soon to tell a rate
    now = 102.0;
    // The rate is (210 - 10) / (102 - 100) = 100 B/s, and the remaining 790 bytes take 7.9 s,
    // shown as 8 s. Counting the 10 bytes that were there at the start would give 105 B/s.
    bar.Show({210, 1000, 0, 1});
    // This call also ends the capture, so it has to come before the checks for their messages to
    // be shown.
    const std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown,
              "appbridge-host: update [..............................]   1%  0 of 1 file, 10 B of 1000 B\n"
              "appbridge-host: update [###...........................]  11%  0 of 1 file, 110 B of 1000 B\n"
              "appbridge-host: update [######........................]  21%  0 of 1 file, 210 B of 1000 B, "
              "100 B/s, 8 s left\n");
}

TEST(HostProgram, TakesARootOfTrustFromItsCommandLineAndRefusesOneItsOwnKeysDidNotSign)
{
    HostStartStore store;
    const auto module = HotCodeTestSupport::SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore");
    store.Write(store.Packaged(), 1, {{"hot/score.bytes", module}});
    const auto rootKeys = TrustTests::MakeKeys(2);
    // Version 1 with a threshold of 2 and both keys listed, which the host reports as "2 of 2 root
    // keys".
    const RootDocument root = TrustTests::Root(1, 2, {&rootKeys[0], &rootKeys[1]});
    const std::filesystem::path signedRoot = store.Dir().Path() / "root.json";
    const std::filesystem::path halfSigned = store.Dir().Path() / "root.half.json";
    TestSupport::WriteText(signedRoot, TrustTests::SignedText(root, {&rootKeys[0], &rootKeys[1]}));
    // The same document with one of its two keys' signatures. The signature is genuine, so the
    // refusal can only come from the threshold of 2.
    TestSupport::WriteText(halfSigned, TrustTests::SignedText(root, {&rootKeys[1]}));

    const auto run = store.Run({"--trusted-code-key", store.KeyFile(), "--trust-root", signedRoot.string()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_THAT(run.Out, HasSubstr("appbridge-host: trust root: root document version 1, 2 of 2 root keys"));
    EXPECT_THAT(run.Out, HasSubstr("run-app event raised after "));

    const auto refused =
        store.Run({"--trusted-code-key", store.KeyFile(), "--trust-root", halfSigned.string()});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Err, HasSubstr("is not signed by 2 of its own keys"));
    // As with an unusable key file, the run has to end before the file list is loaded.
    EXPECT_THAT(refused.Out, Not(HasSubstr("LoadAssetFileList")));
}
