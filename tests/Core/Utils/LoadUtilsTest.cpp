#include "appbridge/Utils/LoadUtils.h"

#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/DataStream/DataStreamReader.h"
#include "appbridge/DataStream/DataStreamWriter.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/IO/MemoryStream.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <dlfcn.h>
#include <fstream>
#include <gmock/gmock.h>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <variant>

using Platform::LogLevel;

namespace
{
using FileListInfo = LoadUtils::FileListInfo;
using AssetInfo = LoadUtils::AssetInfo;

const std::uint32_t kKeyA = StringHash::ComputeUnsigned("ui/main.bundle");
const std::uint32_t kKeyB = StringHash::ComputeUnsigned("config/a.json");

FileListInfo MakeList(Platform::OptionalString packageVersion, std::int32_t resourceVersion)
{
    FileListInfo list;
    list.PackageVersion = std::move(packageVersion);
    list.ResourceVersion = resourceVersion;
    list.HotDllList = LoadUtils::StringArray{{"hotfix/game.dll.bytes"}};
    AssetInfo a;
    a.FileSize = 1234;
    a.Md5 = Platform::Bytes(16, 0xAB);
    a.Dependencies = LoadUtils::StringArray{{"common.bundle"}};
    list.AssetDict.emplace(kKeyA, a);
    AssetInfo b;
    b.FileSize = 5;
    list.AssetDict.emplace(kKeyB, b);
    return list;
}

Platform::Bytes Encoded(Platform::ByteView payload, std::int16_t version = 101)
{
    return FileUtils::EncodeFileContents(version, payload);
}

Platform::Bytes EncodedList(const FileListInfo& list, std::int16_t version = 101)
{
    return Encoded(LoadUtils::SaveFileListPayload(list), version);
}

// Writes the raw payload pieces of a list by hand, for forms Save never produces.
struct PayloadBuilder
{
    Platform::MemoryStream stream;
    DataStream::Core::DataStreamWriter writer{stream};
};

class LoadFileListFromBytesTest : public testing::Test
{
protected:
    LoadFileListFromBytesTest() { FileUtils::Initialize(); }
    Platform::ScopedLogCapture log;
};

TEST_F(LoadFileListFromBytesTest, RoundTripKeepsEveryField)
{
    const auto back = LoadUtils::LoadFileListFromBytes(EncodedList(MakeList("1.2.0", 7)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->PackageVersion, "1.2.0");
    EXPECT_EQ(back->ResourceVersion, 7);
    EXPECT_EQ(back->AOTMetaAssemblyNames, std::nullopt);
    EXPECT_EQ(back->HotDllList, (LoadUtils::StringArray{{"hotfix/game.dll.bytes"}}));
    ASSERT_EQ(back->AssetDict.size(), 2u);
    EXPECT_EQ(back->AssetDict.at(kKeyA).FileSize, 1234);
    EXPECT_EQ(back->AssetDict.at(kKeyA).Md5, Platform::Bytes(16, 0xAB));
    EXPECT_EQ(back->AssetDict.at(kKeyA).Dependencies, (LoadUtils::StringArray{{"common.bundle"}}));
    EXPECT_EQ(back->AssetDict.at(kKeyB).Md5, std::nullopt);
    EXPECT_EQ(back->AssetDict.at(kKeyB).Dependencies, std::nullopt);
    EXPECT_TRUE(log->Contains(LogLevel::Info, "FileListInfo.Load -> AssetCount: 2"));
}

TEST_F(LoadFileListFromBytesTest, EmptyFormsReadBackAsMissing)
{
    FileListInfo list = MakeList("", 0);
    list.AssetDict.at(kKeyA).Dependencies = LoadUtils::StringArray{std::vector<Platform::OptionalString>{}};
    list.AssetDict.at(kKeyA).Md5 = Platform::Bytes{};
    const auto back = LoadUtils::LoadFileListFromBytes(EncodedList(list));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->PackageVersion, std::nullopt);
    EXPECT_EQ(back->AssetDict.at(kKeyA).Dependencies, std::nullopt);
    EXPECT_EQ(back->AssetDict.at(kKeyA).Md5, std::nullopt);

    FileListInfo empty;
    const auto none = LoadUtils::LoadFileListFromBytes(EncodedList(empty));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->AssetDict.empty());
    EXPECT_TRUE(log->Contains(LogLevel::Info, "FileListInfo.Load -> AssetCount: 0"));
}

