/*
 * Checks how a resource URL is resolved to a file on disk: first in the update copy under the
 * persistent data directory, then in the packaged assets. Stored files sit under "files" by the
 * hash of their URL, so a test lays out files by hashed name and then asks by URL. The fixture
 * points the application info and the packaged root at a temporary directory and runs one frame of
 * a bridge, which must happen before any lookup. Later tests repeat the lookups with the form that
 * also opens the file, and after the directories have changed underneath it. The application info
 * and packaged root are shared by the process, so what a test sets is undone at its end.
 */
#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Loader/AsyncLoadUtils.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Engine/Scene.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/IO/FileDescriptor.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using Platform::RuntimePlatform;
using Type = FileUtils::ResourcePathType;

namespace
{
using TestSupport::SetPackagedAssetRoot;

// Creates the missing parent folders first, because an ofstream does not make directories and
// would fail without an error here. The one-byte content matters only for existence tests; tests
// that compare content write their own text.
void Touch(const std::filesystem::path& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A packaged-assets directory (also the native library's root) and a data directory, with the
// roots fixed by a bridge's first frame.
class ResourceLocation : public TestSupport::EngineFixture
{
protected:
    ResourceLocation() : m_Saved(Platform::Application::Info()) {}
    ~ResourceLocation() override
    {
        Platform::Application::SetInfo(m_Saved);
        SetPackagedAssetRoot("");
    }

    // Everything the bridge reads must be in place before it is created, since its first frame
    // fixes the roots. The platform decides the layout: with Android the data directory is a
    // separate root, with LinuxPlayer the packaged directory serves as the shared one. Only the
    // packaged directory is created here, so the data directory does not exist until a test writes
    // into it.
    void Start(RuntimePlatform platform)
    {
        Platform::ApplicationInfo info;
        info.Platform = platform;
        info.StreamingAssetsPath = (dir.Path() / "StreamingAssets").string();
        info.PersistentDataPath = (dir.Path() / "data").string();
        info.TemporaryCachePath = (dir.Path() / "cache").string();
        Platform::Application::SetInfo(info);
        std::filesystem::create_directories(info.StreamingAssetsPath);
        SetPackagedAssetRoot(info.StreamingAssetsPath);
        bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
        Frame();
    }

    std::filesystem::path Packaged(const std::string& path) const
    {
        return dir.Path() / "StreamingAssets" / "files" / StringHash::HashedFileName(path);
    }
    std::filesystem::path Data(const std::string& path) const
    {
        return dir.Path() / "data" / "files" / StringHash::HashedFileName(path);
    }

    // Declared before the bridge, so it is destroyed after the fixture has dropped its reference
    // to the bridge.
    TestSupport::TempDir dir;
    std::shared_ptr<AppBridge> bridge;

private:
    Platform::ApplicationInfo m_Saved;
};

// Expects an absolute path for a file found in the update copy, but a path relative to the
// packaged root for one found in the package. A URL found nowhere still yields the relative
// packaged form, along with Invalid.
TEST_F(ResourceLocation, SeparateUpdateCopyIsPreferredThenThePackage)
{
    Start(RuntimePlatform::Android);
    ASSERT_FALSE(AppBridge::IsUsePersistentPath());
    Touch(Packaged("ui/both.prefab"));
    Touch(Data("ui/both.prefab"));
    Touch(Packaged("ui/packaged.prefab"));
    Touch(Data("ui/update-only.prefab"));

    struct Case
    {
        std::string url;
        Type type;
        std::string fullPath;
    };
    const std::string dataRoot = (dir.Path() / "data").string() + "/";
    const Case cases[] = {
        {"ui/both.prefab", Type::Persistent,
         dataRoot + "files/" + StringHash::HashedFileName("ui/both.prefab")},
        {"ui/update-only.prefab", Type::Persistent,
         dataRoot + "files/" + StringHash::HashedFileName("ui/update-only.prefab")},
        {"ui/packaged.prefab", Type::InApp, "files/" + StringHash::HashedFileName("ui/packaged.prefab")},
        {"ui/missing.prefab", Type::Invalid, "files/" + StringHash::HashedFileName("ui/missing.prefab")},
        {"UI/packaged.prefab", Type::Invalid,
         "files/" + StringHash::HashedFileName("UI/packaged.prefab")}, // case counts
    };
    for (const auto& c : cases)
    {
        // A leftover value shows up in the comparison if any outcome, Invalid included, fails to
        // write the path.
        std::string fullPath = "stale";
        EXPECT_EQ(FileUtils::GetResourcePathType(c.url, fullPath), c.type) << c.url;
        EXPECT_EQ(fullPath, c.fullPath) << c.url;
    }
}

TEST_F(ResourceLocation, SharedRootUsesOrdinaryFileAccessOnly)
{
    Start(RuntimePlatform::LinuxPlayer);
    ASSERT_TRUE(AppBridge::IsUsePersistentPath());
    Touch(Packaged("ui/packaged.prefab"));
    // Present only where the native reader looks: not consulted when the roots are shared.
    Touch(dir.Path() / "elsewhere" / "files" / StringHash::HashedFileName("ui/native-only.prefab"));
    // Moved after the first frame, so the packaged root and the bridge's root now differ. The
    // first file exists only under the bridge's root and the second only under this one, which
    // tells apart which of them a lookup used.
    SetPackagedAssetRoot((dir.Path() / "elsewhere").string());

    const std::string root = (dir.Path() / "StreamingAssets").string() + "/files/";
    std::string fullPath;
    EXPECT_EQ(FileUtils::GetResourcePathType("ui/packaged.prefab", fullPath), Type::Persistent);
    EXPECT_EQ(fullPath, root + StringHash::HashedFileName("ui/packaged.prefab"));
    EXPECT_EQ(FileUtils::GetResourcePathType("ui/native-only.prefab", fullPath), Type::Invalid);
    EXPECT_EQ(fullPath, root + StringHash::HashedFileName("ui/native-only.prefab"));
}

// These lookups take a name that is already hashed, unlike GetResourcePathType, which hashes the
// URL itself. The literal 1400649656.tt has to be the hashed name of filelist.json for the first
// lookup to succeed, so the test pins the hash as well.
TEST_F(ResourceLocation, SingleLookupsSetThePathEitherWay)
{
    Start(RuntimePlatform::Android);
    Touch(Packaged("filelist.json"));
    std::filesystem::create_directories(Data("a-directory"));

    std::string fullPath;
    EXPECT_TRUE(FileUtils::TryGetInAppResourceUrl("1400649656.tt", fullPath));
    EXPECT_EQ(fullPath, "files/1400649656.tt");
    // The same string still holds the in-app path from the lookup above, so the next check proves
    // that a failed lookup overwrites it.
    EXPECT_FALSE(FileUtils::TryGetPersitentResourceUrl("1400649656.tt", fullPath));
    EXPECT_EQ(fullPath, (dir.Path() / "data").string() + "/files/1400649656.tt");
    // A directory under the hashed name is not a stored file.
    EXPECT_FALSE(FileUtils::TryGetPersitentResourceUrl(StringHash::HashedFileName("a-directory"), fullPath));
}

// The form that opens what it finds gives the same answers and paths as the plain test, hands
// over exactly the files of the persistent copy, and is never held by a pipe under a stored name.
TEST_F(ResourceLocation, OpeningTestAgreesWithThePlainOne)
{
    Start(RuntimePlatform::Android);
    ASSERT_FALSE(AppBridge::IsUsePersistentPath());
    TestSupport::WriteText(Data("ui/update.prefab"), "update");
    Touch(Packaged("ui/packaged.prefab"));
    TestSupport::WriteText(Data("ui/both.prefab"), "both, update");
    Touch(Packaged("ui/both.prefab"));
    std::filesystem::create_directories(Data("ui/directory"));
    Touch(Packaged("ui/pipe"));
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a careless open would hang the test. mkfifo makes no parent folders; "files" already
    // exists because the entries above are stored in it.
    ASSERT_EQ(::mkfifo(Data("ui/pipe").c_str(), 0600), 0);
    std::filesystem::create_symlink(Data("ui/update.prefab"), Data("ui/link"));

    struct Case
    {
        std::string url;
        Type type;
        std::string content; // what the handed-over file holds; empty: nothing handed over
    };
    const Case cases[] = {
        {"ui/update.prefab", Type::Persistent, "update"},
        {"ui/both.prefab", Type::Persistent, "both, update"},
        {"ui/link", Type::Persistent, "update"}, // links followed, as by the plain test
        {"ui/packaged.prefab", Type::InApp, ""},
        {"ui/directory", Type::Invalid, ""},
        {"ui/pipe", Type::InApp, ""}, // no file in the update copy: the package's answers
        {"ui/missing", Type::Invalid, ""},
    };
    for (const auto& c : cases)
    {
        std::string plainPath, openedPath = "stale";
        // Starts out holding an open descriptor, so the InApp and Invalid cases pass only if the
        // call empties it. One left untouched would still test true below.
        Platform::FileDescriptor opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(FileUtils::GetResourcePathType(c.url, plainPath), c.type) << c.url;
        EXPECT_EQ(FileUtils::GetResourcePathType(c.url, openedPath, opened), c.type) << c.url;
        EXPECT_EQ(openedPath, plainPath) << c.url;
        ASSERT_EQ(static_cast<bool>(opened), !c.content.empty()) << c.url;
        if (opened)
        {
            const auto bytes = AsyncLoadUtils::ReadOpenedFile(opened, openedPath);
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content) << c.url;
        }
    }
}

// The test of the update copy keeps a handle of its root between calls: what it answers must
// still be what a lookup of the full path would give after the version in force was switched
// (the switch exchanges "files" with the staged folder in one rename), after the update was
// set aside, after the roots changed, and after the root itself was removed and made again.
TEST_F(ResourceLocation, LookupsFollowSwitchedVersionsAndRoots)
{
    Start(RuntimePlatform::Android);
    ASSERT_FALSE(AppBridge::IsUsePersistentPath());
    Touch(Packaged("ui/old.prefab"));
    TestSupport::WriteText(Data("ui/old.prefab"), "old");
    TestSupport::WriteText(Data("ui/both.prefab"), "both, old");
    // Staged files lie directly in the staging folder under their hashed names, the same layout as
    // "files", so the two folders can be exchanged whole.
    const auto staged = [&](const std::string& path)
    { return dir.Path() / "data" / "update" / "staging" / StringHash::HashedFileName(path); };
    TestSupport::WriteText(staged("ui/new.prefab"), "new");
    TestSupport::WriteText(staged("ui/both.prefab"), "both, new");

    struct Case
    {
        std::string url;
        Type type;
        std::string content; // what the opening form hands over; empty: nothing
    };
    // Runs both forms of the lookup for each URL and labels failures with the moment. The ASSERT
    // leaves only this lambda, so the later moments are still checked after a failure.
    const auto check = [&](const char* moment, std::initializer_list<Case> cases)
    {
        for (const auto& c : cases)
        {
            std::string fullPath;
            Platform::FileDescriptor opened;
            EXPECT_EQ(FileUtils::GetResourcePathType(c.url, fullPath), c.type) << moment << ": " << c.url;
            EXPECT_EQ(FileUtils::GetResourcePathType(c.url, fullPath, opened), c.type)
                << moment << ": " << c.url;
            ASSERT_EQ(static_cast<bool>(opened), !c.content.empty()) << moment << ": " << c.url;
            if (opened)
            {
                const auto bytes = AsyncLoadUtils::ReadOpenedFile(opened, fullPath);
                EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.content) << moment << ": " << c.url;
            }
        }
    };
    check("before the switch", {{"ui/old.prefab", Type::Persistent, "old"},
                                {"ui/both.prefab", Type::Persistent, "both, old"},
                                {"ui/new.prefab", Type::Invalid, ""}});

    // A directory handle follows its folder through a rename, so one kept on "files" itself would
    // go on answering from the old version after this exchange.
    const std::string files = (dir.Path() / "data" / "files").string();
    ASSERT_EQ(Platform::FileOps::Rename2((dir.Path() / "data" / "update" / "staging").string(), files,
                                         RENAME_EXCHANGE),
              0);
    // The old version now lies in staging. ui/old.prefab is missing from the new one and falls
    // back to its packaged copy, while ui/both.prefab changes content under an unchanged path.
    check("after the switch", {{"ui/old.prefab", Type::InApp, ""},
                               {"ui/both.prefab", Type::Persistent, "both, new"},
                               {"ui/new.prefab", Type::Persistent, "new"}});

    ASSERT_EQ(Platform::FileOps::Rename(files, files + ".removed"), 0);
    // Staging still holds the old ui/both.prefab and "files.removed" the new one. Invalid shows
    // that neither folder is consulted.
    check("with the update set aside", {{"ui/old.prefab", Type::InApp, ""},
                                        {"ui/both.prefab", Type::Invalid, ""},
                                        {"ui/new.prefab", Type::Invalid, ""}});

    // The root removed and made again under the same name, with other files.
    std::filesystem::remove_all(dir.Path() / "data");
    // Recreates the data directory as a new one with the same path. A handle on the deleted
    // directory could not see this file, so finding it requires noticing the replacement.
    TestSupport::WriteText(Data("ui/again.prefab"), "again");
    check("in the root made again",
          {{"ui/again.prefab", Type::Persistent, "again"}, {"ui/new.prefab", Type::Invalid, ""}});

    // Other roots: the next bridge's.
    TestSupport::TempDir other;
    Platform::ApplicationInfo info = Platform::Application::Info();
    // Only the data path changes. The packaged root stays, which is why ui/old.prefab is still
    // InApp at the end.
    info.PersistentDataPath = (other.Path() / "data").string();
    Platform::Application::SetInfo(info);
    Platform::Scene::Main().DestroyImmediate(bridge->GetSceneObject());
    bridge = Platform::SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    Frame();
    // Guards the checks that follow: they mean something only once the new bridge's frame has
    // replaced the root.
    ASSERT_EQ(AppBridge::ResourcePersistentPath(), (other.Path() / "data").string() + "/");
    TestSupport::WriteText(other.Path() / "data" / "files" / StringHash::HashedFileName("ui/other.prefab"),
                           "other");
    // ui/again.prefab still exists under the former root, so Invalid proves that root is no longer
    // searched.
    check("under other roots", {{"ui/other.prefab", Type::Persistent, "other"},
                                {"ui/again.prefab", Type::Invalid, ""},
                                {"ui/old.prefab", Type::InApp, ""}});
}

TEST_F(ResourceLocation, NullUrlIsRefused)
{
    Start(RuntimePlatform::Android);
    std::string fullPath;
    // A default-constructed string_view has a null data pointer, which stands for a null string
    // here.
    EXPECT_THROW(FileUtils::GetResourcePathType(std::string_view(), fullPath), Platform::NullReferenceError);
}

TEST(FileProtocol, WindowsHasThreeSlashes)
{
    const auto saved = Platform::Application::Info();
    const std::pair<RuntimePlatform, const char*> cases[] = {
        {RuntimePlatform::WindowsEditor, "file:///"}, {RuntimePlatform::WindowsPlayer, "file:///"},
        {RuntimePlatform::Android, "file://"},        {RuntimePlatform::OSXEditor, "file://"},
        {RuntimePlatform::LinuxPlayer, "file://"},
    };
    for (const auto& [platform, protocol] : cases)
    {
        auto info = saved;
        info.Platform = platform;
        Platform::Application::SetInfo(info);
        EXPECT_EQ(FileUtils::GetFileProtocol(), protocol) << Platform::ToString(platform);
    }
    // Restored by hand because this test has no fixture. A failed EXPECT_EQ does not end the loop,
    // so this line is reached after a mismatch too.
    Platform::Application::SetInfo(saved);
}
} // namespace
