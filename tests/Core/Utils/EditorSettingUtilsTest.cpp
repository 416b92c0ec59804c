/*
 * Checks the JSON settings store: typed getters with defaults, setters that save at once, and
 * loading at construction. Most tests build a store on a path in a temporary directory, change it
 * through the setters, then read the file back with separate helpers to compare memory and disk.
 * Each store keeps its own document in memory, so several tests open a second instance or alter
 * the file behind the store's back. The last tests cover the shared store, whose path depends on
 * the application info and on a bridge having run a frame.
 */
#include "appbridge/Utils/EditorSettingUtils.h"

#include "Support/EngineFixture.h"
#include "Support/TestSupport.h"
#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/App/Application.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Json.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>

using namespace Platform;

namespace
{
// The stored document, checked to start with the UTF-8 byte-order mark.
JsonValue StoredDocument(const std::filesystem::path& file)
{
    const std::string text = TestSupport::ReadText(file);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The three mark bytes are then cut off before parsing. A missing mark throws, which fails the
    // calling test.
    if (text.rfind("\xEF\xBB\xBF", 0) != 0)
        throw std::runtime_error("no byte-order mark in " + file.string());
    return JsonValue::parse(text.substr(3));
}

// Dir must be declared before File, because File is built from it. The folder "sub" is not made
// here: tests that write the file before opening a store have to create it first.
class EditorSettingUtilsTest : public testing::Test
{
protected:
    TestSupport::TempDir Dir;
    std::filesystem::path File = Dir.Path() / "sub" / "settings.json";
};
} // namespace

TEST_F(EditorSettingUtilsTest, WithoutAFileGettersGiveDefaultsAndTheFirstSetWritesOneMember)
{
    EditorSettingUtils settings(File.string());
    EXPECT_TRUE(std::filesystem::is_directory(File.parent_path())); // the directory is made at once
    EXPECT_EQ(settings.GetString("s", "x"), "x");
    EXPECT_EQ(settings.GetString("s", std::nullopt), std::nullopt);
    EXPECT_EQ(settings.GetInt("i", 7), 7);
    EXPECT_EQ(settings.GetFloat("f", 1.5f), 1.5f);
    EXPECT_TRUE(settings.GetBool("b", true));
    // Neither opening the store nor asking for defaults may leave a file behind; only a set
    // writes.
    EXPECT_FALSE(std::filesystem::exists(File));

    settings.SetInt("a", 5);
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"a":5})"));
    EXPECT_EQ(TestSupport::ReadText(File), "\xEF\xBB\xBF{\"a\":5}"); // compact rendering
}

TEST_F(EditorSettingUtilsTest, GettersAreStrictAboutTheJsonType)
{
    EditorSettingUtils settings(File.string());
    settings.SetInt("a", 5);
    EXPECT_EQ(settings.GetInt("a", 7), 5);
    EXPECT_EQ(settings.GetString("a", "x"), "x");
    // An integer can be read as a float, while the string and boolean getters fall back to their
    // defaults for the same member.
    EXPECT_EQ(settings.GetFloat("a", 0), 5.0f); // a number is a number
    EXPECT_FALSE(settings.GetBool("a", false));

    settings.SetString("a", "12");
    // A string of digits is not converted, so the default 7 comes back and not 12.
    EXPECT_EQ(settings.GetInt("a", 7), 7);
    EXPECT_EQ(settings.GetString("a", "x"), "12");

    settings.SetBool("a", true);
    EXPECT_EQ(settings.GetInt("a", 7), 7);
    EXPECT_EQ(settings.GetFloat("a", 2.5f), 2.5f); // a boolean is no number
    EXPECT_TRUE(settings.GetBool("a", false));
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"a":true})")); // one member, replaced each time
}