TEST_F(LoadFileListFromBytesTest, HandWrittenPayloads)
{
    // A negative asset count reads as no entries; bytes after the last entry are not read.
    PayloadBuilder negative;
    Platform::OptionalString version = "v";
    std::int32_t resourceVersion = 1, count = -1;
    LoadUtils::StringArray none;
    negative.writer.SerializeString(version, Platform::TextEncoding::UTF8());
    negative.writer.Serialize7BitEncodedInt(resourceVersion);
    negative.writer.SerializeStringArray(none, Platform::TextEncoding::UTF8());
    negative.writer.SerializeStringArray(none, Platform::TextEncoding::UTF8());
    negative.writer.Serialize7BitEncodedInt(count);
    std::uint32_t junk = 0xDEADBEEF;
    negative.writer.SerializeUInt32(junk);
    const auto list = LoadUtils::LoadFileListFromBytes(Encoded(negative.stream.View()));
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->AssetDict.empty());
    EXPECT_TRUE(log->Contains(LogLevel::Info, "FileListInfo.Load -> AssetCount: -1"));

    // Two entries with one key make the whole copy unreadable, whichever way each entry is
    // read: entries of the common shape (no dependencies, a digest of at most 16 bytes) are
    // decoded from the payload's bytes, others through the data stream.
    AssetInfo common;
    common.Md5 = Platform::Bytes(16, 1);
    AssetInfo general = common;
    general.Dependencies = LoadUtils::StringArray{{"a.bundle"}};
    const std::pair<const char*, std::vector<AssetInfo>> duplicates[] = {
        {"both common", {common, common}},
        {"both general", {general, general}},
        {"common then general", {common, general}},
        {"general then common", {general, common}},
    };
    for (const auto& [name, entries] : duplicates)
    {
        PayloadBuilder duplicate;
        count = static_cast<std::int32_t>(entries.size() + 1);
        duplicate.writer.SerializeString(version, Platform::TextEncoding::UTF8());
        duplicate.writer.Serialize7BitEncodedInt(resourceVersion);
        duplicate.writer.SerializeStringArray(none, Platform::TextEncoding::UTF8());
        duplicate.writer.SerializeStringArray(none, Platform::TextEncoding::UTF8());
        duplicate.writer.Serialize7BitEncodedInt(count);
        std::uint32_t key = 1; // a first entry, so that the duplicate is not the very first key
        AssetInfo first;
        duplicate.writer.SerializeUInt32(key);
        first.Serialze(duplicate.writer);
        for (AssetInfo info : entries)
        {
            key = kKeyA;
            duplicate.writer.SerializeUInt32(key);
            info.Serialze(duplicate.writer);
        }
        log->Clear();
        EXPECT_EQ(LoadUtils::LoadFileListFromBytes(Encoded(duplicate.stream.View())), nullptr) << name;
        EXPECT_TRUE(log->ContainsSubstring(
            LogLevel::Error, "LoadUtils.LoadAssetFileListDict error: ArgumentError: An item with the "
                             "same key has already been added. Key: " +
                                 std::to_string(kKeyA)))
            << name;
    }
}

// A payload whose entries take every shape: the common one (a size, a 16-byte digest or none,
// no dependencies), digests of other lengths, dependencies, negative and largest sizes, and a
// key out of ascending order.
FileListInfo ListOfEveryEntryShape()
{
    FileListInfo list = MakeList("v1", 3);
    list.AOTMetaAssemblyNames = LoadUtils::StringArray{{"aot/a.dll.bytes", std::nullopt}};
    list.AssetDict.clear();
    const auto add = [&](std::uint32_t key, std::int32_t size, Platform::OptionalBytes md5,
                         LoadUtils::StringArray dependencies)
    {
        AssetInfo info;
        info.FileSize = size;
        info.Md5 = md5;
        info.Dependencies = std::move(dependencies);
        list.AssetDict.emplace(key, std::move(info));
    };
    add(10, 5, Platform::Bytes(16, 0x11), std::nullopt);
    add(20, -1, std::nullopt, std::nullopt);
    add(30, 0, Platform::Bytes(17, 0x22), std::nullopt);
    add(40, 7, Platform::Bytes{0x33}, LoadUtils::StringArray{{"a.bundle", std::nullopt}});
    add(5, std::numeric_limits<std::int32_t>::max(), Platform::Bytes(16, 0x44), std::nullopt);
    add(50, 128, Platform::Bytes(40, 0x55), LoadUtils::StringArray{{"b.bundle"}});
    add(60, 1, Platform::Bytes(16, 0x66), std::nullopt);
    return list;
}

// What a payload reads back as: the list, or the full text of the error that refused it.
using Outcome = std::variant<FileListInfo, std::string>;

