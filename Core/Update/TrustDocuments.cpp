/*
 * Decodes, encodes, signs and checks two kinds of signed JSON document: one lists root keys with a
 * threshold, the other signing keys with their roles and an optional version range. A file passes
 * a size and depth check, the strict parser and then checks of its members; a failure there is
 * thrown as FormatError. Signatures cover the bytes that Canonical rebuilds from the decoded
 * fields, not the file's own text, so spacing and member order in the file do not matter. Decoding
 * only collects signatures; whether enough trusted keys signed is answered by CountSigners, given
 * the canonical bytes. Nothing is kept between calls.
 */
#include "appbridge/Update/TrustDocuments.h"

#include "appbridge/Platform/Assets/StrictJson.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeSigning.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace
{
using Json = nlohmann::ordered_json;
// Sorted members: the canonical form's order.
using CanonicalJson = nlohmann::json;
using PublicKey = Platform::TrustedCodeKeys::PublicKey;

// Read by RoleBits and written by RolesJson, so both words are part of the signed bytes: changing
// one invalidates the signatures of documents that name it.
constexpr std::string_view kCode = "code";
constexpr std::string_view kList = "list";

// Being noreturn, it lets value-returning functions such as ParseFile end in a call to it without
// a return statement.
[[noreturn]] void Refuse(const std::string& what)
{
    throw Platform::FormatError("the trust document is refused: " + what);
}

// Nesting of arrays and objects, outside strings; refused past the limit before anything is
// built, so a document of brackets costs a scan and no allocation.
void CheckDepth(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // Skips the escaped character, so the quote in \" does not end the string and brackets
            // after it are still taken as text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Counts before comparing: a document exactly kMaxDepth levels deep passes, and the
            // next opening bracket is refused.
            if (++depth > TrustDocuments::kMaxDepth)
                Refuse("it nests deeper than " + std::to_string(TrustDocuments::kMaxDepth) + " levels");
        }
        else if (c == ']' || c == '}')
            --depth;
    }
}

// The order matters: the size limit bounds the depth scan, and the depth scan runs before the
// parser builds anything. Errors of the parser are rethrown through Refuse, so a caller sees one
// exception type with one prefix, whichever step failed.
Json ParseFile(Platform::ByteView file)
{
    if (file.size() > TrustDocuments::kMaxDocumentBytes)
        Refuse("it has " + std::to_string(file.size()) + " bytes, more than the " +
               std::to_string(TrustDocuments::kMaxDocumentBytes) + " a document may have");
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    CheckDepth(text);
    try
    {
        return Platform::StrictJson::Parse(text);
    }
    catch (const Platform::FormatError& error)
    {
        Refuse(error.what());
    }
    catch (const nlohmann::json::exception& error)
    {
        Refuse(std::string("it is not JSON: ") + error.what());
    }
}

// The members of `object` must be among `allowed`; `required` of them must be there.
void CheckMembers(const Json& object, const std::string& where,
                  std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional = {})
{
    if (!object.is_object())
        Refuse(where + " is not an object");
    // An unknown member must be refused, not skipped: the canonical bytes are rebuilt from known
    // fields only, so a skipped member would be in the file without being covered by its
    // signatures.
    for (const auto& [name, value] : object.items())
        if (std::find(required.begin(), required.end(), name) == required.end() &&
            std::find(optional.begin(), optional.end(), name) == optional.end())
            Refuse(where + " has the unknown member \"" + name + "\"");
    // Callers rely on this before they use operator[] on the const object, which in nlohmann::json
    // must not be given a missing key.
    for (std::string_view name : required)
        if (!object.contains(std::string(name)))
            Refuse(where + " has no member \"" + std::string(name) + "\"");
}

