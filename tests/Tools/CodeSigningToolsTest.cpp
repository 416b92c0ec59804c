// appbridge-pack signing a store's code with the key it is given, and appbridge-inspect showing
// code images and checking their signatures against the keys it is given.
#include "Platform/HotUpdate/HotCodeTestSupport.h"
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Platform/Settings/ScramblerSeeds.h"
#include "appbridge/Utils/EncryptionUtils.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/MathUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
namespace fs = std::filesystem;
using Platform::CodeImageFormat::ImageKind;

// A store source with a metadata image given as the build's digest file, one given as a
// metadata image, and a hot code module; the keys as PEM files beside it.
class CodeStore : public testing::Test
{
public:
    // Runs before each test, and once more per case in the refusal test, so it must be repeatable:
    // it writes the same files at the same paths again and does not remove the output directory.
    void SetUp() override
    {
        TestSupport::WriteBytes(
            Source() / "aot/appbridge.digest",
            HotCodeTestSupport::ReadFile(std::string(APPBRIDGE_INTERFACE_DIR) + "/appbridge.digest"));
        TestSupport::WriteBytes(Source() / "aot/platform.bin",
                                Platform::MetadataImage{"appbridge_platform",
                                                        HotCodeTestSupport::BuildDigest("appbridge_platform")}
                                    .Encode());
        // The module is a real built shared object, since packing refuses a file listed in
        // HotDllList that is no hot code module.
        TestSupport::WriteBytes(Source() / "code/score.so",
                                HotCodeTestSupport::ReadFile(HOT_TEST_SCORE_MODULE));
        TestSupport::WriteText(Source() / "a.txt", "data");
        // The manifest paths use mixed case, while the tests look the stored files up in lower
        // case, so both spellings must lead to the same stored name. The text entry has no Kind
        // and is not among the code files that get counted as signed.
        TestSupport::WriteText(Manifest(), R"({
  "ResourceVersion": 3,
  "AOTMetaAssemblyNames": ["AOT/appbridge.bytes", "AOT/platform.bytes"],
  "HotDllList": ["Code/Score.bytes"],
  "Resources": [
    {"Path": "AOT/appbridge.bytes", "Source": "aot/appbridge.digest", "Kind": "code"},
    {"Path": "AOT/platform.bytes", "Source": "aot/platform.bin", "Kind": "code"},
    {"Path": "Code/Score.bytes", "Source": "code/score.so", "Kind": "code"},
    {"Path": "Text/A.txt", "Source": "a.txt"}
  ]
})");
        TestSupport::WriteText(PrivateKey(), HotCodeTestSupport::TestKey().PrivateKeyPem);
        TestSupport::WriteText(PublicKey(), HotCodeTestSupport::TestKey().PublicKeyPem);
        // Only the public half of the second key pair is written. It serves as a key that is well
        // formed but did not sign this store.
        TestSupport::WriteText(StrangerKey(), HotCodeTestSupport::StrangerKey().PublicKeyPem);
    }

    fs::path Source() const { return m_Dir.Path() / "src"; }
    fs::path Manifest() const { return m_Dir.Path() / "store.json"; }
    fs::path Out() const { return m_Dir.Path() / "out"; }
    fs::path PrivateKey() const { return m_Dir.Path() / "keys/signing.pem"; }
    fs::path PublicKey() const { return m_Dir.Path() / "keys/public.pem"; }
    fs::path StrangerKey() const { return m_Dir.Path() / "keys/stranger.pem"; }
    // Path of a packed file by its resource path: the store keeps it under files/ with a hashed
    // name, so the readable path does not appear on disk.
    fs::path Stored(const std::string& path) const
    {
        return Out() / "files" / StringHash::HashedFileName(path);
    }

    // Runs the packer on this store. The options go between --quiet and the three positional
    // arguments, which are the manifest, the source directory and the output directory in that
    // order.
    TestSupport::ProgramResult Pack(std::vector<std::string> options) const
    {
        options.insert(options.begin(), "--quiet");
        options.insert(options.end(), {Manifest().string(), Source().string(), Out().string()});
        return TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-pack"), options, m_Dir.Path());
    }
    // Runs the inspector with exactly the arguments given. The caller puts the subcommand first
    // and the file or store directory last.
    TestSupport::ProgramResult Inspect(const std::vector<std::string>& args) const
    {
        return TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"), args, m_Dir.Path());
    }

    // The envelope a stored code file carries.
    static Platform::Bytes StoredImage(const fs::path& stored)
    {
        // Undoes what the packer does to a code file on disk, so the result is the plain signed
        // envelope. It takes the default hot code seed, so it reads only files packed with that
        // seed.
        const EncryptionUtils::XOR scrambler(Platform::ScramblerSeeds::kHotCodeSeed);
        std::int32_t range = MathUtils::MakeInt32(438, 438);
        const auto bytes = FileUtils::ReadDecodeFileBytes(TestSupport::ReadBytes(stored), range, &scrambler);
        // An EXPECT is used because ASSERT macros need a function that returns void. When decoding
        // fails the test is marked failed and goes on with an empty image.
        EXPECT_TRUE(bytes.has_value()) << stored;
        return bytes.value_or(Platform::Bytes{});
    }

    // The test key's fingerprint as the inspector is expected to print it after "signer: key".
    static std::string Fingerprint()
    {
        return Platform::KeyFingerprint(HotCodeTestSupport::TestKey().PublicKey);
    }