TEST_F(EditorSettingUtilsTest, ValuesSurviveANewInstanceButNotASecondOpenOne)
{
    // Both stores are opened while no file exists, so each starts from an empty document of its
    // own.
    EditorSettingUtils first(File.string());
    EditorSettingUtils second(File.string());
    first.SetString("name", "Ünïcode ✓");
    first.SetFloat("scale", 0.1f);
    first.SetInt("min", std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(second.GetString("name", "none"), "none"); // read once, at construction

    EditorSettingUtils third(File.string());
    EXPECT_EQ(third.GetString("name", "none"), "Ünïcode ✓");
    EXPECT_EQ(third.GetFloat("scale", 0), 0.1f);
    EXPECT_EQ(third.GetInt("min", 0), std::numeric_limits<std::int32_t>::min());
    // The text must be the short form of the float. Widening 0.1f to double and printing that in
    // full would give 0.10000000149011612.
    EXPECT_THAT(TestSupport::ReadText(File), testing::HasSubstr("\"scale\":0.1"));

    // The other open instance overwrites the file with its own document at its next set.
    second.SetBool("flag", true);
    // The values name, scale and min are gone: a save writes the whole document of its instance
    // and does not merge with the file. Two open stores on one path therefore lose each other's
    // changes.
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"flag":true})"));
}

TEST_F(EditorSettingUtilsTest, StoredFileIsReadWithOrWithoutByteOrderMark)
{
    std::filesystem::create_directories(File.parent_path());
    const struct
    {
        std::string text;
        // The default passed below is 42, a value that no numeric case yields, so it marks the
        // case where the member is refused for its type.
        std::int32_t expected;
    } cases[] = {
        {"\xEF\xBB\xBF{\"n\": 3}", 3},
        {"{\"n\": 3}", 3},
        {"{\"n\": 3.9}", 3}, // fractions cut toward zero
        {"{\"n\": -3.9}", -3},
        {"{\"n\": 1e20}", 2147483647}, // clamped, never undefined
        {"{\"n\": 4294967296}", 2147483647},
        {"{\"n\": -1e20}", -2147483647 - 1},
        {"{\"n\": \"3\"}", 42},
    };
    for (const auto& c : cases)
    {
        TestSupport::WriteText(File, c.text);
        EditorSettingUtils settings(File.string());
        EXPECT_EQ(settings.GetInt("n", 42), c.expected) << c.text;
    }
}

TEST_F(EditorSettingUtilsTest, UnreadableFilesMakeTheConstructorFailNamingTheFile)
{
    std::filesystem::create_directories(File.parent_path());
    // Broken syntax, valid JSON whose top level is not an object, and an empty file are all
    // refused. An empty file is thus not treated like a missing one, which gives an empty store.
    for (const std::string text : {"{not json", "[1, 2]", "5", ""})
    {
        TestSupport::WriteText(File, text);
        try
        {
            EditorSettingUtils settings(File.string());
            // Reached only when the constructor did not throw. An exception of another type is not
            // caught here and fails the test as well.
            ADD_FAILURE() << "no error for " << text;
        }
        catch (const FormatError& error)
        {
            EXPECT_THAT(error.what(), testing::HasSubstr(File.string())) << text;
        }
        EXPECT_EQ(TestSupport::ReadText(File), text); // nothing overwritten
    }
    EXPECT_THROW(EditorSettingUtils("settings.json"), ArgumentError); // no directory part
}

