// Updates under a root of trust: the attacks an update server (or a leaked key) can try, each
// refused the way the trust model says; a key rotation and a revocation as the players' apps
// live through them, at the update and at the next start; and where the trust state lives.
#include "TrustTestSupport.h"
#include "UpdateTestSupport.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/UpdateCodeTrust.h"
#include "appbridge/Update/UpdateFolders.h"

#include <gmock/gmock.h>

namespace UpdateTests::TrustUpdateTests
{
namespace
{
using testing::HasSubstr;
using TrustTests::KeyPair;
using TrustTests::Signed;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int32_t kFarTooHigh = 2147483647;

const Version kV1{1, {{21, Content(500, 1)}, {22, Content(700, 2)}}};
const Version kV2{2, {{21, Content(500, 1)}, {22, Content(900, 3)}}};
const Version kV3{3, {{21, Content(600, 4)}, {22, Content(900, 3)}}};

std::string Text(const Platform::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The app's root (2 of 3 root keys) is configured; the fixture's code key, A, is the code key
// built into the app; B is the key a keys document later trusts instead.
class TrustUpdateTest : public UpdateFixture
{
public:
    TrustUpdateTest()
    {
        TrustStore::SetClock([] { return kNow; });
        InForce(kV1);
    }
    ~TrustUpdateTest() override { LaunchGuard::SetEnabled(false); }

    std::vector<KeyPair> r = TrustTests::MakeKeys(3);
    KeyPair& A = keys;
    KeyPair B = Platform::CodeSigning::GenerateKeyPair();
    KeyPair stranger = Platform::CodeSigning::GenerateKeyPair();
    TrustTests::ScopedRoot root{Signed(TrustTests::Root(1, 2, {&r[0], &r[1], &r[2]}), {&r[0], &r[1]})};

    /// A keys document version `version` trusting `trusted` for both roles, signed by r0, r1.
    std::string KeysFile(std::int32_t version, const std::vector<const KeyPair*>& trusted,
                         std::optional<std::int64_t> expires = std::nullopt) const
    {
        return TrustTests::SignedText(TrustTests::Keys(version, trusted, expires), {&r[0], &r[1]});
    }
    /// The update folder of `next` signed by `signer`, with a keys document when given.
    static std::map<std::string, std::string> Folder(const Version& base, const Version& next,
                                                     const KeyPair& signer,
                                                     std::optional<std::string> keysDocument = std::nullopt,
                                                     std::optional<std::int64_t> listExpires = std::nullopt)
    {
        auto folder = UpdateFolder(base, next, signer.PrivateKeyPem);
        if (listExpires)
            folder[kSignatureName] =
                Text(UpdateSignature::Sign(next.ListFile(), signer.PrivateKeyPem, listExpires));
        if (keysDocument)
            folder[std::string(TrustStore::kKeysDocumentName)] = *keysDocument;
        return folder;
    }
    /// The keys document `version` is taken (as an update would take it).
    void TakeKeys(const std::string& document)
    {
        TrustStore store = TrustStore::OfBridge();
        ASSERT_EQ(store.Take({{}, Platform::Bytes(document.begin(), document.end())}, TrustStore::Now()),
                  std::nullopt);
    }
    fs::path StatePath() const { return data / std::string(TrustStore::kStateFileName); }
    void PutInForce(const Version& version) { InForce(version); }
};

// ---- The attack table --------------------------------------------------------------------

struct Attack
{
    std::string Name;
    /// Sets the scene up (documents taken before, the version in force) and returns the folder.
    std::function<std::map<std::string, std::string>(TrustUpdateTest&)> Serve;
    ResourceUpdate::Outcome Expected;
    std::string Why; // in the result's error (or, for UpToDate, in the log)
    /// The folder's keys document is sound and taken (a key rotation is no attack); the list
    /// is refused all the same.
    bool TakesKeys = false;
};

void PrintTo(const Attack& value, std::ostream* out)
{
    *out << value.Name;
}

class TrustAttacks : public TrustUpdateTest, public testing::WithParamInterface<Attack>
{
};

TEST_P(TrustAttacks, AreRefused)
{
    UpdateServer server(GetParam().Serve(*this));
    const Version inForce = VersionOnDisk() == kFarTooHigh ? Version{kFarTooHigh, kV1.Files} : kV1;
    const std::string stateBefore = TestSupport::ReadText(StatePath());
    const auto result = Update(inForce, server.BaseUrl());
    EXPECT_EQ(result.Status, GetParam().Expected) << result.Error;
    if (GetParam().Expected == ResourceUpdate::Outcome::Failed)
        EXPECT_THAT(result.Error, HasSubstr(GetParam().Why));
    else
        EXPECT_TRUE(Log->ContainsSubstring(Platform::LogLevel::Info, GetParam().Why));
    // Nothing of the offer is in force, and the trust state is as it was.
    EXPECT_EQ(VersionOnDisk(), inForce.Number);
    if (!GetParam().TakesKeys)
        EXPECT_EQ(TestSupport::ReadText(StatePath()), stateBefore);
    else
        EXPECT_NE(TestSupport::ReadText(StatePath()), stateBefore);
    // No trust document the server offered was kept anywhere in the data directory (as a
    // cache, a download or a staged file): only the store keeps one, once taken.
    for (const auto& entry : fs::recursive_directory_iterator(data))
        EXPECT_TRUE(entry.path() == StatePath() || !entry.path().filename().string().starts_with("trust-"))
            << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TrustAttacks,
    testing::Values(
        // Arbitrary code: a list signed by a key the app never trusted...
        Attack{"ListSignedByAnUntrustedKey",
               [](TrustUpdateTest& t) { return t.Folder(kV1, kV2, t.stranger); },
               ResourceUpdate::Outcome::Failed, "which is not a trusted code key"},
        // ... or by a key a keys document dropped (the folder brings that document itself).
        Attack{"ListSignedByADroppedKey",
               [](TrustUpdateTest& t)
               {
                   t.TakeKeys(t.KeysFile(1, {&t.A}));
                   return t.Folder(kV1, kV2, t.A, t.KeysFile(2, {&t.B}));
               },
               ResourceUpdate::Outcome::Failed,
               "does not trust to sign file lists (a dropped or unknown key)", true},
        Attack{"ListSignedByACodeOnlyKey",
               [](TrustUpdateTest& t)
               {
                   ::KeysDocument document = TrustTests::Keys(1, {&t.B});
                   document.Keys.push_back({t.A.PublicKey, static_cast<std::uint8_t>(TrustRole::Code)});
                   t.TakeKeys(TrustTests::SignedText(document, {&t.r[0], &t.r[2]}));
                   return t.Folder(kV1, kV2, t.A);
               },
               ResourceUpdate::Outcome::Failed, "trusts for code only, not for file lists"},
        // Rollback of the list: an older (here the same) version is never taken.
        Attack{"ListRollback", [](TrustUpdateTest& t) { return t.Folder(kV2, kV1, t.A); },
               ResourceUpdate::Outcome::UpToDate, "is not newer than the version in force 1"},
        // Rollback of the keys document: an older one, validly signed, brought back.
        Attack{"KeysDocumentRollback",
               [](TrustUpdateTest& t)
               {
                   t.TakeKeys(t.KeysFile(3, {&t.B}));
                   return t.Folder(kV1, kV2, t.A, t.KeysFile(2, {&t.A}));
               },
               ResourceUpdate::Outcome::Failed, "older than the one taken, version 3 (a rollback)"},
        // Indefinite freeze: a list or a keys document past its expiry.
        Attack{"ExpiredList",
               [](TrustUpdateTest& t) { return t.Folder(kV1, kV2, t.A, std::nullopt, kNow - 1); },
               ResourceUpdate::Outcome::Failed,
               "refused as stale: its signature expired at 2027-01-15T07:59:59Z"},
        Attack{"ExpiredKeysDocumentOffered",
               [](TrustUpdateTest& t) { return t.Folder(kV1, kV2, t.A, t.KeysFile(1, {&t.A}, kNow - 1)); },
               ResourceUpdate::Outcome::Failed, "stale: the keys document version 1 expired"},
        Attack{"ExpiredKeysDocumentInForceAndNothingNewer",
               [](TrustUpdateTest& t)
               {
                   TrustStore::SetClock([] { return kNow - 100; });
                   t.TakeKeys(t.KeysFile(1, {&t.A}, kNow - 1));
                   TrustStore::SetClock([] { return kNow; });
                   return t.Folder(kV1, kV2, t.A);
               },
               ResourceUpdate::Outcome::Failed,
               "the update is refused as stale: the keys document version 1"},
        // Mix-and-match: a sound list with the signature of another sound list.
        Attack{"MixAndMatchListAndSignature",
               [](TrustUpdateTest& t)
               {
                   auto folder = t.Folder(kV1, kV3, t.A);
                   folder[kSignatureName] = Text(UpdateSignature::Sign(kV2.ListFile(), t.A.PrivateKeyPem));
                   return folder;
               },
               ResourceUpdate::Outcome::Failed, "the signature was made for another file list"},
        // Fast-forward: a leaked key put 2^31-1 in force; without recovery every honest
        // version looks old...
        Attack{"FastForwardWithoutRecovery",
               [](TrustUpdateTest& t)
               {
                   t.PutInForce(Version{kFarTooHigh, kV1.Files});
                   return t.Folder(kV1, kV3, t.A);
               },
               ResourceUpdate::Outcome::UpToDate, "is not newer than the version in force 2147483647"},
        // ... and once recovered, nothing above the ceiling is taken again.
        Attack{"AboveTheRecoveryCeiling",
               [](TrustUpdateTest& t)
               {
                   ::KeysDocument document = TrustTests::Keys(2, {&t.B});
                   document.VersionFloor = 2;
                   document.VersionCeiling = 100000;
                   return t.Folder(kV1, Version{100001, kV2.Files}, t.B,
                                   TrustTests::SignedText(document, {&t.r[0], &t.r[1]}));
               },
               ResourceUpdate::Outcome::Failed, "version 100001 lies above the ceiling 100000", true},
        Attack{"KeysDocumentSignedByFewerThanTheThreshold",
               [](TrustUpdateTest& t) {
                   return t.Folder(kV1, kV2, t.B,
                                   TrustTests::SignedText(TrustTests::Keys(1, {&t.B}), {&t.r[2]}));
               },
               ResourceUpdate::Outcome::Failed,
               "is not signed by 2 of the keys of the root in force (version 1)"},
        Attack{"KeysDocumentSignedByOneRootKeyTwice",
               [](TrustUpdateTest& t) {
                   return t.Folder(kV1, kV2, t.B,
                                   TrustTests::SignedText(TrustTests::Keys(1, {&t.B}), {&t.r[2], &t.r[2]}));
               },
               ResourceUpdate::Outcome::Failed, "is not signed by 2 of the keys of the root in force"},
        Attack{"KeysDocumentSignedByTheOldRootAfterARotation",
               [](TrustUpdateTest& t)
               {
                   const auto n = TrustTests::MakeKeys(2);
                   auto folder =
                       t.Folder(kV1, kV2, t.B,
                                TrustTests::SignedText(TrustTests::Keys(1, {&t.B}), {&t.r[0], &t.r[1]}));
                   folder[TrustStore::RootDocumentName(2)] = TrustTests::SignedText(
                       TrustTests::Root(2, 1, {&n[0], &n[1]}), {&t.r[0], &t.r[1], &n[0]});
                   return folder;
               },
               ResourceUpdate::Outcome::Failed,
               "is not signed by 1 of the keys of the root in force (version 2)"},
        Attack{"EndlessKeysDocument",
               [](TrustUpdateTest& t)
               { return t.Folder(kV1, kV2, t.A, std::string(TrustDocuments::kMaxDocumentBytes + 10, '[')); },
               ResourceUpdate::Outcome::Failed, "cannot download the keys document"},
        Attack{"DeepKeysDocument",
               [](TrustUpdateTest& t) { return t.Folder(kV1, kV2, t.A, std::string(1000, '[')); },
               ResourceUpdate::Outcome::Failed, "nests deeper than 6 levels"}),
    [](const testing::TestParamInfo<Attack>& info) { return info.param.Name; });

// ---- Rotation, revocation and recovery as the app lives through them -----------------------

TEST_F(TrustUpdateTest, AKeysDocumentInTheFolderRotatesTheSigningKeyAndTheDroppedKeySignsNothingAfter)
{
    // Version 2, signed by A, the code key built in: no keys document yet.
    UpdateServer server(Folder(kV1, kV2, A));
    ASSERT_EQ(Update(kV1, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
    EXPECT_FALSE(fs::exists(StatePath()));

    // Version 3 brings a keys document that trusts B and drops A, and is signed by B.
    server.SetFiles(Folder(kV2, kV3, B, KeysFile(1, {&B})));
    const auto applied = Update(kV2, server.BaseUrl());
    ASSERT_EQ(applied.Status, ResourceUpdate::Outcome::Applied) << applied.Error;
    EXPECT_EQ(VersionOnDisk(), 3);
    ASSERT_TRUE(TrustStore::OfBridge().Keys());
    EXPECT_EQ(TrustStore::OfBridge().Keys()->Signed.Version, 1);
    // The keys document stays out of every folder an update writes.
    EXPECT_FALSE(fs::exists(data / "files" / std::string(TrustStore::kKeysDocumentName)));

    // Version 4, signed by A, is refused naming A; the folder no longer needs the document.
    const Version v4{4, kV3.Files};
    server.SetFiles(Folder(kV3, v4, A));
    const auto refused = Update(kV3, server.BaseUrl());
    EXPECT_EQ(refused.Status, ResourceUpdate::Outcome::Failed);
    EXPECT_THAT(refused.Error, HasSubstr("is signed by key " + Platform::KeyFingerprint(A.PublicKey)));
    EXPECT_THAT(refused.Error, HasSubstr("(a dropped or unknown key)"));
    EXPECT_EQ(VersionOnDisk(), 3);
}

TEST_F(TrustUpdateTest,
       AtTheNextStartAfterARevocationAVersionSignedByTheDroppedKeyIsSetAsideAndANewerOneIsTaken)
{
    LaunchGuard::SetEnabled(true);
    TestSupport::WriteBytes(packaged / "files" / kListName, kV1.ListFile());
    // Version 2 signed by A is in force (as the switch leaves it, its signature beside it).
    UpdateServer server(Folder(kV1, kV2, A));
    ASSERT_EQ(Update(kV1, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
    ASSERT_EQ(VersionOnDisk(), 2);
    // A keys document dropping A is taken (from an update whose list then failed).
    TakeKeys(KeysFile(1, {&B}));

    EXPECT_TRUE(StartApp()) << "the start must go on, on the package's version";
    EXPECT_EQ(VersionOnDisk(), 0);
    EXPECT_TRUE(Log->ContainsSubstring(Platform::LogLevel::Error,
                                       "is signed by key " + Platform::KeyFingerprint(A.PublicKey)));
    EXPECT_EQ(LoadUtils::FileList()->ResourceVersion, 1);

    // A newer version signed by B is fetched as usual.
    server.SetFiles(Folder(kV1, kV3, B));
    const LoadUtils::FileListInfo* inForce = LoadUtils::FileList();
    ASSERT_NE(inForce, nullptr);
    const auto result = Update(Version{inForce->ResourceVersion, {}}, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 3);
}

// A copy whose list has no signature beside it (kept by a build from before signatures were)
// cannot show who signed it. Under a root it is set aside at the next start as a revoked one is,
// before a keys document was taken as after: otherwise a key that a keys document dropped would
// stay in force through every such copy it signed. Without a root it is checked by decoding
// only, as it always was.
TEST_F(TrustUpdateTest, AtTheNextStartACopyWhoseListHasNoSignatureBesideItIsSetAsideUnderARoot)
{
    LaunchGuard::SetEnabled(true);
    const Platform::Bytes rootDocument =
        Signed(TrustTests::Root(1, 2, {&r[0], &r[1], &r[2]}), {&r[0], &r[1]});
    struct Case
    {
        const char* Name;
        bool Root;
        bool RevokesA; // a keys document that drops A, the key that signed the copy, is taken
        std::int32_t InForceAfter;
    };
    for (const Case& c : {Case{"under a root, no keys document taken", true, false, 1},
                          Case{"under a root, after a keys document that drops A", true, true, 1},
                          Case{"without a root", false, false, 2}})
    {
        SCOPED_TRACE(c.Name);
        fs::remove_all(data);
        Log->Clear();
        TrustStore::SetRoot(c.Root ? std::optional(rootDocument) : std::nullopt);
        TestSupport::WriteBytes(packaged / "files" / kListName, kV1.ListFile());
        // Version 2 in force as an older build left it, watched by the launch guard: its files
        // and its list, no signature.
        PutInForce(kV2);
        ASSERT_FALSE(fs::exists(data / "files" / kSignatureName));
        LaunchGuard().Save({2, 0, false, std::nullopt});
        if (c.RevokesA)
            TakeKeys(KeysFile(1, {&B}));

        EXPECT_TRUE(StartApp()) << "the start goes on, on the package's version if need be";
        ASSERT_NE(LoadUtils::FileList(), nullptr);
        EXPECT_EQ(LoadUtils::FileList()->ResourceVersion, c.InForceAfter);
        if (c.InForceAfter == 1)
        {
            EXPECT_FALSE(fs::exists(data / "files"));
            EXPECT_TRUE(Log->ContainsSubstring(
                Platform::LogLevel::Error, "its file list has no signature beside it, and under a root "
                                           "of trust a list whose signer cannot be checked is not trusted"));
            EXPECT_EQ(LaunchGuard().Load().Discarded, 2);
        }
        else
        {
            EXPECT_EQ(VersionOnDisk(), 2);
            EXPECT_EQ(LaunchGuard().Load().Discarded, std::nullopt);
        }
    }
}

TEST_F(TrustUpdateTest, AFastForwardIsRecoveredFromWithTheKeysDocumentsFloorWithoutANewPackage)
{
    LaunchGuard::SetEnabled(true);
    // A leaked A signed a list of ResourceVersion 2^31-1, which the app took.
    const Version farTooHigh{kFarTooHigh, kV2.Files};
    UpdateServer server(Folder(kV1, farTooHigh, A));
    ASSERT_EQ(Update(kV1, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
    // The team answers with a keys document that drops A and sets the floor to 1 below 1000.
    ::KeysDocument recovery = TrustTests::Keys(1, {&B});
    recovery.VersionFloor = 1;
    recovery.VersionCeiling = 1000;
    const std::string document = TrustTests::SignedText(recovery, {&r[1], &r[2]});
    server.SetFiles(Folder(farTooHigh, kV3, B, document));
    const auto recovered = Update(farTooHigh, server.BaseUrl());
    EXPECT_EQ(recovered.Status, ResourceUpdate::Outcome::Applied) << recovered.Error;
    EXPECT_EQ(VersionOnDisk(), 3);

    // Where the fast-forwarded version was discarded instead (dropped key at the next start),
    // the floor lifts the launch guard's refusal the same way.
    LaunchGuard().Save({0, 0, false, kFarTooHigh});
    server.SetFiles(Folder(kV3, Version{4, kV3.Files}, B));
    EXPECT_EQ(Update(kV3, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
}

TEST_F(TrustUpdateTest, ARotatedRootIsFetchedInOrderAndItsKeysSignTheKeysDocument)
{
    const auto n = TrustTests::MakeKeys(3);
    auto folder = Folder(kV1, kV2, B, TrustTests::SignedText(TrustTests::Keys(1, {&B}), {&n[2]}));
    folder[TrustStore::RootDocumentName(2)] =
        TrustTests::SignedText(TrustTests::Root(2, 1, {&n[0], &n[1]}), {&r[0], &r[2], &n[1]});
    folder[TrustStore::RootDocumentName(3)] =
        TrustTests::SignedText(TrustTests::Root(3, 1, {&n[2]}), {&n[0], &n[2]});
    UpdateServer server(folder);
    const auto result = Update(kV1, server.BaseUrl());
    EXPECT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    const TrustStore store = TrustStore::OfBridge();
    EXPECT_EQ(store.Root()->Signed.Version, 3);
    EXPECT_EQ(store.Keys()->Signed.Version, 1);
    EXPECT_EQ(server.Requests(TrustStore::RootDocumentName(4)), 1); // asked for, not there
}

TEST_F(TrustUpdateTest, WithoutARootTheFolderTrustDocumentsAreIgnoredAndTheCodeKeysSign)
{
    TrustStore::SetRoot(std::nullopt);
    UpdateServer server(Folder(kV1, kV2, A, KeysFile(1, {&B})));
    EXPECT_EQ(Update(kV1, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
    EXPECT_EQ(server.Requests(std::string(TrustStore::kKeysDocumentName)), 0);
    EXPECT_FALSE(fs::exists(StatePath()));
}

// A delta index signed by a key the keys document dropped is not used: the update goes on with
// whole files, and the warning names what was refused, the delta index (the list, signed by a
// trusted key, is taken).
TEST_F(TrustUpdateTest, ADeltaIndexSignedByADroppedKeyIsNotUsedAndTheWarningNamesTheIndex)
{
    TakeKeys(KeysFile(1, {&B}));
    auto folder = UpdateFolderWithDeltas(kV1, kV2, B.PrivateKeyPem);
    folder[kIndexSignatureName] =
        Text(UpdateSignature::Sign(Platform::AsBytes(folder.at(kIndexName)), A.PrivateKeyPem));
    UpdateServer server(folder);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(server.Requests(kListName), 1) << "the whole list, not its delta";
    EXPECT_TRUE(Log->ContainsSubstring(
        Platform::LogLevel::Warning,
        "the delta index is not used (its signature is refused: the delta index is signed by key " +
            Platform::KeyFingerprint(A.PublicKey) +
            ", which the keys document (version 1) does not trust to sign file lists (a dropped or unknown "
            "key)); fetching whole files"))
        << testing::PrintToString(Log->Texts(Platform::LogLevel::Warning));
}

// The first update of a rotation: the folder's keys document trusts the new key that signs its
// delta index, so the index is checked with the keys the update takes, and its deltas are used.
TEST_F(TrustUpdateTest, TheDeltaIndexOfTheUpdateThatRotatesTheKeyIsCheckedWithTheKeysItBrings)
{
    auto folder = UpdateFolderWithDeltas(kV1, kV2, B.PrivateKeyPem);
    folder[std::string(TrustStore::kKeysDocumentName)] = KeysFile(1, {&B});
    UpdateServer server(folder);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(server.Requests(kListName), 0) << "the list came as its delta";
    EXPECT_FALSE(Log->ContainsSubstring(Platform::LogLevel::Warning, "the delta index is not used"))
        << testing::PrintToString(Log->Texts(Platform::LogLevel::Warning));
}

// ---- Where the trust state lives -----------------------------------------------------------

TEST_F(TrustUpdateTest, TheTrustStateLivesApartFromEveryFolderAnUpdateWritesAndOutlivesThem)
{
    TakeKeys(KeysFile(1, {&A}));
    const std::string state = TestSupport::ReadText(StatePath());
    const UpdateFolders folders(data.string());
    for (const std::string& folder : {folders.Files(), folders.Previous(), folders.Work()})
        EXPECT_NE(fs::path(TrustStore::OfBridge().StatePath()).parent_path(), fs::path(folder));
    EXPECT_EQ(fs::path(TrustStore::OfBridge().StatePath()).parent_path(),
              fs::path(folders.Root()).parent_path());

    // An update whose folder carries a file of that name (and one of its hashed kind) cannot
    // put it there: what an update brings is stored under "files/" by hashed names only.
    auto folder = Folder(kV1, kV2, A);
    folder[std::string(TrustStore::kStateFileName)] = "{\"Format\": 1}";
    UpdateServer server(folder);
    ASSERT_EQ(Update(kV1, server.BaseUrl()).Status, ResourceUpdate::Outcome::Applied);
    EXPECT_EQ(TestSupport::ReadText(StatePath()), state);

    // Nor does removing the update (the package is newer, a discard) take it along.
    LoadUtils::CleanupUpdateFolder();
    folders.RemoveWork();
    folders.RemovePrevious();
    EXPECT_EQ(TestSupport::ReadText(StatePath()), state);
}

// ---- The code a start loads ----------------------------------------------------------------

TEST_F(TrustUpdateTest, CodeFromTheUpdateNeedsAKeyTrustedForCodeAndThePackagesCodeABuiltInKey)
{
    TakeKeys(KeysFile(1, {&B}));
    const auto image = [](const KeyPair& signer)
    {
        return std::optional<Platform::Bytes>(
            Platform::CodeSigning::Sign(Platform::CodeImageFormat::ImageKind::HotModule, "Game",
                                        Platform::AsBytes("payload"), signer.PrivateKeyPem));
    };
    // "Code/Update.dll" lies in the update copy (stored, as every file, by its lower-cased
    // path's hash), "Code/Package.dll" only in the package.
    TestSupport::WriteText(data / "files" / StringHash::HashedFileName("code/update.dll"), "stored");
    struct Case
    {
        const char* Path;
        const KeyPair* Signer;
        const char* Refusal; // nullptr: taken
    };
    const Case cases[] = {
        {"Code/Update.dll", &B, nullptr},
        {"Code/Update.dll", &A, "of the update is signed by key"},
        {"Code/Package.dll", &A, nullptr},
        {"Code/Package.dll", &B, "of the package is signed by key"},
    };
    {
        const UpdateCodeTrust trust;
        // The runtime checks against the code keys: while the stage runs they hold B too.
        EXPECT_TRUE(Platform::TrustedCodeKeys::IsTrusted(B.PublicKey));
        for (const Case& c : cases)
        {
            if (!c.Refusal)
                EXPECT_NO_THROW(trust.Check(image(*c.Signer), c.Path)) << c.Path;
            else
                EXPECT_THAT([&] { trust.Check(image(*c.Signer), c.Path); },
                            testing::ThrowsMessage<Platform::CodeSignatureError>(HasSubstr(c.Refusal)))
                    << c.Path;
        }
        // Unsigned, missing or malformed images are the runtime's to refuse.
        EXPECT_NO_THROW(trust.Check(std::nullopt, "Code/Update.dll"));
        EXPECT_NO_THROW(trust.Check(Platform::Bytes{1, 2, 3}, "Code/Update.dll"));
    }
    EXPECT_FALSE(Platform::TrustedCodeKeys::IsTrusted(B.PublicKey));
    EXPECT_TRUE(Platform::TrustedCodeKeys::IsTrusted(A.PublicKey));
}
} // namespace
} // namespace UpdateTests::TrustUpdateTests
