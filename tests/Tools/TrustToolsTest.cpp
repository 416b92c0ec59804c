// appbridge-keys making root and signing keys and signing trust documents one key at a time,
// and appbridge-inspect showing them and checking their thresholds; the documents they make are
// the ones the app takes.
#include "Support/ChildProcess.h"
#include "Support/TestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"
#include "appbridge/Update/TrustStore.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
namespace fs = std::filesystem;

// Runs the two command-line tools as child processes in a temporary directory, then hands the
// documents they wrote to TrustStore in this process. Each test makes key pairs first, builds an
// unsigned document from the public halves, signs it with the private halves, and checks exit
// status and printed text. Signing goes through separate copies and a merge, as holders of
// different keys would do it. Everything the tools print gathers in one string, which the first
// test searches for private key text at its end. The trusted root is static state of TrustStore,
// so the fixture clears it when a test ends, even after a failed assertion.
class TrustTools : public testing::Test
{
protected:
    ~TrustTools() override { TrustStore::SetRoot(std::nullopt); }

    // Keeps both streams, stdout and stderr, so that a key leaked in an error message would be
    // found as well.
    TestSupport::ProgramResult Keys(const std::vector<std::string>& args)
    {
        auto result =
            TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-keys"), args, m_Dir.Path());
        m_Output += result.Out + result.Err;
        return result;
    }
    TestSupport::ProgramResult Inspect(const std::vector<std::string>& args)
    {
        auto result =
            TestSupport::RunProgram(TestSupport::BuiltProgram("appbridge-inspect"), args, m_Dir.Path());
        m_Output += result.Out + result.Err;
        return result;
    }
    std::string File(const std::string& name) const { return (m_Dir.Path() / name).string(); }
    // Makes key NAME (NAME.pem, NAME.pub.pem).
    void NewKey(const std::string& name)
    {
        // ASSERT_EQ needs a function returning void, so the helpers that make files return nothing
        // and tests refer to the files by name.
        const auto made = Keys({"new-key", File(name + ".pem")});
        ASSERT_EQ(made.Status, 0) << made.Err;
    }
    // DOC signed by each of KEYS in a copy of its own, then merged into OUT.
    void SignApartAndMerge(const std::string& document, const std::vector<std::string>& keys,
                           const std::string& out)
    {
        // The merge command line grows by one copy per key. For root.json with r1 and r3 it ends
        // as: merge --out root.signed.json root.json.r1 root.json.r3 (each with its full path).
        std::vector<std::string> merge{"merge", "--out", File(out)};
        for (const std::string& key : keys)
        {
            const std::string copy = File(document + "." + key);
            // With --out the signature goes to the copy, so each key starts from the same unsigned
            // document and no copy holds another key's signature.
            ASSERT_EQ(Keys({"sign", "--key", File(key + ".pem"), "--out", copy, File(document)}).Status, 0);
            merge.push_back(copy);
        }
        const auto merged = Keys(merge);
        ASSERT_EQ(merged.Status, 0) << merged.Err;
    }
    Platform::Bytes Read(const std::string& name) const { return TestSupport::ReadBytes(File(name)); }

    TestSupport::TempDir m_Dir;
    std::string m_Output; // everything the tools printed
};

TEST_F(TrustTools, MakeARootAndAKeysDocumentSignedTwoOfThreeThatTheAppTakes)
{
    for (const char* key : {"r1", "r2", "r3", "a"})
        NewKey(key);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(File("r1.pem").c_str(), &info), 0);
    // The mask drops the file type bits of st_mode; what is left must be read and write for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A key is never replaced.
    EXPECT_EQ(Keys({"new-key", File("r1.pem")}).Status, 1);

    ASSERT_EQ(Keys({"root", "--threshold", "2", "--key", File("r1.pub.pem"), "--key", File("r2.pub.pem"),
                    "--key", File("r3.pub.pem"), File("root.json")})
                  .Status,
              0);
    // r2 is left out on purpose: two signatures of three keys must be enough for the threshold of
    // 2.
    SignApartAndMerge("root.json", {"r1", "r3"}, "root.signed.json");
    const auto root = Inspect({"trust", File("root.signed.json")});
    EXPECT_EQ(root.Status, 0) << root.Out << root.Err;
    EXPECT_THAT(root.Out, HasSubstr("root document, version 1"));
    EXPECT_THAT(root.Out, HasSubstr("its own threshold: met (2 valid signatures of its 3 keys, 2 needed)"));

    ASSERT_EQ(Keys({"keys", "--version", "4", "--key", File("a.pub.pem"), File("keys.json")}).Status, 0);
    // One signature is not enough...
    ASSERT_EQ(
        Keys({"sign", "--key", File("r2.pem"), "--out", File("keys.one.json"), File("keys.json")}).Status, 0);
    const auto one = Inspect({"trust", "--root", File("root.signed.json"), File("keys.one.json")});
    // An unmet threshold shows in the exit status too, so a script need not parse the text.
    EXPECT_EQ(one.Status, 1);
    EXPECT_THAT(one.Out, HasSubstr("the root's threshold: NOT met (1 valid signatures"));
    // ... nor the same key twice ...
    ASSERT_EQ(Keys({"sign", "--key", File("r2.pem"), File("keys.one.json")}).Status, 0);
    // The second signing had no --out and went into keys.one.json itself. Signatures count per
    // distinct key, so r2 twice is still 1 of the 2 needed.
    EXPECT_EQ(Inspect({"trust", "--root", File("root.signed.json"), File("keys.one.json")}).Status, 1);
    // ... two keys are.
    SignApartAndMerge("keys.json", {"r2", "r3"}, "keys.signed.json");
    // r2 and r3 are not the pair that signed the root (r1 and r3): what counts is being listed in
    // the root, not having signed it.
    const auto keys = Inspect({"trust", "--root", File("root.signed.json"), File("keys.signed.json")});
    EXPECT_EQ(keys.Status, 0) << keys.Out;
    EXPECT_THAT(keys.Out, HasSubstr("keys document, version 4"));
    EXPECT_THAT(keys.Out, HasSubstr(": code, list"));

    // The app takes what the tools made.
    TrustStore::SetRoot(Read("root.signed.json"));
    TestSupport::TempDir data;
    TrustStore store(data.String());
    // Take gets the root documents first, none here, and then the keys document; nullopt means it
    // had nothing to refuse.
    EXPECT_EQ(store.Take({{}, Read("keys.signed.json")}, TrustStore::Now()), std::nullopt);
    EXPECT_THAT(store.TrustedKeys(TrustRole::List),
                testing::ElementsAre(
                    Platform::CodeSigning::PublicKeyFromPem(TestSupport::ReadText(File("a.pub.pem")))));

    // No private key was ever printed.
    for (const char* key : {"r1", "r2", "r3", "a"})
    {
        const std::string pem = TestSupport::ReadText(File(std::string(key) + ".pem"));
        // Skips the PEM header line and takes 40 characters of the encoded key, so a key printed
        // without its header is caught too.
        const std::string body = pem.substr(pem.find('\n') + 1, 40);
        EXPECT_THAT(m_Output, Not(HasSubstr(body)));
    }
    EXPECT_THAT(m_Output, Not(HasSubstr("PRIVATE KEY")));
}

