// The signed envelope, the signing side, the trusted keys and the resident interface digest.
#include "appbridge/Platform/HotUpdate/CodeImage.h"

#include "HotCodeTestSupport.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Platform/HotUpdate/ModuleRecord.h"
#include "appbridge/Platform/HotUpdate/ResidentInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

using namespace Platform;
using namespace HotCodeTestSupport;
using CodeImageFormat::ImageKind;
using ::testing::HasSubstr;

namespace
{
// The zero in the middle would cut the payload short if any step took it for a C string.
const Bytes kPayload{'p', 'a', 'y', 'l', 'o', 'a', 'd', 0, 1, 2, 3};

TEST(CodeImageTest, SignedImageOpensWithItsNameKindPayloadAndSigner)
{
    ScopedTrust trust;
    const Bytes image =
        CodeSigning::Sign(ImageKind::Metadata, "Game.Logic", kPayload, TestKey().PrivateKeyPem);
    const CodeImage opened = OpenCodeImage(image);
    EXPECT_EQ(opened.Kind, ImageKind::Metadata);
    EXPECT_EQ(opened.Name, "Game.Logic");
    EXPECT_EQ(Bytes(opened.Payload.begin(), opened.Payload.end()), kPayload);
    // Stops the test when there is no signer, because the next check dereferences it.
    ASSERT_TRUE(opened.Signer);
    EXPECT_EQ(*opened.Signer, TestKey().PublicKey);
}

// Every byte of a signed image is covered: the header, the payload, the signer key and the
// signature itself. A change anywhere is refused, never accepted.
TEST(CodeImageTest, AChangeOfAnyByteIsRefused)
{
    ScopedTrust trust;
    const Bytes image = CodeSigning::Sign(ImageKind::HotModule, "Game", kPayload, TestKey().PrivateKeyPem);
    // One bit is flipped in a fresh copy each time, so each position is tried alone. The expected
    // type is the general HotCodeError, because a damaged header may fail to parse before the
    // signature is looked at.
    for (std::size_t i = 0; i < image.size(); ++i)
    {
        Bytes changed = image;
        changed[i] ^= 0x01;
        EXPECT_THROW(OpenCodeImage(changed), HotCodeError) << "byte " << i;
    }
    // Cut or extended images as well.
    EXPECT_THROW(OpenCodeImage(ByteView(image).first(image.size() - 1)), HotCodeError);
    // A trailing byte is refused too, so the size of the image must match its contents exactly.
    Bytes longer = image;
    longer.push_back(0);
    EXPECT_THROW(OpenCodeImage(longer), HotCodeError);
}

// The signature signs what doc/HotCode.md says: the context string, then the SHA-256 of the
// envelope up to the signature. Re-signed here with OpenSSL alone, that message verifies; a
// signature of the bare bytes (made for anything else) does not.
TEST(CodeImageTest, TheSignatureCoversTheContextAndTheDigestOfTheSignedBytes)
{
    ScopedTrust trust;
    const Bytes original = CodeSigning::Sign(ImageKind::HotModule, "Game", kPayload, TestKey().PrivateKeyPem);
    // This size serves twice: it bounds the bytes that are hashed, and it is the offset at which a
    // new signature is written.
    const std::size_t signedSize = ReadCodeImage(original).SignedBytes.size();

    // Signs `message` with the test key and puts the result over the signature in a copy of the
    // image. The signed bytes stay as they were, so only the choice of message decides whether the
    // copy opens.
    auto resign = [&](const Bytes& message)
    {
        auto bio = std::unique_ptr<BIO, decltype(&BIO_free)>(
            BIO_new_mem_buf(TestKey().PrivateKeyPem.data(), static_cast<int>(TestKey().PrivateKeyPem.size())),
            &BIO_free);
        auto key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>(
            PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
        auto context =
            std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        Bytes image = original;
        // EVP_DigestSign reads this as the room available for the signature and writes back the
        // length it used.
        std::size_t size = 64;
        // No digest is named, so any hashing is left to the key's own algorithm.
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
        EXPECT_EQ(
            EVP_DigestSign(context.get(), image.data() + signedSize, &size, message.data(), message.size()),
            1);
        return image;
    };

    Bytes documented(CodeImageFormat::kSignatureContext.begin(), CodeImageFormat::kSignatureContext.end());
    unsigned char digest[32];
    // The hash stops where the signature begins, since a signature cannot cover itself.
    SHA256(original.data(), signedSize, digest);
    documented.insert(documented.end(), digest, digest + 32);
    EXPECT_NO_THROW(OpenCodeImage(resign(documented)));
    // The key is the trusted one and the signature is well formed; it fails only because it was
    // made over the envelope itself.
    EXPECT_THROW(OpenCodeImage(resign(Bytes(original.begin(), original.begin() + signedSize))),
                 CodeSignatureError);
}

TEST(CodeImageTest, RefusalsNameTheModuleAndTheReason)
{
    ScopedTrust trust;
    struct Case
    {
        Bytes Image;
        std::string Reason;
    };
    // The first image has no signature at all. The second has a valid one from a key outside the
    // trusted set, and its message gives the fingerprint of that key.
    const Case cases[] = {
        {CodeSigning::MakeUnsigned(ImageKind::HotModule, "Draft", kPayload), "is not signed"},
        {CodeSigning::Sign(ImageKind::HotModule, "Stranger", kPayload, StrangerKey().PrivateKeyPem),
         "signed by key " + KeyFingerprint(StrangerKey().PublicKey) + ", which is not a trusted code key"},
    };
    for (const Case& c : cases)
    {
        try
        {
            OpenCodeImage(c.Image);
            // Reached only when nothing was thrown; without it an accepted image would pass the
            // test unnoticed.
            ADD_FAILURE() << "accepted: " << c.Reason;
        }
        catch (const CodeSignatureError& error)
        {
            EXPECT_THAT(error.what(), HasSubstr(c.Reason));
            // ReadCodeImage still gives the name of an image that OpenCodeImage has just refused,
            // so it parses without judging trust.
            EXPECT_THAT(error.what(), HasSubstr("hot module '" + ReadCodeImage(c.Image).Name + "'"));
            EXPECT_EQ(error.Code(), HotCodeResult::BAD_IMAGE);
        }
    }
}

TEST(CodeImageTest, UnsignedImagesOpenOnlyWhileTheDevelopmentSettingAllowsThem)
{
    ScopedTrust trust;
    const Bytes image = CodeSigning::MakeUnsigned(ImageKind::HotModule, "Draft", kPayload);
    EXPECT_THROW(OpenCodeImage(image), CodeSignatureError);
    // The same bytes that were refused above open once this is set, with an empty signer.
    TrustedCodeKeys::SetAllowUnsignedCode(true);
    EXPECT_FALSE(OpenCodeImage(image).Signer);
    // The setting lets unsigned images through, not bad signatures.
    Bytes tampered = CodeSigning::Sign(ImageKind::HotModule, "Draft", kPayload, TestKey().PrivateKeyPem);
    // The index leaves 96 bytes after it, taken up by the signer key and the signature. It has to
    // move if either changes size.
    tampered[tampered.size() - 97] ^= 0x80; // the payload's last byte
    EXPECT_THROW(OpenCodeImage(tampered), CodeSignatureError);
    EXPECT_THROW(OpenCodeImage(
                     CodeSigning::Sign(ImageKind::HotModule, "Draft", kPayload, StrangerKey().PrivateKeyPem)),
                 CodeSignatureError);
}

TEST(CodeImageTest, TrustedKeysDefaultToTheCompiledInOnesAndAcceptHexAndPem)
{
    // The trust settings are shared by the whole process and this test makes no ScopedTrust, so it
    // puts the defaults back before it reads them.
    TrustedCodeKeys::ResetToDefaults();
    EXPECT_EQ(TrustedCodeKeys::Keys(), TrustedCodeKeys::DefaultKeys());
    EXPECT_FALSE(TrustedCodeKeys::AllowUnsignedCode());
    const std::string hex = TrustedCodeKeys::ToHex(TestKey().PublicKey);
    EXPECT_EQ(TrustedCodeKeys::ParseHex(hex), TestKey().PublicKey);
    EXPECT_EQ(CodeSigning::PublicKeyFromPem(TestKey().PublicKeyPem), TestKey().PublicKey);
    // A private key PEM works here as well and yields its public half.
    EXPECT_EQ(CodeSigning::PublicKeyFromPem(TestKey().PrivateKeyPem), TestKey().PublicKey);
    // Dropping one digit makes the length wrong; the next line restores the length with a 'g',
    // which is no hex digit.
    EXPECT_THROW(TrustedCodeKeys::ParseHex(hex.substr(1)), ArgumentError);
    EXPECT_THROW(TrustedCodeKeys::ParseHex("g" + hex.substr(1)), ArgumentError);
    EXPECT_THROW(CodeSigning::PublicKeyFromPem("not a key"), CryptoError);
    // A public key can be parsed but cannot sign.
    EXPECT_THROW(CodeSigning::Sign(ImageKind::HotModule, "Game", kPayload, TestKey().PublicKeyPem),
                 CryptoError);
}

TEST(CodeImageTest, ModuleNamesAreCheckedOnBothSides)
{
    // Dots as such are allowed, as "Game.Logic-2_x" below shows, yet "lib.so" is refused. Signing
    // tools meet the same rule as the loader, through the ArgumentError.
    for (const char* bad : {"", "a/b", "lib.so", "x y", "name\n"})
    {
        EXPECT_FALSE(IsValidModuleName(bad)) << bad;
        EXPECT_THROW(CodeSigning::MakeUnsigned(ImageKind::HotModule, bad, kPayload), ArgumentError) << bad;
    }
    EXPECT_TRUE(IsValidModuleName("Game.Logic-2_x"));
    // Each character is allowed, so the length of 65 alone is the reason for the refusal.
    EXPECT_FALSE(IsValidModuleName(std::string(65, 'a')));
}

// The build digests the resident libraries from `readelf`; the runtime digests them from the
// ELF file itself. Both must give the same digest, or no module would ever load.
TEST(ResidentInterfaceTest, TheRuntimeDigestEqualsTheBuildDigest)
{
    for (const char* resident : {"appbridge_platform", "appbridge"})
    {
        const std::optional<std::string> library = ResidentInterface::FindLoadedLibrary(resident);
        ASSERT_TRUE(library) << resident;
        // Comparing the hex forms makes a mismatch readable in the test output.
        EXPECT_EQ(ResidentInterface::ToHex(ResidentInterface::Digest(*library)),
                  ResidentInterface::ToHex(BuildDigest(resident)))
            << resident;
    }
    EXPECT_FALSE(ResidentInterface::FindLoadedLibrary("no_such_library"));
}

TEST(ResidentInterfaceTest, TheListingHoldsDefinedSymbolsOnlyWithDataSizes)
{
    // The texts searched for below begin with a newline, which ties each match to the start of a
    // line. A function has "-" where a data symbol has its size.
    const std::string listing =
        ResidentInterface::Listing(*ResidentInterface::FindLoadedLibrary("appbridge_platform"));
    // A function of the library, and the vtable of an exported class with its size.
    EXPECT_THAT(
        listing,
        HasSubstr(
            "\n_ZN8Platform9EngineLog5WriteENS_8LogLevelESt17basic_string_viewIcSt11char_traitsIcEE -\n"));
    // The size is matched by a pattern because it grows with the number of virtual functions.
    EXPECT_THAT(listing, ::testing::ContainsRegex("\n_ZTVN8Platform5ErrorE [0-9]+\n"));
    // Imported symbols are not part of the library's interface.
    EXPECT_THAT(listing, ::testing::Not(HasSubstr("\nmalloc ")));
    // A file that exists but is not ELF gives a FormatError, while one that cannot be opened gives
    // an IoError.
    EXPECT_THROW(ResidentInterface::Listing(std::string(APPBRIDGE_INTERFACE_DIR) + "/appbridge.digest"),
                 FormatError);
    EXPECT_THROW(ResidentInterface::Listing("/no/such/file.so"), IoError);
}

TEST(ModuleRecordTest, TheBuildWritesTheModuleNameAndBothResidentDigests)
{
    // The record is read from the bytes of the module file, so the module need not be loaded
    // first.
    const ModuleRecord record = ReadModuleRecord(ReadFile(HOT_TEST_SCORE_MODULE));
    EXPECT_EQ(record.Name, "HotTestScore");
    EXPECT_EQ(record.EntryPointVersion, CodeImageFormat::kEntryPointVersion);
    // Checked with ASSERT because the entries are indexed below. Their order is part of the
    // expectation: the platform library first, then appbridge.
    ASSERT_EQ(record.Dependencies.size(), 2u);
    EXPECT_EQ(record.Dependencies[0].Name, "appbridge_platform");
    EXPECT_EQ(record.Dependencies[0].Digest, BuildDigest("appbridge_platform"));
    EXPECT_EQ(record.Dependencies[1].Name, "appbridge");
    EXPECT_EQ(record.Dependencies[1].Digest, BuildDigest("appbridge"));
}

TEST(HotCodeResultTest, CodesRenderByTheirNames)
{
    // The numbers are written out instead of the enumerators, so renumbering the enum fails here
    // even if the names stay the same.
    const std::pair<int, const char*> names[] = {
        {0, "OK"},
        {1, "BAD_IMAGE"},
        {2, "NOT_IMPLEMENT"},
        {3, "AOT_ASSEMBLY_NOT_FIND"},
        {4, "HOMOLOGOUS_ONLY_SUPPORT_AOT_ASSEMBLY"},
        {5, "HOMOLOGOUS_ASSEMBLY_HAS_LOADED"},
        {6, "INVALID_HOMOLOGOUS_MODE"},
        {7, "PDB_BAD_FILE"},
        {8, "UNKNOWN"},
    };
    for (const auto& [value, name] : names)
        EXPECT_STREQ(ToString(static_cast<HotCodeResult>(value)), name);
}
} // namespace