// Saving writes the document out recursively: a file nested deeper than the limit is refused
// when it is loaded, so that no later set runs out of stack.
TEST_F(EditorSettingUtilsTest, NestingIsRefusedBeyondTheLimitWhenLoading)
{
    std::filesystem::create_directories(File.parent_path());
    // The document's object, then `arrays` arrays inside it.
    const auto nested = [](int arrays)
    { return "{\"deep\": " + std::string(arrays, '[') + std::string(arrays, ']') + ", \"n\": 1}"; };
    struct Case
    {
        int Depth;
        bool Loads;
    };
    // The document's object is the first level, hence the one less passed to nested. With the
    // limit of 64 that the message names, 63 arrays inside the object load and 64 do not. The case
    // of 100,000 shows that the refusal itself does not exhaust the stack.
    for (const Case c : {Case{EditorSettingUtils::kMaxNesting, true},
                         Case{EditorSettingUtils::kMaxNesting + 1, false}, Case{100'000, false}})
    {
        const std::string text = nested(c.Depth - 1);
        TestSupport::WriteText(File, text);
        if (c.Loads)
        {
            EditorSettingUtils settings(File.string());
            // The member n comes after the deep one, so reading it proves that the whole text was
            // taken in.
            EXPECT_EQ(settings.GetInt("n", 0), 1);
            // Saving at the greatest allowed depth must work too, as that is the step the limit
            // protects.
            settings.SetInt("n", 2);
            EXPECT_EQ(StoredDocument(File)["n"], 2);
            continue;
        }
        try
        {
            EditorSettingUtils settings(File.string());
            ADD_FAILURE() << "loaded a document nested " << c.Depth << " deep";
        }
        catch (const FormatError& error)
        {
            EXPECT_THAT(error.what(), testing::HasSubstr(File.string())) << c.Depth;
            // The number is spelled out here, while the cases use kMaxNesting; changing the limit
            // means changing this text too.
            EXPECT_THAT(error.what(), testing::HasSubstr("nests deeper than 64")) << c.Depth;
        }
        EXPECT_EQ(TestSupport::ReadText(File), text) << c.Depth; // nothing overwritten
    }
}

TEST_F(EditorSettingUtilsTest, RejectedValuesChangeNothing)
{
    EditorSettingUtils settings(File.string());
    settings.SetFloat("f", 2.5f);
    // JSON has no way to write NaN or infinity, so such values must be stopped before they reach
    // the document.
    EXPECT_THROW(settings.SetFloat("f", std::numeric_limits<float>::quiet_NaN()), ArgumentError);
    EXPECT_THROW(settings.SetFloat("f", std::numeric_limits<float>::infinity()), ArgumentError);
    // Neither byte can occur in UTF-8. The key in the next check is a lead byte without its
    // continuation, so keys are validated as well as values.
    EXPECT_THROW(settings.SetString("f", "\xFF\xFE"), ArgumentError);
    EXPECT_THROW(settings.SetInt("\xC3", 1), ArgumentError);
    // The earlier value is still there in memory and on disk, so the arguments are checked before
    // the old member is replaced.
    EXPECT_EQ(settings.GetFloat("f", 0), 2.5f);
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"f":2.5})"));
}

TEST_F(EditorSettingUtilsTest, FailedSaveKeepsTheValueForTheNextSave)
{
    EditorSettingUtils settings(File.string());
    // Made after the constructor, so that the save, not the load, is what meets the directory.
    std::filesystem::create_directories(File); // a directory where the file should go
    EXPECT_THROW(settings.SetInt("a", 1), IoError);
    // Unlike a rejected value, a valid value whose save failed stays in memory. The next
    // successful set writes both members.
    EXPECT_EQ(settings.GetInt("a", 0), 1);
    // Works because the directory is empty; it clears the path so that the next save can create a
    // file there.
    std::filesystem::remove(File);
    settings.SetInt("b", 2);
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"a":1,"b":2})"));
}

TEST_F(EditorSettingUtilsTest, SaveMakesTheFolderAgainAndLoadReadsOnlyOnce)
{
    EditorSettingUtils settings(File.string());
    settings.SetInt("a", 1);
    std::filesystem::remove_all(File.parent_path());
    settings.SetInt("b", 2);
    EXPECT_EQ(StoredDocument(File), JsonValue::parse(R"({"a":1,"b":2})"));

    // The file now says 9, but the store still answers 1 from memory. Calling LoadSettings again
    // is no way to pick up outside changes.
    TestSupport::WriteText(File, R"({"a":9})");
    settings.LoadSettings(); // a loaded document is kept, not read again
    EXPECT_EQ(settings.GetInt("a", 0), 1);
    EXPECT_EQ(settings.GetInt("b", 0), 2);
}

