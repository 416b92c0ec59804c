// The root and keys documents: their canonical form, strict and bounded decoding, and how
// signatures are counted.
#include "appbridge/Update/TrustDocuments.h"

#include "TrustTestSupport.h"
#include "appbridge/Platform/Errors.h"

#include <gmock/gmock.h>

namespace TrustTests::DocumentTests
{
namespace
{
using testing::HasSubstr;

class TrustDocumentsTest : public testing::Test
{
protected:
    std::vector<KeyPair> keys = MakeKeys(3);
    const KeyPair& a = keys[0];
    const KeyPair& b = keys[1];
    const KeyPair& c = keys[2];
};

std::string Hex(const Platform::TrustedCodeKeys::PublicKey& key)
{
    return Platform::TrustedCodeKeys::ToHex(key);
}

Platform::Bytes Bytes(const std::string& text)
{
    return Platform::Bytes(text.begin(), text.end());
}

TEST_F(TrustDocumentsTest, KeysDocumentRoundTripsAndItsCanonicalFormIgnoresLayout)
{
    KeysDocument document;
    document.Version = 7;
    document.Expires = 1900000000;
    document.Keys = {{a.PublicKey, 1}, {b.PublicKey, 3}};
    document.VersionFloor = 5;
    document.VersionCeiling = 1000;
    const auto decoded = TrustDocuments::DecodeKeys(Signed(document, {&a}));
    EXPECT_EQ(decoded.Signed.Version, 7);
    EXPECT_EQ(decoded.Signed.Expires, 1900000000);
    ASSERT_EQ(decoded.Signed.Keys.size(), 2u);
    EXPECT_TRUE(decoded.Signed.Keys[0].Has(TrustRole::Code));
    EXPECT_FALSE(decoded.Signed.Keys[0].Has(TrustRole::List));
    EXPECT_TRUE(decoded.Signed.Keys[1].Has(TrustRole::List));
    EXPECT_EQ(decoded.Signed.VersionFloor, 5);
    EXPECT_EQ(decoded.Signed.VersionCeiling, 1000);
    EXPECT_EQ(TrustDocuments::CountSigners(decoded.Canonical, decoded.Signatures, {a.PublicKey}), 1u);

    // The same meaning written with other spacing, member order and role order: the same
    // canonical bytes, so the signature still counts.
    const std::string canonical(decoded.Canonical.begin(), decoded.Canonical.end());
    EXPECT_EQ(canonical, "{\"Expires\":1900000000,\"Keys\":[{\"Key\":\"" + Hex(a.PublicKey) +
                             "\",\"Roles\":[\"code\"]},{\"Key\":\"" + Hex(b.PublicKey) +
                             "\",\"Roles\":[\"code\",\"list\"]}],\"Type\":\"AppBridge keys\",\"Version\":7,"
                             "\"VersionCeiling\":1000,\"VersionFloor\":5}");
    const std::string signature =
        TrustDocuments::Encode(decoded).substr(TrustDocuments::Encode(decoded).find("\"Signatures\""));
    const std::string reordered =
        "{ \"Signed\" : {\"VersionFloor\": 5, \"Version\": 7, \"Type\": \"AppBridge keys\",\n"
        "  \"Keys\": [{\"Roles\": [\"code\"], \"Key\": \"" +
        Hex(a.PublicKey) + "\"}, {\"Roles\": [\"list\", \"code\"], \"Key\": \"" + Hex(b.PublicKey) +
        "\"}], \"VersionCeiling\": 1000, \"Expires\": 1900000000},\n" + signature;
    const auto again = TrustDocuments::DecodeKeys(Bytes(reordered));
    EXPECT_EQ(again.Canonical, decoded.Canonical);
    EXPECT_EQ(TrustDocuments::CountSigners(again.Canonical, again.Signatures, {a.PublicKey}), 1u);
}

TEST_F(TrustDocumentsTest, ASignatureCountsOncePerDistinctTrustedKeyAndOnlyWhenItVerifies)
{
    const RootDocument root = Root(1, 2, {&a, &b, &c});
    const auto twice = TrustDocuments::DecodeRoot(Signed(root, {&a, &a, &a}));
    EXPECT_EQ(TrustDocuments::CountSigners(twice.Canonical, twice.Signatures, root.Keys), 1u);

    const auto unknown = TrustDocuments::DecodeRoot(Signed(root, {&a, &b}));
    EXPECT_EQ(TrustDocuments::CountSigners(unknown.Canonical, unknown.Signatures, {a.PublicKey, c.PublicKey}),
              1u);

    // A signature of another document (a root signature offered for a keys document with the
    // same keys) never counts: the type is part of what is signed.
    auto forged = TrustDocuments::DecodeKeys(Signed(Keys(1, {&a}), {}));
    forged.Signatures = unknown.Signatures;
    EXPECT_EQ(TrustDocuments::CountSigners(forged.Canonical, forged.Signatures, root.Keys), 0u);

    // One changed byte of what is signed.
    auto changed = unknown;
    changed.Canonical.back() ^= 1;
    EXPECT_EQ(TrustDocuments::CountSigners(changed.Canonical, changed.Signatures, root.Keys), 0u);
}

struct BadDocument
{
    std::string Name;
    std::string Signed; // the "Signed" object's text, "{KEY}" standing for a key
    std::string Why;
    bool AsRoot = false; // decoded as a root document, else as a keys document
};

void PrintTo(const BadDocument& value, std::ostream* out)
{
    *out << value.Name;
}

class TrustDocumentsRefused : public TrustDocumentsTest, public testing::WithParamInterface<BadDocument>
{
};

TEST_P(TrustDocumentsRefused, WithAReason)
{
    std::string body = GetParam().Signed;
    for (std::size_t at; (at = body.find("{KEY}")) != std::string::npos;)
        body.replace(at, 5, Hex(a.PublicKey));
    const std::string file = "{\"Signed\":" + body + ",\"Signatures\":[]}";
    try
    {
        if (GetParam().AsRoot)
            TrustDocuments::DecodeRoot(Bytes(file));
        else
            TrustDocuments::DecodeKeys(Bytes(file));
        ADD_FAILURE() << "accepted: " << file;
    }
    catch (const Platform::FormatError& error)
    {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().Why));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustDocumentsRefused,
    testing::Values(
        BadDocument{"DuplicateMember", R"({"Type":"AppBridge keys","Version":1,"Version":2,"Keys":[]})",
                    "twice"},
        BadDocument{"UnknownMember", R"({"Type":"AppBridge keys","Version":1,"Keys":[],"Extra":1})",
                    "unknown member"},
        BadDocument{"FractionVersion", R"({"Type":"AppBridge keys","Version":1.5,"Keys":[]})",
                    "not a whole number"},
        BadDocument{"StringVersion", R"({"Type":"AppBridge keys","Version":"1","Keys":[]})",
                    "not a whole number"},
        BadDocument{"BoolVersion", R"({"Type":"AppBridge keys","Version":true,"Keys":[]})",
                    "not a whole number"},
        BadDocument{"VersionZero", R"({"Type":"AppBridge keys","Version":0,"Keys":[]})", "not 1 to"},
        BadDocument{"VersionTooLarge", R"({"Type":"AppBridge keys","Version":2147483648,"Keys":[]})",
                    "larger than"},
        BadDocument{"HugeVersion", R"({"Type":"AppBridge keys","Version":18446744073709551615,"Keys":[]})",
                    "larger than"},
        BadDocument{"NegativeExpiry", R"({"Type":"AppBridge keys","Version":1,"Keys":[],"Expires":-1})",
                    "not 0 to"},
        BadDocument{"UnknownRole",
                    R"({"Type":"AppBridge keys","Version":1,"Keys":[{"Key":"{KEY}","Roles":["root"]}]})",
                    "unknown role"},
        BadDocument{"NoRole", R"({"Type":"AppBridge keys","Version":1,"Keys":[{"Key":"{KEY}","Roles":[]}]})",
                    "no role"},
        BadDocument{
            "RoleTwice",
            R"({"Type":"AppBridge keys","Version":1,"Keys":[{"Key":"{KEY}","Roles":["code","code"]}]})",
            "twice"},
        BadDocument{
            "KeyTwice",
            R"({"Type":"AppBridge keys","Version":1,"Keys":[{"Key":"{KEY}","Roles":["code"]},{"Key":"{KEY}","Roles":["list"]}]})",
            "listed twice"},
        BadDocument{"ShortKey",
                    R"({"Type":"AppBridge keys","Version":1,"Keys":[{"Key":"abcd","Roles":["code"]}]})",
                    "hexadecimal"},
        BadDocument{"FloorWithoutCeiling",
                    R"({"Type":"AppBridge keys","Version":1,"Keys":[],"VersionFloor":3})", "come together"},
        BadDocument{"CeilingNotAboveFloor",
                    R"({"Type":"AppBridge keys","Version":1,"Keys":[],"VersionFloor":3,"VersionCeiling":3})",
                    "not 4 to"},
        BadDocument{"WrongType", R"({"Type":"AppBridge root","Version":1,"Keys":[]})", "\"AppBridge root\""},
        BadDocument{"RootThresholdAboveKeys",
                    R"({"Type":"AppBridge root","Version":1,"Threshold":2,"Keys":["{KEY}"]})",
                    "larger than 1", true},
        BadDocument{"RootThresholdZero",
                    R"({"Type":"AppBridge root","Version":1,"Threshold":0,"Keys":["{KEY}"]})", "not 1 to 1",
                    true},
        BadDocument{"RootWithoutKeys", R"({"Type":"AppBridge root","Version":1,"Threshold":1,"Keys":[]})",
                    "no key", true},
        BadDocument{"RootKeyTwice",
                    R"({"Type":"AppBridge root","Version":1,"Threshold":1,"Keys":["{KEY}","{KEY}"]})",
                    "listed twice", true},
        BadDocument{"UpperCaseHex",
                    R"({"Type":"AppBridge root","Version":1,"Threshold":1,"Keys":["ABCDEF"]})", "hexadecimal",
                    true}),
    [](const testing::TestParamInfo<BadDocument>& info) { return info.param.Name; });

TEST_F(TrustDocumentsTest, EndlessOrDeepOrManyItemDocumentsAreRefusedWithinTheirBounds)
{
    // Larger than the limit, whatever it holds.
    const std::string large(TrustDocuments::kMaxDocumentBytes + 1, ' ');
    EXPECT_THAT([&] { TrustDocuments::DecodeKeys(Bytes(large)); },
                testing::ThrowsMessage<Platform::FormatError>(HasSubstr("more than the 65536")));
    // Nesting refused before it is built.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    EXPECT_THAT([&] { TrustDocuments::DecodeKeys(Bytes(deep)); },
                testing::ThrowsMessage<Platform::FormatError>(HasSubstr("nests deeper")));
    // Brackets inside a string are no nesting.
    const std::string inString = R"({"Signed":{"Type":"[[[[[[[[[[[[[[[[[["},"Signatures":[]})";
    EXPECT_THAT([&] { TrustDocuments::DecodeKeys(Bytes(inString)); },
                testing::ThrowsMessage<Platform::FormatError>(HasSubstr("not \"AppBridge keys\"")));
    // More keys than a document may hold.
    std::string many = R"({"Signed":{"Type":"AppBridge keys","Version":1,"Keys":[)";
    for (std::size_t i = 0; i <= TrustDocuments::kMaxKeys; ++i)
        many += std::string(i ? "," : "") + R"({"Key":")" + Hex(a.PublicKey) + R"(","Roles":["code"]})";
    many += "]},\"Signatures\":[]}";
    EXPECT_THAT([&] { TrustDocuments::DecodeKeys(Bytes(many)); },
                testing::ThrowsMessage<Platform::FormatError>(HasSubstr("more than 64")));
    // Not JSON, and cut short.
    EXPECT_THROW(TrustDocuments::DecodeKeys(Bytes("{\"Signed\":")), Platform::FormatError);
    EXPECT_THROW(TrustDocuments::DecodeKeys(Bytes("")), Platform::FormatError);
}

TEST_F(TrustDocumentsTest, TheEncoderRefusesWhatTheDecoderWould)
{
    RootDocument root = Root(1, 3, {&a, &b});
    EXPECT_THROW(TrustDocuments::Canonical(root), Platform::ArgumentError);
    KeysDocument keysDocument = Keys(1, {&a});
    keysDocument.VersionFloor = 4;
    EXPECT_THROW(TrustDocuments::Canonical(keysDocument), Platform::ArgumentError);
}
} // namespace
} // namespace TrustTests::DocumentTests