Outcome ThroughTheDataStream(const Platform::Bytes& payload)
{
    Platform::MemoryStream stream(payload, false);
    DataStream::Core::DataStreamReader reader(stream);
    FileListInfo list;
    try
    {
        list.Load(reader);
        return list;
    }
    catch (const std::exception& error)
    {
        return Platform::FullText(error);
    }
}

Outcome ThroughLoadFileListFromBytes(const Platform::Bytes& payload, Platform::ScopedLogCapture& log)
{
    log->Clear();
    auto list = LoadUtils::LoadFileListFromBytes(Encoded(payload));
    if (list)
        return std::move(*list);
    const auto errors = log->Texts(LogLevel::Error);
    const std::string prefix = "LoadUtils.LoadAssetFileListDict error: ";
    return errors.empty() || !errors.back().starts_with(prefix) ? std::string("(no error line)")
                                                                : errors.back().substr(prefix.size());
}

// Loading a file list decodes the common entries straight from the payload's bytes; whatever it
// meets, the result must be what the record's own routine reads from a data stream.
TEST_F(LoadFileListFromBytesTest, EveryEntryReadsAsTheDataStreamReadsIt)
{
    const FileListInfo list = ListOfEveryEntryShape();
    const Platform::Bytes payload = LoadUtils::SaveFileListPayload(list, FileListInfo::EntryOrder::Insertion);
    const Outcome loaded = ThroughLoadFileListFromBytes(payload, log);
    ASSERT_TRUE(std::holds_alternative<FileListInfo>(loaded)) << std::get<std::string>(loaded);
    EXPECT_EQ(std::get<FileListInfo>(loaded), list);
    std::vector<std::uint32_t> order;
    for (const auto& entry : std::get<FileListInfo>(loaded).AssetDict)
        order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{10, 20, 30, 40, 5, 50, 60}));

    // Every cut and every byte made 0xFF or 0x00: the same list, or the same error. (An empty
    // payload is refused earlier, by the container.)
    for (std::size_t position = 0; position < payload.size(); ++position)
    {
        const Platform::Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(position));
        if (!cut.empty())
        {
            EXPECT_EQ(ThroughLoadFileListFromBytes(cut, log), ThroughTheDataStream(cut))
                << "cut at " << position;
        }
        for (const std::uint8_t value : {0xFF, 0x00})
        {
            Platform::Bytes changed = payload;
            changed[position] = value;
            EXPECT_EQ(ThroughLoadFileListFromBytes(changed, log), ThroughTheDataStream(changed))
                << "byte " << position << " = " << int(value);
        }
    }
}

TEST_F(LoadFileListFromBytesTest, RefusedContainersGiveNullAndOneErrorLine)
{
    const Platform::Bytes good = EncodedList(MakeList("1", 1));
    Platform::Bytes truncated(good.begin(), good.begin() + good.size() / 2);
    Platform::Bytes corrupt = good;
    corrupt[12] ^= 0xFF;
    const std::pair<const char*, Platform::Bytes> cases[] = {
        {"version 102", EncodedList(MakeList("1", 1), 102)},
        {"version 100", EncodedList(MakeList("1", 1), 100)},
        {"header only", Platform::Bytes(good.begin(), good.begin() + 10)},
        {"nine bytes", Platform::Bytes(good.begin(), good.begin() + 9)},
        {"empty", Platform::Bytes{}},
        {"foreign key",
         [&]
         {
             auto b = good;
             b[4] = 1;
             return b;
         }()},
        {"payload cut short", truncated},
        {"corrupt body", corrupt},
    };
    for (const auto& [name, bytes] : cases)
    {
        log->Clear();
        EXPECT_EQ(LoadUtils::LoadFileListFromBytes(bytes), nullptr) << name;
        const auto errors = log->Texts(LogLevel::Error);
        ASSERT_FALSE(errors.empty()) << name;
        EXPECT_THAT(errors.back(), testing::StartsWith("LoadUtils.LoadAssetFileListDict error: ")) << name;
    }
}

// ---- The list in force, on real directories -----------------------------------------------------

using TestSupport::SetPackagedAssetRoot;

class LoadAssetFileListTest : public TestSupport::EngineFixture
{
protected:
    LoadAssetFileListTest() : m_Saved(Platform::Application::Info()) { FileUtils::Initialize(); }
    ~LoadAssetFileListTest() override
    {
        Platform::Application::SetInfo(m_Saved);
        SetPackagedAssetRoot("");
    }

