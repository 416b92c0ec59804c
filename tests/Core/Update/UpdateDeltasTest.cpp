// The update with binary deltas in play: a file and the list fetched as deltas from the version
// in force, and every way a delta can fail (a refused or foreign index, a delta damaged, missing
// or making the wrong file, a damaged base) ending in the whole file, never in a wrong one.
#include "UpdateTestSupport.h"
#include "appbridge/Update/UpdateFolders.h"

#include <gmock/gmock.h>

namespace UpdateTests
{
namespace
{
using testing::HasSubstr;

constexpr std::uint32_t kSame = 2001, kEdited = 2002, kReplaced = 2003, kAdded = 2004;

// `bytes` with a few bytes changed in the middle and some inserted: what an edited asset looks
// like next to its earlier version.
std::string Edited(std::string bytes, int seed)
{
    for (std::size_t i = 0; i < 64; ++i)
        bytes[bytes.size() / 3 + i * 7] ^= static_cast<char>(seed + 1);
    bytes.insert(bytes.size() / 2, Content(300, seed));
    return bytes;
}

const Version kV1{1,
                  {{kSame, Content(4000, 1)}, {kEdited, Content(200000, 2)}, {kReplaced, Content(6000, 3)}}};
const Version kV2{2,
                  {{kSame, Content(4000, 1)},
                   {kEdited, Edited(Content(200000, 2), 1)},
                   {kReplaced, Content(6000, 4)},
                   {kAdded, Content(5000, 5)}}};
const Version kV3{3, {{kSame, Content(4000, 1)}, {kEdited, Edited(Content(200000, 2), 2)}}};

Platform::Md5::Digest DigestOf(const std::string& bytes)
{
    return Platform::Md5::Of(Platform::AsBytes(bytes));
}
const std::string kEditedDelta =
    DeltaIndex::FileDeltaName(DigestOf(kV1.Files.at(kEdited)), DigestOf(kV2.Files.at(kEdited)));

class UpdateDeltasTest : public UpdateFixture
{
protected:
    UpdateDeltasTest() { InForce(kV1); }
    std::map<std::string, std::string> folder = UpdateFolderWithDeltas(kV1, kV2, keys.PrivateKeyPem);
    UpdateServer server{folder};
};

TEST_F(UpdateDeltasTest, FetchesTheChangedFileAndTheListAsDeltasAndChecksWhatTheyMake)
{
    ASSERT_TRUE(folder.contains(kEditedDelta));
    ASSERT_LT(folder.at(kEditedDelta).size(), 2000u) << "the delta costs what changed";
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kEdited)), kV2.Files.at(kEdited));
    // The edited file came as its delta, the replaced one (no delta: nothing in common) and the
    // added one whole, the list rebuilt from its delta.
    EXPECT_EQ(server.Requests(kEditedDelta), 1);
    EXPECT_EQ(server.Requests(StoredName(kEdited)), 0);
    EXPECT_EQ(server.Requests(StoredName(kReplaced)), 1);
    EXPECT_EQ(server.Requests(StoredName(kAdded)), 1);
    EXPECT_EQ(server.Requests(kListName), 0);
    EXPECT_EQ(server.Requests(kSignatureName), 1);
    // The list kept in force is the signed one, byte for byte.
    EXPECT_EQ(TestSupport::ReadText(data / "files" / kListName), server.File(kListName));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().BytesTotal, folder.at(kEditedDelta).size() + 6000u + 5000u);
    EXPECT_EQ(progress.back().BytesDone, progress.back().BytesTotal);
    EXPECT_FALSE(fs::exists(UpdateFolders(data.string()).Work()));
    EXPECT_FALSE(Log->ContainsSubstring(Platform::LogLevel::Warning, "ResourceUpdate"));
}

TEST_F(UpdateDeltasTest, TakesTheBaseFromThePackageWhenNoUpdateIsInForce)
{
    fs::remove_all(data / "files");
    for (const auto& [key, bytes] : kV1.Files)
        TestSupport::WriteText(packaged / "files" / StoredName(key), bytes);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(server.Requests(kEditedDelta), 1);
    EXPECT_EQ(server.Requests(StoredName(kEdited)), 0);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kEdited)), kV2.Files.at(kEdited));
}

