// The hot-update runtime with real modules: loading from bytes, what becomes visible, and
// every refusal — raised as a fault, never a crash, and with nothing of the module mapped.
#include "appbridge/Platform/HotUpdate/HotCodeRuntime.h"

#include "HotCodeTestSupport.h"
#include "appbridge/Platform/Engine/ComponentByType.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/Log/CapturingLogSink.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Utils/EditorRuntimeUtils.h"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace Platform;
using namespace HotCodeTestSupport;
using CodeImageFormat::ImageKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// The input order is kept, so the ElementsAre checks on the result also pin the order of the
// types. Each pointer is dereferenced, so none may be null.
std::vector<std::string> Names(const std::vector<const TypeInfo*>& types)
{
    std::vector<std::string> names;
    for (const TypeInfo* type : types)
        names.push_back(type->FullName());
    return names;
}

// Modules stay loaded for the life of the process, so the score module is loaded once, by
// whichever test needs it first.
const LoadedHotModule& ScoreModule()
{
    // Looking first is required: loading a second module of the same name is refused with
    // HOMOLOGOUS_ASSEMBLY_HAS_LOADED, as the case SecondModuleOfTheSameName shows.
    if (const LoadedHotModule* loaded = HotCodeRuntime::FindModule("HotTestScore"))
        return *loaded;
    // The key has to be trusted only while the load checks the signature. The returned reference
    // outlives this object, because the module stays loaded after the trust is reset.
    ScopedTrust trust;
    return HotCodeRuntime::LoadAssembly(SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"));
}

TEST(HotCodeRuntimeTest, AModuleLoadedFromBytesMakesItsComponentsCreatableAndItsTypesVisible)
{
    const LoadedHotModule& module = ScoreModule();
    EXPECT_EQ(module.Name, "HotTestScore");
    // This is an assertion because the next line dereferences the optional signer.
    ASSERT_TRUE(module.Signer);
    EXPECT_EQ(*module.Signer, TestKey().PublicKey);
    // The addresses are compared: a lookup by name must give the very object that the load
    // returned.
    EXPECT_EQ(HotCodeRuntime::FindModule("HotTestScore"), &module);

    // Type discovery sees the module under its own name, with its types in registration order.
    ASSERT_NE(module.ModuleAssembly, nullptr);
    EXPECT_EQ(module.ModuleAssembly->Name(), "HotTestScore");
    EXPECT_EQ(TypeRegistry::FindAssembly("HotTestScore"), module.ModuleAssembly);
    // The order mirrors the four Register calls in the module's entry point, so reordering those
    // calls breaks this check.
    EXPECT_THAT(Names(module.ModuleAssembly->GetTypes()),
                ElementsAre("HotTest::IScore", "HotTest::ScoreKeeper", "HotTest::BonusKeeper",
                            "HotTest::ScorePoint"));
    const TypeInfo* score = TypeRegistry::FindType("HotTest::IScore");
    ASSERT_NE(score, nullptr);
    // BonusKeeper is registered with ScoreKeeper as its only base, so finding it here shows that
    // the search follows bases of bases. ScorePoint is registered with RegisterValueType and is
    // left out by default; it appears only when false is passed, as below. IScore itself is in
    // neither list.
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(score)),
                ElementsAre("HotTest::ScoreKeeper", "HotTest::BonusKeeper"));
    EXPECT_THAT(Names(EditorRuntimeUtils::FindDerivedTypesFromAllAssemblies(score, false)),
                ElementsAre("HotTest::ScoreKeeper", "HotTest::BonusKeeper", "HotTest::ScorePoint"));

    // The component type is created by name, and what is created is the module's own class.
    std::shared_ptr<Component> keeper = TypeRegistry::CreateComponent("HotTest::BonusKeeper");
    ASSERT_NE(keeper, nullptr);
    EXPECT_EQ(keeper->TypeName(), "HotTest::BonusKeeper");
    // The object is a BonusKeeper, so this holds only if IsInstance accepts objects of derived
    // classes.
    EXPECT_TRUE(TypeRegistry::FindType("HotTest::ScoreKeeper")->IsInstance(*keeper));
    // Behaviour is two steps up, reached through ScoreKeeper, so the check must walk the whole
    // base chain.
    EXPECT_TRUE(TypeRegistry::FindType("HotTest::BonusKeeper")->IsSubclassOf(*TypeRegistry::Of<Behaviour>()));

    // Nothing of the module is left on disk: it was mapped from memory.
    EXPECT_FALSE(std::filesystem::exists(module.ModuleAssembly->Location()));
    EXPECT_EQ(std::filesystem::path(module.ModuleAssembly->Location()).filename(), "libHotTestScore.so");
}