    void Start(Platform::RuntimePlatform platform = Platform::RuntimePlatform::Android)
    {
        Platform::ApplicationInfo info;
        info.Platform = platform;
        info.StreamingAssetsPath = packaged.string();
        info.PersistentDataPath = data.string();
        info.TemporaryCachePath = (dir.Path() / "cache").string();
        Platform::Application::SetInfo(info);
        std::filesystem::create_directories(packaged);
        SetPackagedAssetRoot(packaged.string());
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Frame();
    }

    void Package(const FileListInfo& list)
    {
        TestSupport::WriteBytes(packaged / "files" / kListName, EncodedList(list));
    }
    void Update(const FileListInfo& list, std::int16_t version = 101)
    {
        TestSupport::WriteBytes(data / "files" / kListName, EncodedList(list, version));
        TestSupport::WriteBytes(data / "files" / "123.tt", Platform::Bytes{1, 2, 3}); // an updated resource
    }

    const std::string kListName = StringHash::HashedFileName("filelist.json");
    TestSupport::TempDir dir;
    std::filesystem::path packaged = dir.Path() / "StreamingAssets";
    std::filesystem::path data = dir.Path() / "data";
    std::shared_ptr<AppBridge> bridge;

private:
    Platform::ApplicationInfo m_Saved;
};

// Runs first in its program, and alone in its process under CTest: nothing is loaded yet.
TEST_F(LoadAssetFileListTest, BeforeLoadingNothingIsInForce)
{
    ASSERT_EQ(LoadUtils::FileList(), nullptr);
    EXPECT_FALSE(LoadUtils::AssetIsInit());
    EXPECT_EQ(LoadUtils::GetAssetInfo(kKeyA), nullptr);
    EXPECT_EQ(LoadUtils::GetAllDependencies(kKeyA), nullptr);
    EXPECT_THROW(LoadUtils::PackageVersion(), Platform::NullReferenceError);
    EXPECT_THROW(LoadUtils::ResourceVersion(), Platform::NullReferenceError);
}

// Before the bridge sets the roots, the store's paths would fall back to the working directory.
// A store laid out there is neither read as the update nor deleted.
TEST_F(LoadAssetFileListTest, WithoutRootsNothingIsReadOrDeleted)
{
    if (AppBridge::ResourcePersistentPath().has_value())
        GTEST_SKIP() << "the roots were set by an earlier test of this process";
    const auto stray = dir.Path() / "cwd";
    TestSupport::WriteBytes(stray / "files" / kListName, EncodedList(MakeList("stray", 9)));
    TestSupport::WriteBytes(stray / "files" / "123.tt", Platform::Bytes{1});
    std::filesystem::create_directories(packaged);
    SetPackagedAssetRoot(packaged.string());
    Package(MakeList("1.0", 12)); // newer: a list read from the stray copy would delete it
    const auto saved = std::filesystem::current_path();
    std::filesystem::current_path(stray);

    std::string fullPath;
    EXPECT_FALSE(FileUtils::TryGetPersitentResourceUrl(kListName, fullPath));
    EXPECT_THROW(LoadUtils::CleanupUpdateFolder(), Platform::NullArgumentError);
    EXPECT_THROW(LoadUtils::LoadAssetFileList(), Platform::NullArgumentError);
    std::filesystem::current_path(saved);

    EXPECT_TRUE(std::filesystem::exists(stray / "files" / kListName));
    EXPECT_TRUE(std::filesystem::exists(stray / "files" / "123.tt"));
    EXPECT_EQ(LoadUtils::FileList(), nullptr);
}

TEST_F(LoadAssetFileListTest, PackageAloneIsInForce)
{
    Start();
    Package(MakeList("1.2.0", 3));
    LoadUtils::LoadAssetFileList();
    ASSERT_TRUE(LoadUtils::AssetIsInit());
    EXPECT_EQ(LoadUtils::PackageVersion(), "1.2.0");
    EXPECT_EQ(LoadUtils::ResourceVersion(), 3);
    EXPECT_EQ(Log->Texts(LogLevel::Info),
              (std::vector<std::string>{"LoadAssetFileList", "FileListInfo.Load -> AssetCount: 2",
                                        "LoadAssetFileList inApp PackageVersion:[1.2.0] ResourceVersion:[3]",
                                        "LoadAssetFileList finished"}));

    ASSERT_NE(LoadUtils::GetAssetInfo(kKeyA), nullptr);
    EXPECT_EQ(LoadUtils::GetAssetInfo(kKeyA)->FileSize, 1234);
    const auto* dependencies = LoadUtils::GetAllDependencies(kKeyA);
    ASSERT_NE(dependencies, nullptr);
    EXPECT_EQ(dependencies, &*LoadUtils::FileList()->AssetDict.at(kKeyA).Dependencies); // not a copy
    EXPECT_EQ(LoadUtils::GetAllDependencies(kKeyB), nullptr); // an entry without dependencies
    EXPECT_EQ(LoadUtils::GetAssetInfo(42), nullptr);
    EXPECT_EQ(LoadUtils::GetAllDependencies(42), nullptr);
}