private:
    TestSupport::TempDir m_Dir;
};

// Packs once with a key, opens each stored image the way the runtime does, searches the output for
// key text, then packs again and compares the bytes.
TEST_F(CodeStore, PackSignsEveryCodeFileWithTheKeyAndNeverWritesTheKey)
{
    // The archive is placed inside the output directory on purpose: the later search for the
    // private key walks that directory and so covers the archive too.
    const auto packed =
        Pack({"--signing-key", PrivateKey().string(), "--archive", (Out() / "app.apk").string()});
    ASSERT_EQ(packed.Status, 0) << packed.Err;
    struct Expected
    {
        const char* path;
        ImageKind kind;
        const char* name;
    };
    // The first metadata image comes from a bare digest file and the second from a ready-made
    // image; both must end up as named metadata images. The module's name is HotTestScore, not its
    // file name.
    const Expected expected[] = {{"aot/appbridge.bytes", ImageKind::Metadata, "appbridge"},
                                 {"aot/platform.bytes", ImageKind::Metadata, "appbridge_platform"},
                                 {"code/score.bytes", ImageKind::HotModule, "HotTestScore"}};
    const HotCodeTestSupport::ScopedTrust trust; // the test key only, unsigned code refused
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.path);
        const Platform::Bytes image = StoredImage(Stored(e.path));
        const Platform::CodeImage opened = Platform::OpenCodeImage(image); // the runtime's check
        EXPECT_EQ(opened.Kind, e.kind);
        EXPECT_EQ(opened.Name, e.name);
        // An ASSERT, because the next line dereferences the optional signer.
        ASSERT_TRUE(opened.Signer.has_value());
        EXPECT_EQ(*opened.Signer, HotCodeTestSupport::TestKey().PublicKey);
        // The payload is checked by kind. Metadata must decode to the digest of the module it
        // names, and a hot module must be byte for byte the shared object that went in.
        if (e.kind == ImageKind::Metadata)
            EXPECT_EQ(Platform::MetadataImage::Decode(opened.Payload).Digest,
                      HotCodeTestSupport::BuildDigest(e.name));
        else
            EXPECT_EQ(Platform::Bytes(opened.Payload.begin(), opened.Payload.end()),
                      HotCodeTestSupport::ReadFile(HOT_TEST_SCORE_MODULE));
    }

    // The private key is in no output: not in the store, the archive or what the packer printed.
    const std::string& pem = HotCodeTestSupport::TestKey().PrivateKeyPem;
    // Skips the PEM header line and takes the first 40 characters of the encoded key, so a match
    // means key text and not just a PEM header.
    const std::string body = pem.substr(pem.find('\n') + 1, 40);
    for (const auto& entry : fs::recursive_directory_iterator(Out()))
        if (entry.is_regular_file())
        {
            EXPECT_THAT(TestSupport::ReadText(entry.path()), Not(HasSubstr(body))) << entry.path();
        }
    EXPECT_THAT(packed.Out + packed.Err, Not(HasSubstr(body)));

    // The same input gives the same bytes (Ed25519 signatures are deterministic).
    const std::string first = TestSupport::ReadText(Stored("code/score.bytes"));
    // Packs over the existing store, this time without an archive. The stored module must not
    // change, which also means the packer adds nothing that varies from run to run, such as a time
    // or a random value.
    ASSERT_EQ(Pack({"--signing-key", PrivateKey().string()}).Status, 0);
    EXPECT_EQ(TestSupport::ReadText(Stored("code/score.bytes")), first);
}