// Accepts integers from `least` to `most`, both included; a number written as 1.0 is a float to
// the parser and is refused. `most` must not be negative, because it is compared as unsigned
// below.
std::int64_t WholeNumber(const Json& value, const std::string& what, std::int64_t least, std::int64_t most)
{
    std::int64_t number = 0;
    // Tested first because is_number_integer is also true for unsigned values. The comparison
    // comes before the cast: 9223372036854775808 (2^63) does not fit in int64 and would turn
    // negative.
    if (value.is_number_unsigned())
    {
        const auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(most))
            Refuse(what + " is larger than " + std::to_string(most));
        number = static_cast<std::int64_t>(unsignedValue);
    }
    else if (value.is_number_integer())
        number = value.get<std::int64_t>();
    else
        Refuse(what + " is not a whole number");
    if (number < least || number > most)
        Refuse(what + " is " + std::to_string(number) + ", not " + std::to_string(least) + " to " +
               std::to_string(most));
    return number;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1; // upper case is not the canonical form
}

// Takes exactly two digits a byte, high half first: "a3" gives 10 << 4 | 3 = 163. With upper case
// refused, a key has a single spelling, the one Hex writes back.
template <std::size_t N> std::array<std::uint8_t, N> HexBytes(const Json& value, const std::string& what)
{
    if (!value.is_string())
        Refuse(what + " is not a string");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 2 * N)
        Refuse(what + " is not " + std::to_string(2 * N) + " lower-case hexadecimal digits");
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i)
    {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            Refuse(what + " is not " + std::to_string(2 * N) + " lower-case hexadecimal digits");
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

template <std::size_t N> std::string Hex(const std::array<std::uint8_t, N>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * N);
    for (std::uint8_t b : bytes)
    {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Hands back the same reference it was given, so that a range-for can check and walk the array in
// one expression. The size limit is applied before any item is looked at.
const Json& Array(const Json& value, const std::string& what, std::size_t most)
{
    if (!value.is_array())
        Refuse(what + " is not an array");
    if (value.size() > most)
        Refuse(what + " has " + std::to_string(value.size()) + " items, more than " + std::to_string(most));
    return value;
}

// The envelope: {"Signed": {...}, "Signatures": [...]}; the signed object is checked for its type.
const Json& Envelope(const Json& document, std::string_view type, std::vector<TrustSignature>& signatures)
{
    CheckMembers(document, "the document", {"Signed", "Signatures"});
    for (const Json& entry : Array(document["Signatures"], "\"Signatures\"", TrustDocuments::kMaxSignatures))
    {
        CheckMembers(entry, "a signature", {"Key", "Signature"});
        TrustSignature signature;
        signature.Key = HexBytes<32>(entry["Key"], "a signature's \"Key\"");
        signature.Value = HexBytes<64>(entry["Signature"], "a signature's \"Signature\"");
        signatures.push_back(signature);
    }
    const Json& signedPart = document["Signed"];
    if (!signedPart.is_object())
        Refuse("\"Signed\" is not an object");
    const auto found = signedPart.find("Type");
    if (found == signedPart.end() || !found->is_string())
        Refuse("\"Signed\" has no \"Type\"");
    // Compared before the decoder checks the body's members, so a document of the other kind is
    // refused for its type and not for some member it happens to have.
    if (found->get_ref<const std::string&>() != type)
        Refuse("it is a document of type \"" + found->get<std::string>() + "\", not \"" + std::string(type) +
               "\"");
    return signedPart;
}

// The top of int32, so the decoders can narrow a checked version with static_cast and lose
// nothing.
constexpr std::int64_t kMaxVersion = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxTime = std::numeric_limits<std::int64_t>::max();

// Yields the exact bytes that are signed: no spaces or line breaks, members sorted by name. A
// change to this output would invalidate existing signatures.
Platform::Bytes Dump(const CanonicalJson& value)
{
    const std::string text = value.dump();
    return Platform::Bytes(text.begin(), text.end());
}

// Folds role names into a bit set, so their order is lost: ["list", "code"] and ["code", "list"]
// give the same bits. An empty list, a repeated name and an unknown name are refused.
std::uint8_t RoleBits(const Json& roles, const std::string& what)
{
    std::uint8_t bits = 0;
    for (const Json& role : Array(roles, what, 2))
    {
        if (!role.is_string())
            Refuse(what + " holds something that is not a role name");
        const std::string& name = role.get_ref<const std::string&>();
        const auto bit = name == kCode   ? static_cast<std::uint8_t>(TrustRole::Code)
                         : name == kList ? static_cast<std::uint8_t>(TrustRole::List)
                                         : std::uint8_t{0};
        if (bit == 0)
            Refuse(what + " names the unknown role \"" + name + "\"");
        if (bits & bit)
            Refuse(what + " names the role \"" + name + "\" twice");
        bits |= bit;
    }
    if (bits == 0)
        Refuse(what + " names no role");
    return bits;
}

// Writes code before list whatever order the file had, so equal role bits give equal signed bytes.
CanonicalJson RolesJson(std::uint8_t roles)
{
    CanonicalJson list = CanonicalJson::array();
    if (roles & static_cast<std::uint8_t>(TrustRole::Code))
        list.push_back(kCode);
    if (roles & static_cast<std::uint8_t>(TrustRole::List))
        list.push_back(kList);
    return list;
}

// Applies the decoder's limits on counts and ranges to a document built in memory, and throws
// ArgumentError since the fault lies with the caller, not a file. The order of assignments below
// is free: the output is sorted as Expires, Keys, Threshold, Type, Version. The order of the keys
// inside the array is kept, so reordering them changes the signed bytes.
CanonicalJson SignedJson(const RootDocument& document)
{
    if (document.Keys.empty() || document.Keys.size() > TrustDocuments::kMaxKeys || document.Threshold < 1 ||
        static_cast<std::size_t>(document.Threshold) > document.Keys.size() || document.Version < 1 ||
        (document.Expires && *document.Expires < 0))
        throw Platform::ArgumentError("the root document is not one the decoder takes");
    CanonicalJson out;
    out["Type"] = TrustDocuments::kRootType;
    out["Version"] = document.Version;
    out["Threshold"] = document.Threshold;
    CanonicalJson keys = CanonicalJson::array();
    for (const PublicKey& key : document.Keys)
        keys.push_back(Hex(key));
    out["Keys"] = std::move(keys);
    if (document.Expires)
        out["Expires"] = *document.Expires;
    return out;
}

// Unlike a root document, this one may have an empty key list. The version bounds must be both
// present or both absent; that is tested before they are compared, so the ceiling is there when it
// is dereferenced. The floor must be strictly below the ceiling: 5 and 6 pass, 5 and 5 do not.
CanonicalJson SignedJson(const KeysDocument& document)
{
    if (document.Keys.size() > TrustDocuments::kMaxKeys || document.Version < 1 ||
        (document.Expires && *document.Expires < 0) ||
        document.VersionFloor.has_value() != document.VersionCeiling.has_value() ||
        (document.VersionFloor &&
         (*document.VersionFloor < 0 || *document.VersionFloor >= *document.VersionCeiling)))
        throw Platform::ArgumentError("the keys document is not one the decoder takes");
    CanonicalJson out;
    out["Type"] = TrustDocuments::kKeysType;
    out["Version"] = document.Version;
    CanonicalJson keys = CanonicalJson::array();
    for (const TrustedSigningKey& key : document.Keys)
    {
        // The two known roles fill the low two bits. A higher bit is refused because RolesJson has
        // no name for it and would leave it out of the signed bytes.
        if ((key.Roles & 3) == 0 || (key.Roles & ~3) != 0)
            throw Platform::ArgumentError("a key of the keys document has no role");
        CanonicalJson entry;
        entry["Key"] = Hex(key.Key);
        entry["Roles"] = RolesJson(key.Roles);
        keys.push_back(std::move(entry));
    }
    out["Keys"] = std::move(keys);
    if (document.Expires)
        out["Expires"] = *document.Expires;
    if (document.VersionFloor)
    {
        out["VersionFloor"] = *document.VersionFloor;
        out["VersionCeiling"] = *document.VersionCeiling;
    }
    return out;
}

// Builds the body from document.Signed and ignores document.Canonical, so a field changed after
// signing shows up in the file and the old signatures no longer match it. The signatures are
// written as they are, without being verified.
template <class Document> std::string EncodeFile(const SignedDocument<Document>& document)
{
    // Members in the canonical order, so that the file reads as what is signed.
    Json out;
    out["Signed"] = Json::parse(TrustDocuments::Canonical(document.Signed));
    Json signatures = Json::array();
    for (const TrustSignature& signature : document.Signatures)
    {
        Json entry;
        entry["Key"] = Hex(signature.Key);
        entry["Signature"] = Hex(signature.Value);
        signatures.push_back(std::move(entry));
    }
    out["Signatures"] = std::move(signatures);
    // Indented for reading; this cannot disturb the signatures, as decoding rebuilds the compact
    // form.
    return out.dump(2) + "\n";
}

// Puts a fixed context in front of the canonical bytes. Sign and Verify must both go through here:
// a signature made over the bare bytes does not verify, nor does one made under a different
// context.
Platform::Bytes Message(Platform::ByteView canonical)
{
    const Platform::ByteView context = Platform::AsBytes(TrustDocuments::kSignatureContext);
    Platform::Bytes message(context.size() + canonical.size());
    std::copy(context.begin(), context.end(), message.begin());
    std::copy(canonical.begin(), canonical.end(),
              message.begin() + static_cast<std::ptrdiff_t>(context.size()));
    return message;
}
} // namespace

SignedDocument<RootDocument> TrustDocuments::DecodeRoot(Platform::ByteView file)
{
    const Json document = ParseFile(file);
    SignedDocument<RootDocument> out;
    const Json& body = Envelope(document, kRootType, out.Signatures);
    CheckMembers(body, "the root document", {"Type", "Version", "Threshold", "Keys"}, {"Expires"});
    RootDocument& root = out.Signed;
    root.Version = static_cast<std::int32_t>(WholeNumber(body["Version"], "\"Version\"", 1, kMaxVersion));
    std::set<PublicKey> seen;
    for (const Json& key : Array(body["Keys"], "\"Keys\"", kMaxKeys))
    {
        root.Keys.push_back(HexBytes<32>(key, "a root key"));
        // A repeated key would distort the threshold: keys A, A with threshold 2 would ask for two
        // signers, while CountSigners can count A only once.
        if (!seen.insert(root.Keys.back()).second)
            Refuse("the root key " + key.get<std::string>() + " is listed twice");
    }
    if (root.Keys.empty())
        Refuse("the root document lists no key");
    // Read after the keys, since their number is the upper limit: with three keys the threshold
    // may be 1 to 3. A higher one could never be met.
    root.Threshold = static_cast<std::int32_t>(
        WholeNumber(body["Threshold"], "\"Threshold\"", 1, static_cast<std::int64_t>(root.Keys.size())));
    if (body.contains("Expires"))
        root.Expires = WholeNumber(body["Expires"], "\"Expires\"", 0, kMaxTime);
    // Rebuilt from the decoded fields, not copied from the file; these are the bytes to hand to
    // Verify or CountSigners.
    out.Canonical = Canonical(root);
    return out;
}

// Follows the same steps as DecodeRoot, but has no threshold and accepts an empty key list. A key
// may appear once only, with its roles together in one entry, so two entries cannot give it
// different roles.
SignedDocument<KeysDocument> TrustDocuments::DecodeKeys(Platform::ByteView file)
{
    const Json document = ParseFile(file);
    SignedDocument<KeysDocument> out;
    const Json& body = Envelope(document, kKeysType, out.Signatures);
    CheckMembers(body, "the keys document", {"Type", "Version", "Keys"},
                 {"Expires", "VersionFloor", "VersionCeiling"});
    KeysDocument& keys = out.Signed;
    keys.Version = static_cast<std::int32_t>(WholeNumber(body["Version"], "\"Version\"", 1, kMaxVersion));
    std::set<PublicKey> seen;
    for (const Json& entry : Array(body["Keys"], "\"Keys\"", kMaxKeys))
    {
        CheckMembers(entry, "a key of the keys document", {"Key", "Roles"});
        TrustedSigningKey key;
        key.Key = HexBytes<32>(entry["Key"], "a key's \"Key\"");
        if (!seen.insert(key.Key).second)
            Refuse("the key " + entry["Key"].get<std::string>() + " is listed twice");
        key.Roles = RoleBits(entry["Roles"], "the roles of " + entry["Key"].get<std::string>());
        keys.Keys.push_back(key);
    }
    if (body.contains("Expires"))
        keys.Expires = WholeNumber(body["Expires"], "\"Expires\"", 0, kMaxTime);
    if (body.contains("VersionFloor") != body.contains("VersionCeiling"))
        Refuse("\"VersionFloor\" and \"VersionCeiling\" come together");
    if (body.contains("VersionFloor"))
    {
        // Stops one short of the largest version, so that floor + 1, the least ceiling, still fits
        // in int32: a floor of 2147483646 leaves 2147483647 as the only ceiling.
        keys.VersionFloor = static_cast<std::int32_t>(
            WholeNumber(body["VersionFloor"], "\"VersionFloor\"", 0, kMaxVersion - 1));
        keys.VersionCeiling = static_cast<std::int32_t>(
            WholeNumber(body["VersionCeiling"], "\"VersionCeiling\"", *keys.VersionFloor + 1, kMaxVersion));
    }
    out.Canonical = Canonical(keys);
    return out;
}

// Lets a caller pick the decoder. The size, depth and syntax limits apply, but the type may be any
// string and the other members are not looked at, so the result says nothing about whether the
// document would decode.
std::string TrustDocuments::TypeOf(Platform::ByteView file)
{
    const Json document = ParseFile(file);
    // Each test relies on the one before it: a member is looked up with operator[] only once it is
    // known to exist.
    if (!document.is_object() || !document.contains("Signed") || !document["Signed"].is_object() ||
        !document["Signed"].contains("Type") || !document["Signed"]["Type"].is_string())
        Refuse("it has no \"Signed\" object with a \"Type\"");
    return document["Signed"]["Type"].get<std::string>();
}

// Throws ArgumentError for a document outside the limits. The type is among the bytes, so a root
// document and a keys document never share the same canonical form.
Platform::Bytes TrustDocuments::Canonical(const RootDocument& document)
{
    return Dump(SignedJson(document));
}

Platform::Bytes TrustDocuments::Canonical(const KeysDocument& document)
{
    return Dump(SignedJson(document));
}

std::string TrustDocuments::Encode(const SignedDocument<RootDocument>& document)
{
    return EncodeFile(document);
}

std::string TrustDocuments::Encode(const SignedDocument<KeysDocument>& document)
{
    return EncodeFile(document);
}

// Takes the public key from the same PEM it signs with, so the key named in the result is the one
// that verifies it. Pass the output of Canonical, without the context, which is added here.
TrustSignature TrustDocuments::Sign(Platform::ByteView canonical, std::string_view privateKeyPem)
{
    TrustSignature signature;
    signature.Key = Platform::CodeSigning::PublicKeyFromPem(privateKeyPem);
    signature.Value = Platform::Ed25519::Sign(Message(canonical), privateKeyPem);
    return signature;
}

// Tells only that the key named in the signature made it over these bytes; whether that key is
// trusted is decided in CountSigners.
bool TrustDocuments::Verify(Platform::ByteView canonical, const TrustSignature& signature)
{
    return Platform::Ed25519::Verify(signature.Key, Message(canonical), signature.Value);
}

// Counts distinct trusted keys with a valid signature, not signatures; comparing the number with a
// threshold is left to the caller. If A signs twice, B once and an unlisted X once, the result is
// 2.
std::size_t TrustDocuments::CountSigners(Platform::ByteView canonical,
                                         const std::vector<TrustSignature>& signatures,
                                         const std::vector<PublicKey>& trusted)
{
    std::set<PublicKey> counted;
    // The cheap lookups come first, so a signature is verified only for a trusted key not yet
    // counted. A key is recorded only on success: a bad signature from A does not keep a later
    // good one from A from counting.
    for (const TrustSignature& signature : signatures)
        if (!counted.contains(signature.Key) &&
            std::find(trusted.begin(), trusted.end(), signature.Key) != trusted.end() &&
            Verify(canonical, signature))
            counted.insert(signature.Key);
    return counted.size();
}

// Bits other than the two roles are ignored, so a value without either of them reads "none".
std::string TrustDocuments::RolesText(std::uint8_t roles)
{
    const bool code = roles & static_cast<std::uint8_t>(TrustRole::Code);
    const bool list = roles & static_cast<std::uint8_t>(TrustRole::List);
    return code && list ? "code, list" : code ? "code" : list ? "list" : "none";
}