TEST_F(LoadAssetFileListTest, ReconciliationBetweenUpdateAndPackage)
{
    struct Case
    {
        const char* name;
        std::int32_t update, package;
        std::int32_t inForce;
        bool updateKept;
        Platform::OptionalString packageVersion = "2.0.0";
    };
    const Case cases[] = {
        {"update newer", 5, 3, 5, true},
        {"tie keeps the update", 3, 3, 3, true},
        {"package newer", 3, 5, 5, false},
        // The package's version replaces the update's even when the package has none.
        {"update newer, package without a version", 5, 3, 5, true, std::nullopt},
    };
    Start();
    for (const auto& c : cases)
    {
        std::filesystem::remove_all(data);
        Log->Clear();
        FileListInfo update = MakeList("0.9-update", c.update);
        update.AssetDict.erase(kKeyB); // tells the two lists apart
        Update(update);
        Package(MakeList(c.packageVersion, c.package));
        LoadUtils::LoadAssetFileList();

        const FileListInfo* list = LoadUtils::FileList();
        ASSERT_NE(list, nullptr) << c.name;
        EXPECT_EQ(list->ResourceVersion, c.inForce) << c.name;
        EXPECT_EQ(list->PackageVersion, c.packageVersion) << c.name; // always the installed package
        EXPECT_EQ(list->AssetDict.size(), c.updateKept ? 1u : 2u) << c.name;
        EXPECT_TRUE(Log->Contains(LogLevel::Info, "LoadAssetFileList inLocal PackageVersion:[" +
                                                      c.packageVersion.value_or("") + "] ResourceVersion:[" +
                                                      std::to_string(c.update) + "]"))
            << c.name;
        EXPECT_EQ(std::filesystem::exists(data / "files"), c.updateKept) << c.name;
        EXPECT_EQ(Log->Contains(LogLevel::Info, "清空更新目录"), !c.updateKept) << c.name;
        EXPECT_TRUE(std::filesystem::exists(data)) << c.name; // only "files" goes
    }
}

TEST_F(LoadAssetFileListTest, UnreadableUpdatesAreIgnoredAndKept)
{
    Start();
    Package(MakeList("2.0.0", 3));
    const FileListInfo update = MakeList("u", 9);
    Platform::Bytes corrupt = EncodedList(update);
    corrupt[11] ^= 0x55;
    const std::pair<const char*, Platform::Bytes> cases[] = {
        {"container version 102", EncodedList(update, 102)},
        {"corrupt body", corrupt},
        {"not an encoded file", Platform::Bytes{'{', '}'}},
    };
    for (const auto& [name, bytes] : cases)
    {
        Log->Clear();
        TestSupport::WriteBytes(data / "files" / kListName, bytes);
        LoadUtils::LoadAssetFileList();
        ASSERT_NE(LoadUtils::FileList(), nullptr) << name;
        EXPECT_EQ(LoadUtils::ResourceVersion(), 3) << name;
        EXPECT_TRUE(std::filesystem::exists(data / "files" / kListName)) << name;
        EXPECT_TRUE(Log->ContainsSubstring(LogLevel::Error, "LoadUtils.LoadAssetFileListDict error: "))
            << name;
        EXPECT_TRUE(Log->Contains(LogLevel::Info,
                                  "LoadAssetFileList inApp PackageVersion:[2.0.0] ResourceVersion:[3]"))
            << name;
    }
}

TEST_F(LoadAssetFileListTest, MissingOrUnreadablePackageIsAnError)
{
    Start();
    Update(MakeList("u", 9));
    const FileListInfo* before = LoadUtils::FileList();
    EXPECT_THROW(LoadUtils::LoadAssetFileList(), Platform::FileNotFoundError);
    EXPECT_TRUE(Log->Contains(LogLevel::Error, "LoadAssetFileList inApp filelist missing"));
    EXPECT_EQ(LoadUtils::FileList(), before);
    EXPECT_FALSE(Log->Contains(LogLevel::Info, "LoadAssetFileList finished"));

    TestSupport::WriteBytes(packaged / "files" / kListName, Platform::Bytes{1, 2, 3});
    EXPECT_THROW(LoadUtils::LoadAssetFileList(), Platform::FormatError);
    EXPECT_EQ(LoadUtils::FileList(), before);
    EXPECT_TRUE(std::filesystem::exists(data / "files")); // nothing deleted on the way
}