TEST(HotCodeRuntimeTest, ALoadedComponentTypeWorksOnASceneObject)
{
    // The types looked up below exist only once the module is loaded, and this test may be the
    // first to run or the only one.
    ScoreModule();
    // The engine is reset here and again at the end, so that objects of other tests do not take
    // part in the frame and this one does not stay behind for them.
    Engine::Reset();
    auto object = SceneObject::Create("Scoreboard");
    std::shared_ptr<Component> added =
        AddComponentOfType(*object, *TypeRegistry::FindType("HotTest::ScoreKeeper"));
    // ScoreKeeper does implement IScore, yet a lookup by the interface finds nothing; only the
    // lookup by the component type below returns the added instance.
    EXPECT_EQ(GetComponentOfType(*object, *TypeRegistry::FindType("HotTest::IScore")), nullptr)
        << "an interface is no component type";
    EXPECT_EQ(GetComponentOfType(*object, *TypeRegistry::FindType("HotTest::ScoreKeeper")), added);
    // One frame is run with a component whose code lives in the loaded module. No value is
    // checked; the frame just has to complete.
    Engine::RunFrame();
    Engine::Reset();
}

// One image that LoadAssembly must refuse, with the fault it must raise.
struct Refusal
{
    std::string Name;
    // A function rather than the bytes, so that files are read and keys generated when the test
    // runs, not while the static table below is initialised.
    std::function<Bytes()> Image;
    HotCodeResult Code;
    // Only a part of the fault's text, matched with HasSubstr.
    std::string Message;
    // True where the fault must be a CodeSignatureError, false where it must be a HotCodeError of
    // another kind. The test checks both directions.
    bool SignatureFault = false;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// which would otherwise appear as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.Name;
}

class HotCodeRefusalTest : public ::testing::TestWithParam<Refusal>
{
};

TEST_P(HotCodeRefusalTest, IsAFaultAndLoadsNothing)
{
    ScoreModule(); // so that a second module of its name can be tried
    ScopedTrust trust;
    const Refusal& refusal = GetParam();
    const Bytes image = refusal.Image();
    // Both snapshots are taken after ScoreModule(), whose own load would otherwise show up as a
    // change.
    const auto modulesBefore = HotCodeRuntime::LoadedModules();
    const auto assembliesBefore = TypeRegistry::GetAssemblies();
    try
    {
        HotCodeRuntime::LoadAssembly(image);
        // ADD_FAILURE records the failure without leaving the test, so the checks after the catch
        // block still run and show what the load changed.
        ADD_FAILURE() << "the image was loaded";
    }
    catch (const HotCodeError& error)
    {
        // The codes are compared as text, so that a mismatch prints their names; the std::string
        // on one side makes it a comparison of characters.
        EXPECT_EQ(ToString(error.Code()), std::string(ToString(refusal.Code)));
        EXPECT_THAT(error.what(), HasSubstr(refusal.Message));
        EXPECT_EQ(dynamic_cast<const CodeSignatureError*>(&error) != nullptr, refusal.SignatureFault)
            << error.what();
    }
    EXPECT_EQ(HotCodeRuntime::LoadedModules(), modulesBefore);
    EXPECT_EQ(TypeRegistry::GetAssemblies(), assembliesBefore) << "no entry point ran";
    // Stranger is registered by the entry point of the module used in several of the cases, so its
    // absence shows that this entry point did not run.
    EXPECT_EQ(TypeRegistry::FindType("HotTestOther::Stranger"), nullptr);
}

// The score module with its record claiming entry point version 2.
Bytes WithEntryPointVersion2()
{
    // The whole module is read and patched in memory; the built file stays as it is for the other
    // tests.
    Bytes elf = ReadFile(HOT_TEST_SCORE_MODULE);
    // The explicit length 5 is needed because the literal contains zero bytes, at which a plain
    // conversion to std::string would stop. Its last byte, 0x0c, is 12, the length of
    // "HotTestScore". Including the name in the search keeps it from matching an unrelated run of
    // the same five bytes.
    const std::string head = std::string("\x01\x00\x01\x00\x0c", 5) + "HotTestScore";
    auto at = std::search(elf.begin(), elf.end(), head.begin(), head.end());
    EXPECT_NE(at, elf.end());
    // This turns the leading bytes 01 00 01 00 into 01 00 02 00.
    at[2] = 2;
    // Signing comes after the patch, so the signature matches and the refusal has to come from the
    // version check. The name is already loaded at this point, and the expected code is still
    // NOT_IMPLEMENT, so the version must be judged before the name.
    return CodeSigning::Sign(ImageKind::HotModule, "HotTestScore", elf, TestKey().PrivateKeyPem);
}

