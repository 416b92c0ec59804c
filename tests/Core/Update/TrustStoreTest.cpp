// The trust store: which documents it takes, which it refuses and why, that nothing is kept of
// a refused one, and that a process killed while it takes one leaves the old or the new state.
#include "appbridge/Update/TrustStore.h"

#include "Support/TestSupport.h"
#include "TrustTestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"

#include <cerrno>
#include <csignal>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TrustTests::StoreTests
{
namespace
{
namespace fs = std::filesystem;
using testing::HasSubstr;

// As UTC this is 2027-01-15T08:00:00Z, so a document that expires at kNow - 1 is reported as
// expired at 07:59:59Z, the text the KeysExpired row expects.
constexpr std::int64_t kNow = 1'800'000'000;

// Root keys r (the app's root, 2 of 3), the keys of a rotated root n (2 of 3), signing keys
// A and B, and keys no root knows.
class TrustStoreTest : public testing::Test
{
public: // the attack table's offers are made from these keys
    TrustStoreTest()
    {
        // The clock is static state shared by all stores. The destructor of builtIn clears it
        // again together with the root, which is why the fixture's own destructor resets the code
        // keys alone.
        TrustStore::SetClock([] { return kNow; });
    }
    ~TrustStoreTest() override { Platform::TrustedCodeKeys::ResetToDefaults(); }

    // Declaration order matters from here on: the root documents hold public keys copied from r
    // and n, and builtIn signs with r, so the key vectors must be initialised first.
    std::vector<KeyPair> r = MakeKeys(3);
    std::vector<KeyPair> n = MakeKeys(3);
    std::vector<KeyPair> signing = MakeKeys(2);
    std::vector<KeyPair> strangers = MakeKeys(2);
    // A and B refer into the vector above, so signing must not grow or be reassigned while a test
    // runs, or both references dangle.
    const KeyPair& A = signing[0];
    const KeyPair& B = signing[1];
    RootDocument root1 = Root(1, 2, {&r[0], &r[1], &r[2]});
    RootDocument root2 = Root(2, 2, {&n[0], &n[1], &n[2]});
    ScopedRoot builtIn{Signed(root1, {&r[0], &r[1]})};
    TestSupport::TempDir dir;

    // Each call builds a new store over the same directory, so what it knows of documents taken
    // earlier comes from the disk. The tests use this to stand for an app restart.
    TrustStore Store() const { return TrustStore(dir.String()); }
    fs::path StatePath() const { return dir.Path() / std::string(TrustStore::kStateFileName); }
    // Takes keys document version `version` trusting `keys`, signed by r0 and r1.
    void Take(std::int32_t version, const std::vector<const KeyPair*>& keys)
    {
        // An offer is a list of root documents followed by one keys document; here no root is
        // offered. A failed ASSERT leaves this helper only, not the calling test, which then goes
        // on without the document.
        TrustStore store = Store();
        ASSERT_EQ(store.Take({{}, Signed(Keys(version, keys), {&r[0], &r[1]})}, kNow), std::nullopt);
    }
    // A rotation needs the threshold of both roots: r0 and r1 meet 2 of 3 for the root in force,
    // n0 and n2 meet 2 of 3 for the new root itself.
    Platform::Bytes RotatedRoot() const { return Signed(root2, {&r[0], &r[1], &n[0], &n[2]}); }
};

TEST_F(TrustStoreTest, AKeysDocumentTakenIsKeptAndDecidesWhoSignsByRole)
{
    Platform::TrustedCodeKeys::SetKeys({A.PublicKey});
    // Before any keys document: the code keys sign both.
    EXPECT_THAT(Store().TrustedKeys(TrustRole::List), testing::ElementsAre(A.PublicKey));
    // Asking for the trusted keys must not create the state file; only a document taken does.
    EXPECT_FALSE(fs::exists(StatePath()));

    // Keys() gives B both roles, and A is then added for code alone, so the two roles end up with
    // different key lists.
    KeysDocument keys = Keys(2, {&B});
    keys.Keys.push_back({A.PublicKey, static_cast<std::uint8_t>(TrustRole::Code)});
    TrustStore store = Store();
    ASSERT_EQ(store.Take({{}, Signed(keys, {&r[2], &r[0]})}, kNow), std::nullopt);

    const TrustStore again = Store(); // as at the next start
    ASSERT_TRUE(again.Keys());
    EXPECT_EQ(again.Keys()->Signed.Version, 2);
    EXPECT_THAT(again.TrustedKeys(TrustRole::List), testing::ElementsAre(B.PublicKey));
    EXPECT_THAT(again.TrustedKeys(TrustRole::Code), testing::ElementsAre(B.PublicKey, A.PublicKey));
    EXPECT_EQ(again.RefuseSigner(TrustRole::List, B.PublicKey, "the file list"), std::nullopt);
    EXPECT_THAT(again.RefuseSigner(TrustRole::List, A.PublicKey, "the file list").value_or(""),
                HasSubstr("trusts for code only, not for file lists"));
    EXPECT_THAT(again.RefuseSigner(TrustRole::Code, strangers[0].PublicKey, "the module").value_or(""),
                HasSubstr("(a dropped or unknown key)"));
    EXPECT_THAT(again.RefuseSigner(TrustRole::Code, strangers[0].PublicKey, "the module").value_or(""),
                HasSubstr(Platform::KeyFingerprint(strangers[0].PublicKey)));

    // The same document again changes nothing and is no refusal.
    const std::string before = TestSupport::ReadText(StatePath());
    // The content is the same but the signers differ (r1 and r2 instead of r2 and r0). Sameness is
    // judged by the signed content, and the file must stay identical to the byte, so the
    // signatures first taken are the ones kept.
    TrustStore same = Store();
    EXPECT_EQ(same.Take({{}, Signed(keys, {&r[1], &r[2]})}, kNow), std::nullopt);
    EXPECT_EQ(TestSupport::ReadText(StatePath()), before);
}

TEST_F(TrustStoreTest, WithoutARootNothingChanges)
{
    // The fixture has already set a root through builtIn, so it has to be removed here. The later
    // clearing by builtIn does no harm.
    TrustStore::SetRoot(std::nullopt);
    Platform::TrustedCodeKeys::SetKeys({A.PublicKey});
    TrustStore store = Store();
    // With no root, nullopt means "not refused", not "taken": the offer is passed over, as the
    // missing state file and the unchanged code keys show.
    EXPECT_EQ(store.Take({{}, Signed(Keys(2, {&B}), {&r[0], &r[1]})}, kNow), std::nullopt);
    EXPECT_FALSE(fs::exists(StatePath()));
    EXPECT_THAT(store.TrustedKeys(TrustRole::List), testing::ElementsAre(A.PublicKey));
    EXPECT_EQ(store.RollbackReference(2147483647), 2147483647);
}

TEST_F(TrustStoreTest, TheAppsRootMustBeSignedByItsOwnThreshold)
{
    EXPECT_THROW(TrustStore::SetRoot(Signed(root1, {&r[0]})), Platform::FormatError);
    // Two signatures by one key count as one signer, so this root still falls short of its
    // threshold of 2.
    EXPECT_THROW(TrustStore::SetRoot(Signed(root1, {&r[0], &r[0]})), Platform::FormatError);
}

TEST_F(TrustStoreTest, ARotatedRootIsTakenAndTheOldRootsKeysSignNothingAfterIt)
{
    Take(2, {&A});
    TrustStore store = Store();
    // The offered roots are applied before the keys document is checked: n1 and n2 mean nothing to
    // root version 1, so this succeeds only if version 2 is already the root that judges it.
    ASSERT_EQ(store.Take({{RotatedRoot()}, Signed(Keys(3, {&B}), {&n[1], &n[2]})}, kNow), std::nullopt);
    const TrustStore again = Store();
    EXPECT_EQ(again.Root()->Signed.Version, 2);
    EXPECT_EQ(again.Keys()->Signed.Version, 3);
    EXPECT_THAT(again.TrustedKeys(TrustRole::List), testing::ElementsAre(B.PublicKey));
    // The old root's keys no longer sign a keys document.
    TrustStore later = Store();
    // Version 4 is newer than 3 and all three old keys sign, so neither the version nor the number
    // of signatures explains the refusal; only the change of root does.
    EXPECT_THAT(later.Take({{}, Signed(Keys(4, {&A}), {&r[0], &r[1], &r[2]})}, kNow).value_or(""),
                HasSubstr("is not signed by 2 of the keys of the root in force (version 2)"));
}

TEST_F(TrustStoreTest, AStateThatCannotBeReadTrustsNoUpdateKeyUntilTheNextDocumentIsTaken)
{
    // The code key A may be the very key the lost document dropped: it signs no update now.
    Platform::TrustedCodeKeys::SetKeys({A.PublicKey});
    // The JSON breaks off in the middle. A damaged file must not be treated like an absent one:
    // with no file the code keys sign, with an unreadable one no key does.
    TestSupport::WriteText(StatePath(), "{\"Format\": 1, \"Keys\": \"{\\\"Signed\\\"");
    const TrustStore store = Store();
    EXPECT_FALSE(store.Keys());
    // The version taken before is lost with the file, so the count starts at 0 again and version 1
    // can be taken below.
    EXPECT_EQ(store.HighestKeysVersion(), 0);
    EXPECT_THAT(store.TrustedKeys(TrustRole::List), testing::IsEmpty());
    EXPECT_THAT(store.RefuseSigner(TrustRole::List, A.PublicKey, "the file list").value_or(""),
                HasSubstr("the trust state could not be read"));
    Take(1, {&A});
    EXPECT_EQ(Store().Keys()->Signed.Version, 1);
}

TEST_F(TrustStoreTest, AKeysDocumentThatNoLongerVerifiesTrustsNoKeyNotTheCodeKeysAgain)
{
    Platform::TrustedCodeKeys::SetKeys({A.PublicKey});
    Take(2, {&B});
    // A new app package whose root is another: the document taken does not verify under it.
    TrustStore::SetRoot(Signed(Root(3, 1, {&n[0]}), {&n[0]}));
    // The state file is intact, but its document was signed by r0 and r1, and the root now set
    // knows n0 only.
    const TrustStore store = Store();
    EXPECT_FALSE(store.Keys());
    // The version is still remembered although the document is no longer trusted, unlike after an
    // unreadable file, where it falls back to 0.
    EXPECT_EQ(store.HighestKeysVersion(), 2);
    EXPECT_THAT(store.TrustedKeys(TrustRole::List), testing::IsEmpty());
    EXPECT_THAT(store.RefuseSigner(TrustRole::List, A.PublicKey, "the file list").value_or(""),
                HasSubstr("none verifies"));
}

TEST_F(TrustStoreTest, TheFloorCountsForVersionsAboveTheCeilingOnly)
{
    KeysDocument keys = Keys(2, {&B});
    keys.VersionFloor = 5;
    keys.VersionCeiling = 1000;
    TrustStore store = Store();
    ASSERT_EQ(store.Take({{}, Signed(keys, {&r[0], &r[1]})}, kNow), std::nullopt);
    // A version above the ceiling is compared as if it were the floor: with 2147483647 in force
    // the reference is 5, so an honest version 6 counts as newer.
    EXPECT_EQ(store.RollbackReference(2147483647), 5);
    EXPECT_EQ(store.RollbackReference(1001), 5);
    // The ceiling itself is still an ordinary version: 1000 stands for itself, 1001 becomes 5. The
    // floor does not raise or lower versions within the ceiling, so 7 stays 7.
    EXPECT_EQ(store.RollbackReference(1000), 1000);
    EXPECT_EQ(store.RollbackReference(7), 7);
    EXPECT_EQ(store.RefuseVersion(1000), std::nullopt);
    EXPECT_THAT(store.RefuseVersion(1001).value_or(""), HasSubstr("above the ceiling 1000"));
}

// ---- Documents an attacker (or a mistake) offers: each refused, and nothing of it kept ------

struct BadOffer
{
    // Used as the name of the generated test, so it must be unique in the table and hold only
    // characters GoogleTest accepts in a test name.
    std::string Name;
    // A function rather than a finished offer, because the table is built before the fixture of a
    // test exists, and the keys are made anew for each fixture.
    std::function<TrustStore::Offer(TrustStoreTest&)> Make;
    std::string Why;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadOffer; without it a failure prints the parameter as raw bytes.
void PrintTo(const BadOffer& value, std::ostream* out)
{
    *out << value.Name;
}

class TrustStoreRefuses : public TrustStoreTest, public testing::WithParamInterface<BadOffer>
{
};

TEST_P(TrustStoreRefuses, AndKeepsNothingOfTheOffer)
{
    // Every row is judged against this state: root version 1 and keys version 2 trusting A. Keys
    // version 3 is therefore newer, 2 is the same and 1 is a rollback.
    Take(2, {&A});
    const std::string before = TestSupport::ReadText(StatePath());
    TrustStore store = Store();
    const TrustStore::Offer offer = GetParam().Make(*this);
    // An offer that is accepted yields "taken", which matches no expected reason, so the test
    // fails with a readable text.
    EXPECT_THAT(store.Take(offer, kNow).value_or("taken"), HasSubstr(GetParam().Why));
    // Neither the state nor a temporary or any other file: the state on disk is as before.
    EXPECT_EQ(TestSupport::ReadText(StatePath()), before);
    EXPECT_THAT(TestSupport::SortedFileNames(dir.Path()),
                testing::ElementsAre(std::string(TrustStore::kStateFileName)));
    // And the store in memory is as before too.
    EXPECT_EQ(store.Root()->Signed.Version, 1);
    // This is the very object that refused the offer, so a change made in memory before the
    // refusal would show here even with the file untouched.
    EXPECT_EQ(store.Keys()->Signed.Version, 2);
    EXPECT_THAT(store.TrustedKeys(TrustRole::List), testing::ElementsAre(A.PublicKey));
}

// Offers made from the fixture's keys.
struct OfferMaker
{
    // Version 3 is newer than the one taken, so the version is never the cause of a refusal, and
    // trusting B instead of A makes a wrongly kept document visible.
    static TrustStore::Offer Keys3(TrustStoreTest& t, const std::vector<const KeyPair*>& signers,
                                   std::optional<std::int64_t> expires = std::nullopt)
    {
        return {{}, Signed(Keys(3, {&t.B}, expires), signers)};
    }
};

INSTANTIATE_TEST_SUITE_P(
    Attacks, TrustStoreRefuses,
    testing::Values(
        BadOffer{"KeysSignedByFewerThanTheThreshold",
                 [](TrustStoreTest& t) { return OfferMaker::Keys3(t, {&t.r[0]}); },
                 "is not signed by 2 of the keys of the root in force (version 1)"},
        BadOffer{"KeysSignedByOneRootKeyTwice",
                 [](TrustStoreTest& t) {
                     return OfferMaker::Keys3(t, {&t.r[1], &t.r[1], &t.r[1]});
                 },
                 "is not signed by 2 of the keys of the root in force"},
        BadOffer{"KeysSignedByUnknownKeys",
                 [](TrustStoreTest& t) {
                     // A is trusted to sign lists and code, but that gives it no say over keys
                     // documents: only root keys count towards the threshold.
                     return OfferMaker::Keys3(t, {&t.strangers[0], &t.strangers[1], &t.A});
                 },
                 "is not signed by 2 of the keys of the root in force"},
        BadOffer{"KeysRollback",
                 [](TrustStoreTest& t) {
                     // The signatures meet the threshold, so version 1 against the 2 already taken
                     // is the only thing wrong.
                     return TrustStore::Offer{{}, Signed(Keys(1, {&t.B}), {&t.r[0], &t.r[1]})};
                 },
                 "older than the one taken, version 2 (a rollback)"},
        BadOffer{"KeysSameVersionOtherContent",
                 [](TrustStoreTest& t) {
                     // The document taken as version 2 trusts A, this one trusts B. With equal
                     // content the offer would be accepted as a repeat.
                     return TrustStore::Offer{{}, Signed(Keys(2, {&t.B}), {&t.r[0], &t.r[1]})};
                 },
                 "differs from the one taken with the same version"},
        BadOffer{"KeysExpired",
                 [](TrustStoreTest& t) {
                     return OfferMaker::Keys3(t, {&t.r[0], &t.r[1]}, kNow - 1);
                 },
                 "stale: the keys document version 3 expired at 2027-01-15T07:59:59Z"},
        BadOffer{
            "KeysOversized",
            [](TrustStoreTest&) {
                // One byte over the limit: 65537 spaces.
                return TrustStore::Offer{{}, Platform::Bytes(TrustDocuments::kMaxDocumentBytes + 1, ' ')};
            },
            "more than the 65536"},
        BadOffer{"KeysEndlesslyNested",
                 [](TrustStoreTest&) {
                     // 60000 bytes stay below the size limit of 65536, so the limit on nesting has
                     // to stop this one.
                     return TrustStore::Offer{{}, Platform::Bytes(60000, '[')};
                 },
                 "nests deeper"},
        BadOffer{
            "RootNotSignedByTheRootInForce",
            [](TrustStoreTest& t) {
                // The new root's own threshold is met by n0 and n1, but of the root in force only
                // r0 signs. The next row is the reverse case.
                return TrustStore::Offer{{Signed(t.root2, {&t.r[0], &t.n[0], &t.n[1]})}, {}};
            },
            "the root document version 2 is not signed by 2 of the keys of the root in force (version 1)"},
        BadOffer{"RootNotSignedByItsOwnKeys",
                 [](TrustStoreTest& t) {
                     return TrustStore::Offer{{Signed(t.root2, {&t.r[0], &t.r[1], &t.n[0]})}, {}};
                 },
                 "is not signed by 2 of its own keys"},
        BadOffer{"RootSkippingAVersion",
                 [](TrustStoreTest& t)
                 {
                     // Signed well enough by both roots, so the gap alone is refused: after
                     // version 1 only version 2 may follow.
                     RootDocument three = t.root2;
                     three.Version = 3;
                     return TrustStore::Offer{{Signed(three, {&t.r[0], &t.r[1], &t.n[0], &t.n[1]})}, {}};
                 },
                 "the root document version 3 does not follow the root in force, version 1"},
        BadOffer{"RootExpired",
                 [](TrustStoreTest& t)
                 {
                     RootDocument expired = t.root2;
                     expired.Expires = kNow - 60;
                     return TrustStore::Offer{{Signed(expired, {&t.r[0], &t.r[1], &t.n[0], &t.n[1]})}, {}};
                 },
                 "stale: the root document version 2 expired"},
        BadOffer{"KeysSignedByTheOldRootAfterRotation",
                 [](TrustStoreTest& t) {
                     // These signatures would do under root version 1. The keys document is judged
                     // by the root offered along with it, which does not know r0 and r1.
                     return TrustStore::Offer{{t.RotatedRoot()}, Signed(Keys(3, {&t.B}), {&t.r[0], &t.r[1]})};
                 },
                 "is not signed by 2 of the keys of the root in force (version 2)"},
        // go-tuf (CVE-2022-29173): after a root rotation, a lower version of another document
        // must still be refused.
        BadOffer{"KeysRollbackAfterRotation",
                 [](TrustStoreTest& t) {
                     // The new root signs this properly, so the refusal shows that the version
                     // taken under the old root still counts after a rotation.
                     return TrustStore::Offer{{t.RotatedRoot()}, Signed(Keys(1, {&t.B}), {&t.n[0], &t.n[1]})};
                 },
                 "(a rollback)"},
        BadOffer{"RotationLeavingTheKeysDocumentUnsigned",
                 [](TrustStoreTest& t) {
                     // The root is valid by itself, but the keys document in force carries
                     // signatures of r0 and r1 only. Taking the root alone would leave no keys
                     // document that verifies.
                     return TrustStore::Offer{{t.RotatedRoot()}, {}};
                 },
                 "is not signed by the new root (version 2), and no newer one is offered"},
        // A valid root with a bad keys document: the root is not kept either (all or nothing).
        BadOffer{"ValidRootWithARefusedKeysDocument",
                 [](TrustStoreTest& t) {
                     return TrustStore::Offer{{t.RotatedRoot()}, Signed(Keys(3, {&t.B}), {&t.n[0]})};
                 },
                 "is not signed by 2 of the keys of the root in force (version 2)"}),
    [](const testing::TestParamInfo<BadOffer>& info) { return info.param.Name; });

// ---- Killed while taking a document ----------------------------------------------------------

TEST_F(TrustStoreTest, AProcessKilledAtAnyFileStepOfATakeLeavesTheOldOrTheNewStateNeverNeither)
{
    Take(2, {&A});
    const std::string old = TestSupport::ReadText(StatePath());
    // Root and keys document change in one take, so a half-written state would show as a mix of
    // versions, such as root 2 with keys 2.
    const TrustStore::Offer offer{{RotatedRoot()}, Signed(Keys(3, {&B}), {&n[0], &n[1]})};

    // The file operations one take makes (counted on a copy of the data directory).
    std::uint64_t calls = 0;
    {
        // The counting run completes the take, so it works in a directory of its own and leaves
        // the state under test alone.
        TestSupport::TempDir copy;
        TestSupport::WriteText(copy.Path() / std::string(TrustStore::kStateFileName), old);
        TrustStore store(copy.String());
        Platform::FileOps::Faults::Reset();
        ASSERT_EQ(store.Take(offer, kNow), std::nullopt);
        calls = Platform::FileOps::Faults::Calls();
    }
    // With no counted calls the loop below would run only its uninterrupted round and prove
    // nothing about a kill.
    ASSERT_GT(calls, 0u);

    // Killed just before each of them: that call and every later one never reach the disk.
    bool sawOld = false, sawNew = false;
    // The extra round, calls + 1, arms no fault: the child finishes its take and is killed
    // afterwards, which must leave the new state.
    for (std::uint64_t call = 1; call <= calls + 1; ++call)
    {
        // The take at the end of the previous round left version 3 on disk, so each round has to
        // put the old state back.
        TestSupport::WriteText(StatePath(), old);
        // The child has its own copy of the memory but shares the directory: faults armed there do
        // not reach the parent, while what it writes does.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (call <= calls)
                Platform::FileOps::Faults::Arm(call, EIO, true);
            // A take may throw when a file operation fails. The exception must not leave the
            // child's branch, or the child would go on running the test as a second process.
            try
            {
                TrustStore store(dir.String());
                store.Take(offer, kNow);
            }
            catch (...)
            {
            }
            // SIGKILL cannot be caught and runs no exit handlers, so the child never returns into
            // the loop or the test runner.
            std::raise(SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // Makes sure the child got as far as its own kill and did not crash or exit earlier, which
        // would make the state it left meaningless.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << call;

        const TrustStore after = Store();
        ASSERT_TRUE(after.Keys()) << "killed before call " << call << ": no keys document is trusted";
        // Only the offer carries keys version 3, so this one number tells which root, trusted key
        // and file content must go with it.
        const bool isNew = after.Keys()->Signed.Version == 3;
        if (isNew)
        {
            EXPECT_EQ(after.Root()->Signed.Version, 2) << "call " << call;
            EXPECT_THAT(after.TrustedKeys(TrustRole::List), testing::ElementsAre(B.PublicKey));
        }
        else
        {
            EXPECT_EQ(after.Keys()->Signed.Version, 2) << "call " << call;
            EXPECT_EQ(after.Root()->Signed.Version, 1) << "call " << call;
            EXPECT_EQ(TestSupport::ReadText(StatePath()), old) << "call " << call;
        }
        sawOld = sawOld || !isNew;
        sawNew = sawNew || isNew;
        // What a killed writer leaves (its temporary) does not stand in the way of the next take.
        TrustStore next = Store();
        // In rounds that already ended in the new state this offers the same documents a second
        // time, which must not be refused either.
        EXPECT_EQ(next.Take(offer, kNow), std::nullopt) << "call " << call;
        EXPECT_EQ(Store().Keys()->Signed.Version, 3);
    }
    // Both outcomes must have occurred. Otherwise the loop could pass with faults that never took
    // effect, or with a take that never completed.
    EXPECT_TRUE(sawOld);
    EXPECT_TRUE(sawNew);
}
} // namespace
} // namespace TrustTests::StoreTests