TEST_F(LoadAssetFileListTest, SharedRootReadsNoSeparateUpdate)
{
    Start(Platform::RuntimePlatform::LinuxPlayer);
    ASSERT_TRUE(AppBridge::IsUsePersistentPath());
    Package(MakeList("1.0", 3));
    Update(MakeList("u", 1)); // under the data directory, which is no root here
    LoadUtils::LoadAssetFileList();
    EXPECT_EQ(LoadUtils::ResourceVersion(), 3);
    EXPECT_FALSE(Log->ContainsSubstring(LogLevel::Info, "inLocal"));
    EXPECT_FALSE(Log->Contains(LogLevel::Info, "清空更新目录"));
    EXPECT_TRUE(std::filesystem::exists(data / "files"));
}

TEST_F(LoadAssetFileListTest, CleanupUpdateFolderDeletesOnlyFiles)
{
    Start();
    Update(MakeList("u", 1));
    TestSupport::WriteBytes(data / "other.txt", Platform::Bytes{1});
    LoadUtils::CleanupUpdateFolder();
    EXPECT_FALSE(std::filesystem::exists(data / "files"));
    EXPECT_TRUE(std::filesystem::exists(data / "other.txt"));
    LoadUtils::CleanupUpdateFolder(); // nothing there: no error
    EXPECT_EQ(Log->Texts(LogLevel::Info), (std::vector<std::string>{"清空更新目录", "清空更新目录"}));
}

// Takes every free file descriptor of the process but `spare`, so that opening more files fails
// (EMFILE): a failure that a process running as root meets too.
// The sanitizer runtimes open descriptors of their own (to check memory before they print it),
// so with none left they fail themselves; the tests that exhaust descriptors skip there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerRuntime = true;
#else
constexpr bool kSanitizerRuntime = false;
#endif

class DescriptorsExhausted
{
public:
    explicit DescriptorsExhausted(int spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_Saved);
        rlimit low = m_Saved;
        low.rlim_cur = std::min<rlim_t>(m_Saved.rlim_cur, 4096);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;)
            m_Held.push_back(fd);
        for (int i = 0; i < spare && !m_Held.empty(); ++i)
        {
            ::close(m_Held.back());
            m_Held.pop_back();
        }
    }
    ~DescriptorsExhausted()
    {
        for (const int fd : m_Held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_Saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit m_Saved{};
    std::vector<int> m_Held;
};

// An update list that is there but cannot be read ends the load with that error; it is not
// taken for a missing update.
TEST_F(LoadAssetFileListTest, UpdateListThatCannotBeReadIsAnError)
{
    if (kSanitizerRuntime)
        GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
    Start();
    Package(MakeList("2.0.0", 3));
    Update(MakeList("u", 9));
    const FileListInfo* before = LoadUtils::FileList();
    std::string message;
    {
        DescriptorsExhausted exhausted(0);
        try
        {
            LoadUtils::LoadAssetFileList();
        }
        catch (const Platform::IoError& error)
        {
            message = error.what();
        }
    }
    EXPECT_THAT(message, testing::HasSubstr((data / "files" / kListName).string()));
    EXPECT_EQ(LoadUtils::FileList(), before);
    EXPECT_TRUE(std::filesystem::exists(data / "files" / kListName));
}

// A stale update that cannot be deleted ends the load with that error (and publishes nothing),
// and CleanupUpdateFolder raises it too; the update is out of force all the same.
TEST_F(LoadAssetFileListTest, UpdateThatCannotBeDeletedIsAnError)
{
    Start();
    Package(MakeList("2.0.0", 5));
    Update(MakeList("u", 3));
    TestSupport::WriteBytes(data / "files" / "a" / "b" / "c" / "d" / "e" / "f" / "g.tt", Platform::Bytes{1});
    const FileListInfo* before = LoadUtils::FileList();
    struct Reset
    {
        ~Reset() { Platform::FileOps::Faults::Reset(); }
    } reset;
    // Every removal fails, as on a failing disk.
    Platform::FileOps::Faults::Arm(1, EIO, true, Platform::FileOps::kRemove);
    EXPECT_THROW(LoadUtils::LoadAssetFileList(), Platform::IoError);
    EXPECT_EQ(LoadUtils::FileList(), before);
    EXPECT_TRUE(Log->Contains(LogLevel::Info, "清空更新目录"));
    EXPECT_FALSE(Log->Contains(LogLevel::Info, "LoadAssetFileList finished"));
    // Taken out of force whole before its removal began: no file of it is left under "files"
    // beside the package's list; what could not be removed waits in "files.removed".
    EXPECT_FALSE(std::filesystem::exists(data / "files"));
    EXPECT_TRUE(std::filesystem::exists(data / "files.removed" / "a" / "b" / "c" / "d" / "e" / "f" / "g.tt"));

    // While that cannot be removed, a newer update cannot be set aside either: it stays in
    // force whole, and the error says so.
    Update(MakeList("u", 4));
    EXPECT_THROW(LoadUtils::CleanupUpdateFolder(), Platform::IoError);
    EXPECT_TRUE(std::filesystem::exists(data / "files" / kListName));
    Platform::FileOps::Faults::Reset();
    LoadUtils::CleanupUpdateFolder();
    EXPECT_FALSE(std::filesystem::exists(data / "files"));
    EXPECT_FALSE(std::filesystem::exists(data / "files.removed"));
}

// The list is loaded on a worker while the main thread keeps reading the published slot.
class LoadUtilsConcurrent : public LoadAssetFileListTest
{
};

TEST_F(LoadUtilsConcurrent, PublicationWhileTheMainThreadPolls)
{
    Start();
    Package(MakeList("1.0", 4));
    const FileListInfo* before = LoadUtils::FileList(); // set when earlier tests ran in this process
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            LoadUtils::LoadAssetFileList();
            done = true;
        });
    std::int32_t seen = -1;
    while (!done.load())
        if (const FileListInfo* list = LoadUtils::FileList(); list != nullptr && list != before)
            seen = list->ResourceVersion; // a published list is complete
    worker.join();
    EXPECT_TRUE(seen == -1 || seen == 4);
    EXPECT_EQ(LoadUtils::ResourceVersion(), 4);
}
} // namespace