TEST_F(UpdateDeltasTest, ACutOffDeltaResumesFromTheBytesOnDisk)
{
    server.DropAfter(kEditedDelta, folder.at(kEditedDelta).size() / 2);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    const auto asked = server.RangeRequests(kEditedDelta);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, "bytes=" + std::to_string(folder.at(kEditedDelta).size() / 2) + "-");
    EXPECT_EQ(asked[1].second, UpdateServer::ETagOf(folder.at(kEditedDelta)));
    EXPECT_EQ(server.Requests(StoredName(kEdited)), 0);
    EXPECT_EQ(VersionOnDisk(), 2);
}

// Each case spoils the deltas one way; the update still applies version 2, with the whole file
// (and, where the index is not used, the whole list) in place of what failed.
struct Spoil
{
    const char* Name;
    std::function<void(std::map<std::string, std::string>& folder, UpdateServer& server, const fs::path& data,
                       const std::string& key)>
        Apply;
    std::string Warning;
    bool WholeList;
    bool WholeFile = true;
};

class UpdateDeltaFallback : public UpdateDeltasTest, public testing::WithParamInterface<Spoil>
{
};

TEST_P(UpdateDeltaFallback, FetchesTheWholeFileInstead)
{
    std::map<std::string, std::string> spoiled = folder;
    GetParam().Apply(spoiled, server, data, keys.PrivateKeyPem);
    server.SetFiles(spoiled);
    const auto result = Update(kV1, server.BaseUrl());
    ASSERT_EQ(result.Status, ResourceUpdate::Outcome::Applied) << result.Error;
    EXPECT_EQ(VersionOnDisk(), 2);
    EXPECT_EQ(TestSupport::ReadText(data / "files" / StoredName(kEdited)), kV2.Files.at(kEdited));
    EXPECT_EQ(server.Requests(StoredName(kEdited)), GetParam().WholeFile ? 1 : 0);
    EXPECT_EQ(server.Requests(kListName), GetParam().WholeList ? 1 : 0);
    EXPECT_TRUE(Log->ContainsSubstring(Platform::LogLevel::Warning, GetParam().Warning))
        << testing::PrintToString(Log->Texts(Platform::LogLevel::Warning));
    EXPECT_FALSE(Log->ContainsSubstring(Platform::LogLevel::Error, "ResourceUpdate"));
}