TEST_F(TrustTools, RotateTheRootSignedByTheOldAndTheNewKeys)
{
    for (const char* key : {"r1", "r2", "n1", "n2"})
        NewKey(key);
    // A threshold of 1 lets a single old key approve the rotation later.
    ASSERT_EQ(Keys({"root", "--threshold", "1", "--key", File("r1.pub.pem"), "--key", File("r2.pub.pem"),
                    File("root1.json")})
                  .Status,
              0);
    SignApartAndMerge("root1.json", {"r1"}, "root1.signed.json");
    // No --version is given: the number follows from --previous, so version 1 leads to version 2.
    ASSERT_EQ(Keys({"root", "--previous", File("root1.signed.json"), "--threshold", "2", "--key",
                    File("n1.pub.pem"), "--key", File("n2.pub.pem"), File("root2.json")})
                  .Status,
              0);
    // Signed by the new keys only: its own threshold is met, the rotation is not.
    SignApartAndMerge("root2.json", {"n1", "n2"}, "root2.new-only.json");
    const auto newOnly = Inspect({"trust", "--root", File("root1.signed.json"), File("root2.new-only.json")});
    EXPECT_EQ(newOnly.Status, 1);
    EXPECT_THAT(newOnly.Out, HasSubstr("root document, version 2"));
    EXPECT_THAT(newOnly.Out, HasSubstr("the previous root's threshold: NOT met"));

    // One document must satisfy both roots: r2 meets the old threshold of 1, n1 and n2 meet the
    // new one of 2. r2 did not sign root1 itself, which does not matter.
    SignApartAndMerge("root2.json", {"n1", "r2", "n2"}, "root2.signed.json");
    const auto rotated = Inspect({"trust", "--root", File("root1.signed.json"), File("root2.signed.json")});
    EXPECT_EQ(rotated.Status, 0) << rotated.Out;

    TrustStore::SetRoot(Read("root1.signed.json"));
    TestSupport::TempDir data;
    TrustStore store(data.String());
    // Here the root list holds the new root and the keys document is left empty, so the store
    // moves from root 1 to root 2 by the rotation alone.
    EXPECT_EQ(store.Take({{Read("root2.signed.json")}, {}}, TrustStore::Now()), std::nullopt);
    EXPECT_EQ(store.Root()->Signed.Version, 2);
}

TEST_F(TrustTools, RefusesWhatWouldBeAMistake)
{
    NewKey("r1");
    // A private key where a public one belongs.
    const auto privateKey = Keys({"root", "--key", File("r1.pem"), File("root.json")});
    EXPECT_EQ(privateKey.Status, 1);
    EXPECT_THAT(privateKey.Err, HasSubstr("holds a private key"));
    // Copies of different documents.
    ASSERT_EQ(Keys({"keys", "--version", "1", "--key", File("r1.pub.pem"), File("k1.json")}).Status, 0);
    ASSERT_EQ(Keys({"keys", "--version", "2", "--key", File("r1.pub.pem"), File("k2.json")}).Status, 0);
    // The two documents differ in version, so signatures over one say nothing about the other and
    // they cannot be joined.
    const auto merged = Keys({"merge", "--out", File("k.json"), File("k1.json"), File("k2.json")});
    EXPECT_EQ(merged.Status, 1);
    EXPECT_THAT(merged.Err, HasSubstr("is another document"));
    // A floor without its ceiling.
    EXPECT_EQ(Keys({"keys", "--floor", "3", "--key", File("r1.pub.pem"), File("k3.json")}).Status, 1);
    // Not a document.
    TestSupport::WriteText(File("junk.json"), "[[[[[[[[[[[[[[[[[[[[[[[[[[");
    // The input is nested arrays that are never closed; it must end in an ordinary exit status of
    // 1.
    EXPECT_EQ(Inspect({"trust", File("junk.json")}).Status, 1);
}
} // namespace