TEST_F(EditorSettingUtilsTest, FloatsIgnoreACommaDecimalLocale)
{
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed call leaves the locale unchanged, so skipping here needs no restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    {
        EditorSettingUtils settings(File.string());
        settings.SetFloat("scale", 0.1f);
        settings.SetFloat("big", 1234.5f);
        EXPECT_EQ(settings.GetFloat("scale", 0), 0.1f);
        // A second store under the same locale covers parsing as well as writing. Code that
        // follows the C locale would expect 0,1 and could stop at the point.
        EditorSettingUtils reread(File.string());
        EXPECT_EQ(reread.GetFloat("scale", 0), 0.1f);
        EXPECT_EQ(reread.GetFloat("big", 0), 1234.5f);
    }
    // The locale belongs to the whole process, so it is put back before later tests run.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_THAT(TestSupport::ReadText(File), testing::HasSubstr("\"scale\":0.1"));
}

TEST(EditorSettingUtilsPathTest, SharedFileNameIsJoinedWithOneSeparator)
{
    const struct
    {
        Platform::OptionalString directory;
        std::string expected;
    } cases[] = {
        {"/data/cache", "/data/cache/EditorSettings.json"},
        {"/data/cache/", "/data/cache/EditorSettings.json"},
        {"C:\\Temp\\", "C:\\Temp\\EditorSettings.json"},
        {"", "EditorSettings.json"},
        {std::nullopt, "EditorSettings.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorSettingUtils::SettingsPathIn(c.directory), c.expected)
            << c.directory.value_or("(null)");
}

namespace
{
// Saves the application info before the test changes it and restores it in the destructor, which
// also runs when a check fails. Otherwise later tests would inherit the temporary cache path.
class EditorSettingSharedTest : public TestSupport::EngineFixture
{
protected:
    EditorSettingSharedTest() : m_SavedInfo(Application::Info()) {}
    ~EditorSettingSharedTest() override { Application::SetInfo(m_SavedInfo); }

private:
    ApplicationInfo m_SavedInfo;
};
} // namespace

TEST_F(EditorSettingSharedTest, SharedStoreLivesInTheTemporaryPathOnceItIsKnown)
{
    // Before any bridge fixed the roots the path is the bare file name: the store cannot be
    // made, and nothing is kept.
    if (!AppBridge::TemporaryPath())
    {
        EXPECT_THROW(EditorSettingUtils::EditorSetting(), ArgumentError);
        EXPECT_FALSE(std::filesystem::exists("EditorSettings.json"));
    }

    // The shared store lives for the process, so its directory does too.
    static TestSupport::TempDir dir;
    // Edits a copy, so the other fields keep their current values. It must be set before the
    // bridge's first frame, because that is when the path is taken over.
    ApplicationInfo info = Application::Info();
    info.TemporaryCachePath = (dir.Path() / "cache").string(); // no trailing separator
    Application::SetInfo(info);
    SceneObject::Create("AppBridge")->AddComponent<AppBridge>();
    Frame(); // the bridge fixes its roots at its first frame

    EditorSettingUtils& shared = EditorSettingUtils::EditorSetting();
    // Both calls must return the same object, or two callers would hold separate documents and
    // overwrite each other's saves.
    EXPECT_EQ(&EditorSettingUtils::EditorSetting(), &shared);
    EXPECT_EQ(shared.JsonPath(), (dir.Path() / "cache" / "EditorSettings.json").string());
    shared.SetString("k", "v");
    EXPECT_EQ(StoredDocument(dir.Path() / "cache" / "EditorSettings.json"), JsonValue::parse(R"({"k":"v"})"));
}