void Replace(std::map<std::string, std::string>& folder, const std::string& name, const std::string& bytes)
{
    folder[name] = bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Spoils, UpdateDeltaFallback,
    testing::Values(
        Spoil{"IndexOfAnotherVersion",
              [](auto& folder, auto&, const fs::path&, const std::string& key)
              {
                  const auto other = UpdateFolderWithDeltas(kV1, kV3, key);
                  Replace(folder, kIndexName, other.at(kIndexName));
                  Replace(folder, kIndexSignatureName, other.at(kIndexSignatureName));
              },
              "the delta index was made for another file list", true},
        Spoil{"ListDeltaOfAnotherVersion",
              [](auto& folder, auto&, const fs::path&, const std::string& key)
              {
                  // Another version's index and list delta, consistent with each other: the list
                  // they rebuild is not the one the list's signature was made for.
                  for (const auto& [name, bytes] : UpdateFolderWithDeltas(kV1, kV3, key))
                      if (name == kIndexName || name == kIndexSignatureName ||
                          (name.starts_with(kListName + ".") && name.ends_with(".zd")))
                          Replace(folder, name, bytes);
              },
              "the file list rebuilt from its delta is refused", true},
        Spoil{"IndexWithABadSignature",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              {
                  std::string index = folder.at(kIndexName);
                  index[10] ^= 1;
                  Replace(folder, kIndexName, index);
              },
              "the delta index is not used (its signature is refused: the signature was made for another "
              "delta index)",
              true},
        Spoil{"IndexSignedByAnUntrustedKey",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              {
                  const auto stranger = Platform::CodeSigning::GenerateKeyPair();
                  const auto signature =
                      UpdateSignature::Sign(Platform::AsBytes(folder.at(kIndexName)), stranger.PrivateKeyPem);
                  Replace(folder, kIndexSignatureName, std::string(signature.begin(), signature.end()));
              },
              "the delta index is not used (its signature is refused: the delta index's signature is not "
              "accepted: ",
              true},
        Spoil{"IndexUnsigned",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              {
                  const auto signature = Platform::CodeSigning::MakeUnsigned(
                      Platform::CodeImageFormat::ImageKind::Metadata, UpdateSignature::kEnvelopeName,
                      Platform::AsBytes(folder.at(kIndexName)));
                  Replace(folder, kIndexSignatureName, std::string(signature.begin(), signature.end()));
              },
              "the delta index is not used (its signature is refused: the delta index's signature is missing "
              "(an unsigned envelope))",
              true},
        Spoil{"IndexWithTheListsSignature",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              { Replace(folder, kIndexSignatureName, folder.at(kSignatureName)); },
              "the delta index is not used (its signature is refused: the signature was made for another "
              "delta index)",
              true},
        Spoil{"DeltaThatMakesAnotherFile",
              [](auto& folder, auto&, const fs::path&, const std::string& key)
              {
                  // Signed and named as the right delta, but made from another base like it: it
                  // applies, and what it makes fails the list's MD5.
                  // Its bytes at the edited places are the new ones, so the delta copies them
                  // from the base, where the true base has the old ones.
                  std::string otherBase = kV1.Files.at(kEdited);
                  for (std::size_t i = 0; i < 64; ++i)
                      otherBase[otherBase.size() / 3 + i * 7] ^= static_cast<char>(2);
                  const Platform::Bytes wrong = Platform::ZstdPatch::Make(
                      Platform::AsBytes(otherBase), Platform::AsBytes(kV2.Files.at(kEdited)), 19);
                  DeltaIndex index = DeltaIndex::Decode(Platform::AsBytes(folder.at(kIndexName)));
                  for (auto& entry : index.Files)
                      if (DeltaIndex::FileDeltaName(entry.From, entry.To) == kEditedDelta)
                      {
                          entry.Size = wrong.size();
                          entry.Md5 = Platform::Md5::Of(wrong);
                      }
                  Replace(folder, kEditedDelta, std::string(wrong.begin(), wrong.end()));
                  const Platform::Bytes encoded = index.Encode();
                  Replace(folder, kIndexName, std::string(encoded.begin(), encoded.end()));
                  const Platform::Bytes signature = UpdateSignature::Sign(encoded, key);
                  Replace(folder, kIndexSignatureName, std::string(signature.begin(), signature.end()));
              },
              "the file it makes has the MD5", false},
        Spoil{"DeltaDamagedOnTheServer",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              {
                  std::string delta = folder.at(kEditedDelta);
                  delta[delta.size() / 2] ^= 1;
                  Replace(folder, kEditedDelta, delta);
              },
              "is not used (its MD5 is", false},
        Spoil{"DeltaMissingOnTheServer",
              [](auto& folder, auto&, const fs::path&, const std::string&) { folder.erase(kEditedDelta); },
              "is not used (", false},
        Spoil{"BaseInForceDamaged",
              [](auto&, auto&, const fs::path& data, const std::string&)
              { TestSupport::WriteText(data / "files" / StoredName(kEdited), Content(200000, 7)); },
              "the file it makes has the MD5", false},
        Spoil{"ListDeltaDamaged",
              [](auto& folder, auto&, const fs::path&, const std::string&)
              {
                  for (auto& [name, bytes] : folder)
                      if (name.starts_with(kListName + ".") && name.ends_with(".zd"))
                          bytes[bytes.size() / 2] ^= 1;
              },
              "the file list's delta is not used (it is not the delta the index names)", true, false}),
    [](const testing::TestParamInfo<Spoil>& info) { return info.param.Name; });
} // namespace
} // namespace UpdateTests
