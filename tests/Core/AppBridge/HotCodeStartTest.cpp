// The start sequence with the real hot-update runtime and the test modules, signed and stored
// as encoded files in a store whose file list names them: a module loaded through the bridge
// becomes usable, and every refused image stops the sequence without a crash.
#include "Platform/HotUpdate/HotCodeTestSupport.h"
#include "StartSequenceFixture.h"
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Utils/EditorRuntimeUtils.h"

#include <gmock/gmock.h>

using namespace StartSequenceTests;
using namespace HotCodeTestSupport;
using Platform::HotCodeRuntime;
using Platform::LogLevel;
using Platform::CodeImageFormat::ImageKind;
using Stage = AppBridge::StartStage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace
{
// Metadata taken by one test would still count as loaded in the next, so it is forgotten on both
// sides of each test. Modules stay loaded, which is why the tests compare module lists before and
// after instead of expecting an empty one.
class HotCodeStartTest : public StartSequenceFixture
{
protected:
    HotCodeStartTest() { HotCodeRuntime::ForgetMetadata(); }
    ~HotCodeStartTest() override { HotCodeRuntime::ForgetMetadata(); }

    std::vector<std::string> Errors() { return Log->Texts(LogLevel::Error); }

    // Copies the names out, so that a list taken before a start can be compared by value with one
    // taken after it.
    std::vector<std::string> LoadedModuleNames()
    {
        std::vector<std::string> names;
        for (const Platform::LoadedHotModule* module : HotCodeRuntime::LoadedModules())
            names.push_back(module->Name);
        return names;
    }

    ScopedTrust trust;
};

std::vector<std::string> Names(const std::vector<const Platform::TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const Platform::TypeInfo* type : types)
        names.push_back(type->FullName());
    return names;
}
} // namespace

// The only test of this program that loads the score module (modules stay loaded for the life
// of the process): through the bridge first, then a second time, which is refused.
TEST_F(HotCodeStartTest, AModuleLoadedThroughTheBridgeIsUsableAndASecondOfTheSameNameIsRefused)
{
    ASSERT_EQ(HotCodeRuntime::FindModule("HotTestScore"), nullptr);
    WriteHotFile("aot/appbridge.bytes", SignedMetadata("appbridge", BuildDigest("appbridge")));
    WriteHotFile("aot/appbridge_platform.bytes",
                 SignedMetadata("appbridge_platform", BuildDigest("appbridge_platform")));
    WriteHotFile("hot/score.bytes", SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"));
    // The first list names the metadata files, the second the hot modules. LoadedMetadata is
    // expected to report the metadata in the order listed here.
    WriteFileList(MakeList(std::vector<std::string>{"aot/appbridge.bytes", "aot/appbridge_platform.bytes"},
                           std::vector<std::string>{"hot/score.bytes"}));
    StartBridge();
    ASSERT_TRUE(RunSequence());
    EXPECT_THAT(Errors(), IsEmpty());
    EXPECT_EQ(RunAppFrames.size(), 1u);
    EXPECT_THAT(HotCodeRuntime::LoadedMetadata(), ElementsAre("appbridge", "appbridge_platform"));

    const Platform::LoadedHotModule* module = HotCodeRuntime::FindModule("HotTestScore");
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(module->Signer);
    EXPECT_EQ(*module->Signer, TestKey().PublicKey);
    // Its component type is created by name, and its types are visible to type discovery.
    const std::shared_ptr<Platform::Component> keeper =
        Platform::TypeRegistry::CreateComponent("HotTest::BonusKeeper");
    ASSERT_NE(keeper, nullptr);
    EXPECT_EQ(keeper->TypeName(), "HotTest::BonusKeeper");
    const Platform::TypeInfo* score = Platform::TypeRegistry::FindType("HotTest::IScore");
    ASSERT_NE(score, nullptr);
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(score)),
                ElementsAre("HotTest::ScoreKeeper", "HotTest::BonusKeeper"));

    // The same store again, in a new start: the metadata is taken already (a code, logged)
    // and the module's name is taken (a fault that ends the sequence).
    Platform::Engine::Reset();
    LoaderPrivate::DisposeAll();
    // The log and the two frame records still hold the first run. Without clearing them, the
    // checks below would meet its entries and could not tell which start made them.
    Log->Clear();
    RunAppFrames.clear();
    StageFrames.clear();
    const auto modulesBefore = LoadedModuleNames();
    StartBridge();
    // RunSequence returns true here although a fault ends the sequence, so its result alone does
    // not show success. The extra frames give a sequence that wrongly went on the time to reach
    // the app and be noticed.
    ASSERT_TRUE(RunSequence());
    Platform::Engine::StepFrames(5);
    // The two metadata codes do not stop the start: the module is still tried after them, and its
    // refusal is the third and last error.
    EXPECT_THAT(Errors(),
                ElementsAre("LoadMetadataForAOTAssembly 加载失败: [aot/appbridge.bytes] ErrorCode: "
                            "[HOMOLOGOUS_ASSEMBLY_HAS_LOADED]",
                            "LoadMetadataForAOTAssembly 加载失败: [aot/appbridge_platform.bytes] ErrorCode: "
                            "[HOMOLOGOUS_ASSEMBLY_HAS_LOADED]",
                            HasSubstr("'HotTestScore' refused: a module of that name is loaded already")));
    EXPECT_FALSE(StageEnded(Stage::HotCode));
    EXPECT_THAT(RunAppFrames, IsEmpty());
    EXPECT_EQ(LoadedModuleNames(), modulesBefore);
}