// Takes the image by value, so the caller's bytes stay as they were. An offset past the end throws
// std::out_of_range from at().
Bytes WithByteChanged(Bytes image, std::size_t offset)
{
    // An exclusive or changes the byte whatever its value was, which storing a constant would not
    // guarantee.
    image.at(offset) ^= 0x01;
    return image;
}

// Several cases share the module built for another resident build, which also fixes the order of
// the checks. Correctly signed, it is refused for its interface digest; with one byte changed or a
// strange key, the same module must raise a signature fault instead, so the signature is judged
// first. Cases meant to reach later checks are therefore signed with the trusted key.
const Refusal kRefusals[] = {
    {"OneByteChanged",
     []
     { return WithByteChanged(SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident"), 4000); },
     HotCodeResult::BAD_IMAGE, "hot module 'HotTestOtherResident' does not match its contents", true},
    {"SignedByUnknownKey",
     [] { return SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident", StrangerKey()); },
     HotCodeResult::BAD_IMAGE, "hot module 'HotTestOtherResident' is signed by key", true},
    {"Unsigned",
     []
     {
         // ScopedTrust switches unsigned code off, which is what makes this image a fault; with
         // the setting on, the same module loads, as a later test shows.
         return CodeSigning::MakeUnsigned(ImageKind::HotModule, "HotTestUnsigned",
                                          ReadFile(HOT_TEST_UNSIGNED_MODULE));
     },
     HotCodeResult::BAD_IMAGE, "hot module 'HotTestUnsigned' is not signed", true},
    {"BuiltAgainstAnotherResidentBuild",
     [] { return SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident"); },
     HotCodeResult::BAD_IMAGE,
     "'HotTestOtherResident' refused: it was built against another build of the resident module 'appbridge' "
     "(interface 0123456789abcdef"},
    {"SecondModuleOfTheSameName", [] { return SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"); },
     HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED,
     "'HotTestScore' refused: a module of that name is loaded already"},
    {"EntryPointVersionNotImplemented", WithEntryPointVersion2, HotCodeResult::NOT_IMPLEMENT,
     "it exports entry point version 2, which this runtime does not call"},
    {"SharedObjectWithoutModuleRecord",
     [] { return SignedModule(APPBRIDGE_BINARY_DIR "/lib/libappbridge.so", "appbridge"); },
     HotCodeResult::BAD_IMAGE, "it carries no module record"},
    {"RenamedInTheEnvelope", [] { return SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "Renamed"); },
     HotCodeResult::BAD_IMAGE, "'Renamed' refused: its record names it 'HotTestOtherResident'"},
    {"NoEnvelope", [] { return ReadFile(HOT_TEST_OTHER_RESIDENT_MODULE); }, HotCodeResult::BAD_IMAGE,
     "not a code image envelope"},
    {"TruncatedEnvelope",
     []
     {
         Bytes image = SignedModule(HOT_TEST_OTHER_RESIDENT_MODULE, "HotTestOtherResident");
         // The first 100 bytes are enough to be recognised as an envelope, so the message is about
         // the length and not "not a code image envelope", which the Empty case gets.
         image.resize(100);
         return image;
     },
     HotCodeResult::BAD_IMAGE, "wrong length"},
    {"PayloadIsNoSharedObject",
     [] { return CodeSigning::Sign(ImageKind::HotModule, "Text", Bytes(200, 'x'), TestKey().PrivateKeyPem); },
     HotCodeResult::BAD_IMAGE, "not a 64-bit little-endian ELF file"},
    {"MetadataImageAsModule", [] { return SignedMetadata("appbridge", BuildDigest("appbridge")); },
     HotCodeResult::BAD_IMAGE, "'appbridge' refused: it is a metadata image"},
    {"Empty", [] { return Bytes{}; }, HotCodeResult::BAD_IMAGE, "not a code image envelope"},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Images, HotCodeRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.Name; });

// The first load gets as far as the entry point, whose exception text must appear in the fault.
// The second load must then fail with a different code. Since the name stays taken, no other test
// of this program may load this module earlier.
TEST(HotCodeRuntimeTest, AFailingEntryPointRefusesTheModuleAndKeepsItsNameTaken)
{
    ScopedTrust trust;
    const Bytes image = SignedModule(HOT_TEST_FAILING_ENTRY_MODULE, "HotTestFailingEntry");
    try
    {
        HotCodeRuntime::LoadAssembly(image);
        ADD_FAILURE() << "the module was loaded";
    }
    catch (const HotCodeError& error)
    {
        EXPECT_EQ(error.Code(), HotCodeResult::BAD_IMAGE);
        EXPECT_THAT(error.what(), HasSubstr("'HotTestFailingEntry' refused: its entry point failed: "
                                            "RuntimeError: the score table is missing"));
    }
    // The lookup does not know the refused module, although the load below shows that its name is
    // still reserved.
    EXPECT_EQ(HotCodeRuntime::FindModule("HotTestFailingEntry"), nullptr);
    try
    {
        HotCodeRuntime::LoadAssembly(image);
        ADD_FAILURE() << "the module was loaded";
    }
    catch (const HotCodeError& error)
    {
        EXPECT_EQ(error.Code(), HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED);
    }
}

TEST(HotCodeRuntimeTest, MissingBytesAreAFaultNotACrash)
{
    // An absent value is a different input from the zero-length image of the Empty case; here
    // there are no bytes at all to look at.
    EXPECT_THROW(HotCodeRuntime::LoadAssembly(OptionalBytes{}), HotCodeError);
}

TEST(HotCodeRuntimeTest, TheDevelopmentSettingLoadsAnUnsignedModuleAndSaysSo)
{
    ScopedTrust trust;
    // This has to come after ScopedTrust, whose constructor turns the setting off. Its destructor
    // restores the defaults, so the permission does not reach other tests.
    TrustedCodeKeys::SetAllowUnsignedCode(true);
    // The capture must be in place before the load, or the warning checked at the end would be
    // missed.
    ScopedLogCapture capture;
    const LoadedHotModule& module = HotCodeRuntime::LoadAssembly(CodeSigning::MakeUnsigned(
        ImageKind::HotModule, "HotTestUnsigned", ReadFile(HOT_TEST_UNSIGNED_MODULE)));
    EXPECT_EQ(module.Name, "HotTestUnsigned");
    // The module is loaded, but no key vouches for it, so the signer stays empty.
    EXPECT_FALSE(module.Signer);
    EXPECT_NE(TypeRegistry::FindType("HotTestUnsigned::Draft"), nullptr);
    EXPECT_TRUE(capture.Sink().ContainsSubstring(LogLevel::Warning, "'HotTestUnsigned' is not signed"));
}

// One metadata image with the mode it is passed with and the code that must come back. Image is a
// function for the same reason as in Refusal.
struct MetadataCase
{
    std::string Name;
    std::function<Bytes()> Image;
    int Mode;
    HotCodeResult Code;
};

void PrintTo(const MetadataCase& c, std::ostream* out)
{
    *out << c.Name;
}

class HotCodeMetadataTest : public ::testing::TestWithParam<MetadataCase>
{
};

TEST_P(HotCodeMetadataTest, AnswersWithItsCode)
{
    // The case DescribesALoadedHotModule needs HotTestScore to be loaded; otherwise the name would
    // be unknown to the runtime.
    ScoreModule();
    ScopedTrust trust;
    // Metadata taken by an earlier case would make a repeated name answer
    // HOMOLOGOUS_ASSEMBLY_HAS_LOADED and would upset the count at the end.
    HotCodeRuntime::ForgetMetadata();
    const MetadataCase& c = GetParam();
    std::string detail;
    // These refusals arrive as a return value, unlike those of LoadAssembly, which are thrown.
    EXPECT_EQ(ToString(HotCodeRuntime::LoadMetadataForAOTAssembly(c.Image(), c.Mode, &detail)),
              std::string(ToString(c.Code)))
        << detail;
    // The detail must be filled in for the accepted images too, not only for the refusals.
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(HotCodeRuntime::LoadedMetadata().size(), c.Code == HotCodeResult::OK ? 1u : 0u);
}

// Flips one bit of a copy, giving a digest that is well formed but belongs to no resident module
// the tests name.
InterfaceDigest Changed(InterfaceDigest digest)
{
    digest[0] ^= 1;
    return digest;
}

// Modes 0 and 1 are both accepted and 2 is not. Apart from NoEnvelope, the images are signed with
// the trusted key, so their answers come from checks behind the signature. NamesDisagree puts
// "Other" on the envelope and "appbridge" in the payload.
const MetadataCase kMetadataCases[] = {
    {"ResidentPlatform",
     [] { return SignedMetadata("appbridge_platform", BuildDigest("appbridge_platform")); }, 1,
     HotCodeResult::OK},
    {"ResidentCoreConsistentMode", [] { return SignedMetadata("appbridge", BuildDigest("appbridge")); }, 0,
     HotCodeResult::OK},
    {"AnotherResidentBuild", [] { return SignedMetadata("appbridge", Changed(BuildDigest("appbridge"))); }, 1,
     HotCodeResult::BAD_IMAGE},
    {"UnknownResidentModule", [] { return SignedMetadata("NoSuchModule", BuildDigest("appbridge")); }, 1,
     HotCodeResult::AOT_ASSEMBLY_NOT_FIND},
    {"InvalidMode", [] { return SignedMetadata("appbridge", BuildDigest("appbridge")); }, 2,
     HotCodeResult::INVALID_HOMOLOGOUS_MODE},
    {"HotModuleImage", [] { return SignedModule(HOT_TEST_SCORE_MODULE, "HotTestScore"); }, 1,
     HotCodeResult::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY},
    {"DescribesALoadedHotModule", [] { return SignedMetadata("HotTestScore", BuildDigest("appbridge")); }, 1,
     HotCodeResult::HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY},
    {"NamesDisagree", [] { return SignedMetadata("appbridge", BuildDigest("appbridge"), "Other"); }, 1,
     HotCodeResult::BAD_IMAGE},
    {"PayloadIsNoMetadata",
     []
     { return CodeSigning::Sign(ImageKind::Metadata, "appbridge", Bytes(40, 'x'), TestKey().PrivateKeyPem); },
     1, HotCodeResult::BAD_IMAGE},
    {"NoEnvelope",
     [] {
         // The encoded metadata is passed bare. With no envelope there is no signature to judge,
         // so the answer is a returned BAD_IMAGE and not a thrown CodeSignatureError.
         return MetadataImage{"appbridge", BuildDigest("appbridge")}.Encode();
     },
     1, HotCodeResult::BAD_IMAGE},
};

INSTANTIATE_TEST_SUITE_P(Images, HotCodeMetadataTest, ::testing::ValuesIn(kMetadataCases),
                         [](const ::testing::TestParamInfo<MetadataCase>& info) { return info.param.Name; });

TEST(HotCodeRuntimeTest, MetadataOfAResidentModuleIsTakenOnce)
{
    ScopedTrust trust;
    HotCodeRuntime::ForgetMetadata();
    const Bytes image = SignedMetadata("appbridge", BuildDigest("appbridge"));
    EXPECT_EQ(HotCodeRuntime::LoadMetadataForAOTAssembly(image, 1), HotCodeResult::OK);
    // A repeat is answered with a code and leaves the single entry in place.
    EXPECT_EQ(HotCodeRuntime::LoadMetadataForAOTAssembly(image, 1),
              HotCodeResult::HOMOLOGOUS_ASSEMBLY_HAS_LOADED);
    EXPECT_THAT(HotCodeRuntime::LoadedMetadata(), ElementsAre("appbridge"));
    // Missing bytes give a code here, while LoadAssembly throws for the same input.
    EXPECT_EQ(HotCodeRuntime::LoadMetadataForAOTAssembly(OptionalBytes{}, 1), HotCodeResult::BAD_IMAGE);
}

// A failed signature check is the exception to answering with codes: it is thrown, both for
// altered bytes and for an image that carries no signature.
TEST(HotCodeRuntimeTest, AMetadataImageThatFailsTheSignatureCheckIsAFault)
{
    ScopedTrust trust;
    HotCodeRuntime::ForgetMetadata();
    Bytes image = SignedMetadata("appbridge", BuildDigest("appbridge"));
    image[image.size() / 2] ^= 0x01;
    EXPECT_THROW(HotCodeRuntime::LoadMetadataForAOTAssembly(image, 1), CodeSignatureError);
    // The payload itself is valid, so only the missing signature can cause this fault.
    EXPECT_THROW(HotCodeRuntime::LoadMetadataForAOTAssembly(
                     CodeSigning::MakeUnsigned(ImageKind::Metadata, "appbridge",
                                               MetadataImage{"appbridge", BuildDigest("appbridge")}.Encode()),
                     1),
                 CodeSignatureError);
    EXPECT_TRUE(HotCodeRuntime::LoadedMetadata().empty());
}
} // namespace