namespace
{
// The file list's table against std::map as the oracle, through growth, erasure and keys
// that fall into the same probe runs.
TEST(AssetDictionary, AgreesWithAnOrderedMap)
{
    LoadUtils::AssetDictionary table;
    std::map<std::uint32_t, std::int32_t> oracle;
    std::mt19937 random(11);
    for (int step = 0; step < 20000; ++step)
    {
        // Few distinct keys, many of them multiples of a power of two, so runs collide.
        const std::uint32_t key = (random() % 3000) << (step % 3 == 0 ? 20 : 0);
        if (random() % 3 == 0)
            EXPECT_EQ(table.erase(key), oracle.erase(key) == 1);
        else
        {
            LoadUtils::AssetInfo info;
            info.FileSize = step;
            EXPECT_EQ(table.emplace(key, info), oracle.emplace(key, step).second);
        }
        if (step % 997 == 0)
        {
            ASSERT_EQ(table.size(), oracle.size());
            for (const auto& [k, size] : oracle)
            {
                ASSERT_TRUE(table.contains(k));
                EXPECT_EQ(table.at(k).FileSize, size);
            }
            std::size_t seen = 0;
            for (const auto& [k, info] : table)
                seen += oracle.at(k) == info.FileSize ? 1 : 0;
            EXPECT_EQ(seen, oracle.size());
        }
    }
    EXPECT_EQ(table.find(0xFFFFFFFFu), nullptr);
    EXPECT_THROW(table.at(0xFFFFFFFFu), Platform::ArgumentError);
    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.contains(oracle.empty() ? 0 : oracle.begin()->first));
}
} // namespace