// Covers three steps: no signing option is refused, --unsigned-code packs, and the runtime still
// rejects the result until unsigned code is allowed.
TEST_F(CodeStore, UnsignedCodeIsPackedOnlyWhenAskedAndLoadsOnlyWhereAllowed)
{
    const auto refused = Pack({});
    EXPECT_EQ(refused.Status, 1);
    EXPECT_THAT(refused.Err, HasSubstr("the manifest names code files: sign them with --signing-key PEM"));
    // The refusal comes before any output, so not even the directory is created.
    EXPECT_FALSE(fs::exists(Out()));

    ASSERT_EQ(Pack({"--unsigned-code"}).Status, 0);
    const Platform::Bytes image = StoredImage(Stored("code/score.bytes"));
    // ReadCodeImage parses the envelope and reports the signer without judging it; OpenCodeImage
    // below rejects the same bytes.
    EXPECT_FALSE(Platform::ReadCodeImage(image).Signer.has_value());
    const HotCodeTestSupport::ScopedTrust trust;
    EXPECT_THROW(Platform::OpenCodeImage(image), Platform::CodeSignatureError);
    // Changed while the scoped trust is alive. The same image that was just refused now opens, so
    // the setting alone makes the difference.
    Platform::TrustedCodeKeys::SetAllowUnsignedCode(true);
    EXPECT_EQ(Platform::OpenCodeImage(image).Name, "HotTestScore");
}