namespace
{
// Image is a function so that files are read and images signed inside the running test, not while
// the static table is being built. Fault is matched as a substring of the logged error, and Name
// becomes part of the test's name, so it must be unique and hold only characters GoogleTest
// accepts there.
struct Refusal
{
    const char* Name;
    std::function<Platform::Bytes()> Image;
    std::string Fault;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.Name;
}

class HotCodeStartRefusalTest : public HotCodeStartTest, public ::testing::WithParamInterface<Refusal>
{
};

// Works on its own copy. Flipping the lowest bit changes the byte whatever it held, 0x40 to 0x41
// for example, and at() throws if the image is too short to hold the offset.
Platform::Bytes WithByteChanged(Platform::Bytes image, std::size_t offset)
{
    image.at(offset) ^= 0x01;
    return image;
}

// Three cases use the same module, built against another resident interface. With a valid
// signature it is refused for that interface; with a changed byte or an unknown key the signature
// error comes instead, which shows that the signature is judged first.
const Refusal kRefusals[] = {
    {"OneByteChanged",
     []
     { return WithByteChanged(SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident"), 4000); },
     "CodeSignatureError: Hot code image refused: the signature of the hot module 'HotTestOtherResident' "
     "does "
     "not match its contents"},
    {"SignedByAnUnknownKey",
     [] { return SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident", StrangerKey()); },
     "CodeSignatureError: Hot code image refused: the hot module 'HotTestOtherResident' is signed by key"},
    {"Unsigned",
     []
     {
         return Platform::CodeSigning::MakeUnsigned(ImageKind::HotModule, "HotTestUnsigned",
                                                    ReadFile(HOT_TEST_UNSIGNED_MODULE));
     },
     "CodeSignatureError: Hot code image refused: the hot module 'HotTestUnsigned' is not signed"},
    {"BuiltAgainstAnotherResidentInterface",
     [] { return SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident"); },
     "HotCodeError: Hot code module 'HotTestOtherResident' refused: it was built against another build of "
     "the "
     "resident module 'appbridge'"},
};
} // namespace

TEST_P(HotCodeStartRefusalTest, StopsTheSequenceWithoutACrashAndLoadsNothing)
{
    const auto modulesBefore = LoadedModuleNames();
    WriteHotFile("hot/refused.bytes", GetParam().Image());
    // Listed behind the refused image as a witness: its reference count must stay 0, so a sequence
    // that carried on to the next module would be caught.
    WriteHotFile("hot/after.bytes", SignedModule(HOT_TEST_FAILING_ENTRY_MODULE, "HotTestFailingEntry"));
    WriteFileList(MakeList(std::nullopt, std::vector<std::string>{"hot/refused.bytes", "hot/after.bytes"}));
    StartBridge();
    ASSERT_TRUE(RunSequence());
    Platform::Engine::StepFrames(5);

    EXPECT_THAT(Errors(), ElementsAre(HasSubstr(GetParam().Fault)));
    EXPECT_EQ(LoadedModuleNames(), modulesBefore);
    EXPECT_EQ(LoaderPrivate::GetRefCount("hot/after.bytes"), 0) << "the next module is not even requested";
    // Together these place the stop: the file list was read to its end, but the hot code stage
    // never finished, so the app was not run.
    EXPECT_TRUE(StageEnded(Stage::AssetFileList));
    EXPECT_FALSE(StageEnded(Stage::HotCode));
    EXPECT_THAT(RunAppFrames, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Images, HotCodeStartRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.Name; });