namespace
{
std::vector<std::uint32_t> KeysInOrder(const LoadUtils::AssetDictionary& table)
{
    std::vector<std::uint32_t> keys;
    for (const auto& entry : table)
        keys.push_back(entry.first);
    return keys;
}

// A list as the packer writes it adds its keys in ascending order, which the table keeps without
// an index until a key comes out of order or one is erased; lookups must be right before and
// after that.
TEST(AssetDictionary, KeysInAscendingOrderAndTheFirstOneOutOfOrder)
{
    LoadUtils::AssetDictionary table;
    table.reserve(4);
    std::vector<std::uint32_t> keys;
    for (std::uint32_t key = 10; key <= 1000; key += 10)
    {
        LoadUtils::AssetInfo info;
        info.FileSize = static_cast<std::int32_t>(key);
        EXPECT_TRUE(table.emplace(key, info));
        keys.push_back(key);
    }
    const auto expectLookups = [&](const char* when)
    {
        for (std::uint32_t key = 0; key <= 1010; ++key)
        {
            const bool present = std::find(keys.begin(), keys.end(), key) != keys.end();
            ASSERT_EQ(table.contains(key), present) << when << ": key " << key;
            if (present)
            {
                EXPECT_EQ(table.at(key).FileSize, static_cast<std::int32_t>(key)) << when;
            }
        }
        EXPECT_FALSE(table.contains(0xFFFFFFFFu)) << when;
        EXPECT_EQ(KeysInOrder(table), keys) << when;
    };
    expectLookups("ascending");

    LoadUtils::AssetInfo other;
    other.FileSize = -1;
    EXPECT_FALSE(table.emplace(500, other)); // present: not replaced
    EXPECT_FALSE(table.emplace(1000, other));
    EXPECT_TRUE(table.erase(1000)); // the last key: the order stays ascending
    keys.pop_back();
    EXPECT_FALSE(table.erase(1000));
    EXPECT_FALSE(table.erase(15));
    expectLookups("after erasing the last key");

    LoadUtils::AssetInfo early;
    early.FileSize = 5;
    EXPECT_TRUE(table.emplace(5, early)); // out of order
    keys.push_back(5);
    expectLookups("after a key out of order");

    EXPECT_TRUE(table.erase(20)); // the last entry takes its place
    keys[1] = 5;
    keys.pop_back();
    expectLookups("after erasing in the middle");

    table.clear();
    EXPECT_TRUE(table.empty());
    EXPECT_FALSE(table.contains(10));
    EXPECT_TRUE(table.emplace(3, early));
    EXPECT_TRUE(table.emplace(1, early));
    EXPECT_EQ(KeysInOrder(table), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_TRUE(table.contains(1) && table.contains(3) && !table.contains(2));
}

// Ascending keys over the whole key range, as a real list has them: spread out, in clusters of
// neighbouring keys, at both ends of the range, with the last keys erased and smaller ones
// appended after them; reserved ahead or grown one key at a time.
TEST(AssetDictionary, AscendingKeysOverTheWholeKeyRange)
{
    for (const bool reserved : {true, false})
    {
        LoadUtils::AssetDictionary table;
        std::set<std::uint32_t> oracle;
        if (reserved)
            table.reserve(5000);
        std::mt19937 random(5);
        std::uint32_t next = 0;
        const auto add = [&](std::uint32_t key)
        {
            LoadUtils::AssetInfo info;
            info.FileSize = static_cast<std::int32_t>(key & 0x7FFFFFFF);
            ASSERT_TRUE(table.emplace(key, info)) << key;
            oracle.insert(key);
        };
        const auto check = [&](const char* when)
        {
            ASSERT_EQ(table.size(), oracle.size()) << when;
            for (const std::uint32_t key : oracle)
            {
                ASSERT_NE(table.find(key), nullptr) << when << ": key " << key;
                EXPECT_EQ(table.find(key)->FileSize, static_cast<std::int32_t>(key & 0x7FFFFFFF));
                for (const std::uint32_t near : {key - 1, key + 1})
                    EXPECT_EQ(table.find(near) != nullptr, oracle.contains(near)) << when << ": key " << near;
            }
        };
        add(0);
        for (int step = 0; step < 4000 && next < 0xFFF00000u; ++step)
        {
            // Mostly spread out, sometimes a run of neighbours.
            next += step % 50 < 10 ? 1 : 1 + random() % 2000000;
            add(next);
            if (step % 500 == 499)
            {
                check("growing");
                // The last keys go; smaller keys than theirs follow.
                for (int i = 0; i < 3; ++i)
                {
                    ASSERT_TRUE(table.erase(*oracle.rbegin()));
                    oracle.erase(std::prev(oracle.end()));
                }
                next = *oracle.rbegin();
                check("after erasing the last keys");
            }
        }
        add(0xFFFFFFFFu);
        check(reserved ? "reserved" : "grown");
        EXPECT_EQ(table.find(0xFFFFFFFEu), nullptr);
    }
}

TEST(AssetDictionary, EqualityIgnoresTheOrderButNotTheEntries)
{
    LoadUtils::AssetInfo a, b;
    a.FileSize = 1;
    b.FileSize = 2;
    b.Md5 = Platform::Bytes(16, 1);
    LoadUtils::AssetDictionary ascending, descending;
    ascending.emplace(1, a);
    ascending.emplace(2, b);
    descending.emplace(2, b);
    descending.emplace(1, a);
    EXPECT_EQ(ascending, descending);
    descending.at(2).Md5.reset();
    EXPECT_NE(ascending, descending);
    descending.erase(2);
    EXPECT_NE(ascending, descending);
}
} // namespace