// Runs the packer on one broken input per case and expects the right message, no key text in it
// and no output directory.
TEST_F(CodeStore, PackRefusesBadKeysAndSourcesThatAreNotWhatTheirListNeeds)
{
    // The arrange step edits the source tree after it has been set up again. The words PUBLIC,
    // PRIVATE and MISSING in the extra options are placeholders that the loop replaces with paths.
    struct Case
    {
        const char* name;
        std::function<void(CodeStore&)> arrange;
        std::vector<std::string> extra;
        int status;
        std::string message;
    };
    // Options that contradict each other end with status 2; a key or source file that cannot be
    // used ends with status 1.
    const Case cases[] = {
        {"a public key to sign with",
         [](CodeStore&) {},
         {"--signing-key", "PUBLIC"},
         1,
         "is no Ed25519 private key (PEM)"},
        {"a missing key file",
         [](CodeStore&) {},
         {"--signing-key", "MISSING"},
         1,
         "cannot read the signing key"},
        {"a key and --unsigned-code",
         [](CodeStore&) {},
         {"--signing-key", "PRIVATE", "--unsigned-code"},
         2,
         "--unsigned-code and --signing-key exclude each other"},
        {"a module that is no ELF module",
         [](CodeStore& s) { TestSupport::WriteText(s.Source() / "code/score.so", "not a module"); },
         {"--signing-key", "PRIVATE"},
         1,
         "the code file \"Code/Score.bytes\" (HotDllList) is no hot code module"},
        {"metadata that is neither image nor digest",
         [](CodeStore& s) { TestSupport::WriteText(s.Source() / "aot/platform.bin", "ABMD but short"); },
         {"--signing-key", "PRIVATE"},
         1,
         "the code file \"AOT/platform.bytes\" is no metadata image"},
        {"a digest file that is no digest",
         [](CodeStore& s) { TestSupport::WriteText(s.Source() / "aot/appbridge.digest", "0123\n"); },
         {"--signing-key", "PRIVATE"},
         1,
         "neither a metadata image nor an interface digest file"},
        {"a name in both lists",
         [](CodeStore& s)
         {
             // The text replaced, brackets and quotes included, is 20 characters long, so the
             // length must change with the path. The added entry differs from AOT/appbridge.bytes
             // only in case, so the check for duplicates across the two lists has to ignore case.
             std::string text = TestSupport::ReadText(s.Manifest());
             text.replace(text.find("[\"Code/Score.bytes\"]"), 20,
                          "[\"Code/Score.bytes\", \"aot/APPBRIDGE.bytes\"]");
             TestSupport::WriteText(s.Manifest(), text);
         },
         {"--signing-key", "PRIVATE"},
         1,
         "is listed in both AOTMetaAssemblyNames and HotDllList"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The temporary directory stays the same for all cases. Writing the sources again undoes
        // the previous case's edit, so each case has a single fault.
        SetUp(); // a fresh source tree
        c.arrange(*this);
        std::vector<std::string> extra = c.extra;
        // Arguments that are no placeholder pass through unchanged. MISSING becomes the private
        // key's path with ".gone" added, a file that is never written.
        for (std::string& arg : extra)
            arg = arg == "PUBLIC"    ? PublicKey().string()
                  : arg == "PRIVATE" ? PrivateKey().string()
                  : arg == "MISSING" ? (PrivateKey().string() + ".gone")
                                     : arg;
        const auto run = Pack(extra);
        EXPECT_EQ(run.Status, c.status);
        EXPECT_THAT(run.Err, HasSubstr(c.message));
        EXPECT_THAT(run.Err, Not(HasSubstr("BEGIN"))); // no key text in a message
        EXPECT_FALSE(fs::exists(Out()));
    }
}

// Inspects without keys first, where the signer is shown but not checked, then with keys in five
// combinations of file and trust.
TEST_F(CodeStore, InspectShowsACodeImageAndChecksItsSignerAgainstTheKeysGiven)
{
    ASSERT_EQ(Pack({"--signing-key", PrivateKey().string()}).Status, 0);
    const std::string module = Stored("code/score.bytes").string();
    const auto shown = Inspect({"code", module});
    ASSERT_EQ(shown.Status, 0) << shown.Err;
    EXPECT_THAT(shown.Out, HasSubstr("hot module HotTestScore\n"));
    EXPECT_THAT(shown.Out, HasSubstr("module record: HotTestScore, entry point version 1\n"));
    EXPECT_THAT(shown.Out,
                HasSubstr("built against appbridge " +
                          Platform::ResidentInterface::ToHex(HotCodeTestSupport::BuildDigest("appbridge"))));
    // Stops at the opening bracket, so the test does not depend on what the tool prints inside it.
    EXPECT_THAT(shown.Out, HasSubstr("signer: key " + Fingerprint() + " ("));
    EXPECT_THAT(shown.Out, HasSubstr("signature: not checked"));
    const auto metadata = Inspect({"code", Stored("aot/appbridge.bytes").string()});
    EXPECT_THAT(metadata.Out, HasSubstr("metadata image appbridge\n"));
    EXPECT_THAT(metadata.Out,
                HasSubstr("describes appbridge " +
                          Platform::ResidentInterface::ToHex(HotCodeTestSupport::BuildDigest("appbridge"))));

    // The bare envelope as well, and with one payload byte changed after signing.
    const fs::path envelope = Out() / "score.image", changed = Out() / "changed.image";
    // Taken out of its stored encoding, so the inspector has to accept both a stored code file and
    // a bare envelope.
    Platform::Bytes image = StoredImage(module);
    TestSupport::WriteBytes(envelope, image);
    // Flips one bit in the middle of the image, which lies in the payload because the module makes
    // up most of the image. The header stays readable, so the refusal can still name the module.
    image[image.size() / 2] ^= 0x01;
    TestSupport::WriteBytes(changed, image);
    const fs::path unsignedImage = Out() / "unsigned.image";
    TestSupport::WriteBytes(unsignedImage, Platform::CodeSigning::MakeUnsigned(
                                               ImageKind::HotModule, "HotTestScore",
                                               HotCodeTestSupport::ReadFile(HOT_TEST_SCORE_MODULE)));
    struct Case
    {
        const char* name;
        fs::path file;
        std::vector<fs::path> keys;
        int status;
        std::string line;
    };
    // In the second case the signing key is given after a stranger's, so one match among several
    // keys is enough. The three refusals go to standard output with status 1.
    const Case cases[] = {
        {"stored, its signer named",
         module,
         {PublicKey()},
         0,
         "signature: verified, signed by a trusted key"},
        {"bare, among other keys", envelope, {StrangerKey(), PublicKey()}, 0, "signature: verified"},
        {"another key", module, {StrangerKey()}, 1, "signature: refused: "},
        {"a byte changed", changed, {PublicKey()}, 1, "signature: refused: "},
        {"unsigned", unsignedImage, {PublicKey()}, 1, "signature: refused: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"code"};
        // The option is repeated once for each key, and the file follows as the last argument.
        for (const auto& key : c.keys)
            args.insert(args.end(), {"--trusted-code-key", key.string()});
        args.push_back(c.file.string());
        const auto run = Inspect(args);
        EXPECT_EQ(run.Status, c.status) << run.Out << run.Err;
        EXPECT_THAT(run.Out, HasSubstr(c.line));
        if (c.status != 0)
        {
            EXPECT_THAT(run.Out, HasSubstr("HotTestScore")); // the refusal names the module
        }
    }
    // Without any key to check against, a file that is no code image still fails.
    EXPECT_EQ(Inspect({"code", (Source() / "a.txt").string()}).Status, 1);
}

// Checks whole stores: trusted, signed by another key, with one file swapped, and unsigned.
TEST_F(CodeStore, VerifyChecksEveryCodeFileAgainstTheKeysGiven)
{
    ASSERT_EQ(Pack({"--signing-key", PrivateKey().string()}).Status, 0);
    const auto trusted = Inspect({"verify", "--trusted-code-key", PublicKey().string(), Out().string()});
    EXPECT_EQ(trusted.Status, 0) << trusted.Out << trusted.Err;
    EXPECT_THAT(trusted.Out, HasSubstr(": 3 code files signed by a trusted key\n"));

    const auto stranger = Inspect({"verify", "--trusted-code-key", StrangerKey().string(), Out().string()});
    EXPECT_EQ(stranger.Status, 1);
    // The faults use the path spelling of the manifest, not the lower-case form used for looking
    // files up.
    for (const char* name : {"AOT/appbridge.bytes", "AOT/platform.bytes", "Code/Score.bytes"})
        EXPECT_THAT(stranger.Out, HasSubstr("the code file \"" + std::string(name) + "\" is refused: "));
    EXPECT_THAT(stranger.Out, HasSubstr("3 faults"));

    // A metadata image stored where the module belongs (sizes and digests fault as well).
    fs::copy_file(Stored("aot/appbridge.bytes"), Stored("code/score.bytes"),
                  fs::copy_options::overwrite_existing);
    // The swapped-in image carries a valid signature of the trusted key, so this refusal comes
    // from its kind and not from its signer.
    const auto swapped = Inspect({"verify", "--trusted-code-key", PublicKey().string(), Out().string()});
    EXPECT_EQ(swapped.Status, 1);
    EXPECT_THAT(swapped.Out,
                HasSubstr("\"Code/Score.bytes\" is refused: a metadata image where a hot module belongs"));

    // Unsigned code passes the store checks alone, and fails once keys are named.
    ASSERT_EQ(Pack({"--unsigned-code"}).Status, 0);
    // Packing again has replaced the swapped file, so the store is whole. Without a key option,
    // verify does not ask for signatures.
    EXPECT_EQ(Inspect({"verify", Out().string()}).Status, 0);
    const auto unsignedRun = Inspect({"verify", "--trusted-code-key", PublicKey().string(), Out().string()});
    EXPECT_EQ(unsignedRun.Status, 1);
    EXPECT_THAT(unsignedRun.Out, HasSubstr("3 faults"));
    // A key file that holds no key is an error, not an empty set of trusted keys.
    EXPECT_EQ(Inspect({"verify", "--trusted-code-key", (Source() / "a.txt").string(), Out().string()}).Status,
              1);
}
} // namespace
