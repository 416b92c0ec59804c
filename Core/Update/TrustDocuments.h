// The two signed documents of the update trust model (doc/Update.md, "Trust"):
//
//   root document   the root public keys and how many of them must sign (m of n): the rarely
//                   used, offline anchor. A new root is signed by a threshold of the root it
//                   replaces and by a threshold of its own keys.
//   keys document   the keys trusted to sign day to day, each with its roles (code, list),
//                   signed by a threshold of the root. It may carry a version floor and
//                   ceiling that recover the app from a list signed with a far too high
//                   ResourceVersion (a fast-forward).
//
// Both are small JSON files {"Signed": {...}, "Signatures": [{"Key": hex, "Signature": hex}]},
// decoded strictly and with bounds (size, nesting, counts; a key given twice in one object,
// an unknown member, a number where a string belongs, a fraction: all refused). What is signed
// is the canonical byte form of the "Signed" object, which the decoder rebuilds from what it
// read: compact JSON, members sorted bytewise by name, whole numbers only, keys as lower-case
// hex, roles sorted; so whitespace and member order of the file do not matter, and two files
// that mean the same carry the same signatures. An Ed25519 signature signs
// "AppBridge trust document v1" 0x00 followed by those bytes; the "Type" member inside keeps
// a root signature from counting for a keys document and the other way round.
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/HotUpdate/Ed25519.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// What a key of the keys document may sign (a bit each).
enum class TrustRole : std::uint8_t
{
    Code = 1, ///< hot code modules and metadata images of an update
    List = 2, ///< the file list of an update (its detached signature)
};

struct TrustSignature
{
    Platform::TrustedCodeKeys::PublicKey Key{};
    Platform::Ed25519::Signature Value{};
};

struct RootDocument
{
    std::int32_t Version = 1;
    /// How many distinct keys of Keys must sign (1 to Keys.size()).
    std::int32_t Threshold = 1;
    std::vector<Platform::TrustedCodeKeys::PublicKey> Keys;
    /// Seconds since 1970-01-01 UTC after which the document is stale, or none.
    std::optional<std::int64_t> Expires;
};

struct TrustedSigningKey
{
    Platform::TrustedCodeKeys::PublicKey Key{};
    /// TrustRole bits, at least one.
    std::uint8_t Roles = 0;
    bool Has(TrustRole role) const noexcept { return (Roles & static_cast<std::uint8_t>(role)) != 0; }
};

struct KeysDocument
{
    std::int32_t Version = 1;
    std::optional<std::int64_t> Expires;
    std::vector<TrustedSigningKey> Keys;
    /// Fast-forward recovery, both or neither: a version in force (or discarded by the launch
    /// guard) above VersionCeiling counts as VersionFloor when an offered list is compared
    /// with it, and no list above VersionCeiling is taken. VersionFloor < VersionCeiling.
    std::optional<std::int32_t> VersionFloor;
    std::optional<std::int32_t> VersionCeiling;
};

/// A decoded document with its signatures as written and the canonical bytes they sign.
template <class Document> struct SignedDocument
{
    Document Signed;
    std::vector<TrustSignature> Signatures;
    Platform::Bytes Canonical;
};

class APPBRIDGE_API TrustDocuments
{
public:
    TrustDocuments() = delete;

    static constexpr std::string_view kRootType = "AppBridge root";
    static constexpr std::string_view kKeysType = "AppBridge keys";
    /// Largest document file accepted (bytes).
    static constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
    /// Most keys in one document, and most signatures on one.
    static constexpr std::size_t kMaxKeys = 64;
    static constexpr std::size_t kMaxSignatures = 64;
    /// Deepest nesting of arrays and objects (the formats need 4).
    static constexpr int kMaxDepth = 6;
    /// Prefixed to the canonical bytes in every signature.
    static constexpr std::string_view kSignatureContext{"AppBridge trust document v1\0", 28};

    /// Raise FormatError, naming what is wrong, for anything but a well-formed document of
    /// that type (its signatures are not checked here).
    static SignedDocument<RootDocument> DecodeRoot(Platform::ByteView file);
    static SignedDocument<KeysDocument> DecodeKeys(Platform::ByteView file);
    /// Which type a document says it is ("AppBridge root", "AppBridge keys"), for tools;
    /// raises FormatError for a file that is no document.
    static std::string TypeOf(Platform::ByteView file);

    /// The canonical bytes of a document. Raise ArgumentError for one the decoder would refuse.
    static Platform::Bytes Canonical(const RootDocument& document);
    static Platform::Bytes Canonical(const KeysDocument& document);

    /// The file form: the document and its signatures, indented for people.
    static std::string Encode(const SignedDocument<RootDocument>& document);
    static std::string Encode(const SignedDocument<KeysDocument>& document);

    /// A signature of canonical bytes with a PEM Ed25519 private key (raises CryptoError).
    static TrustSignature Sign(Platform::ByteView canonical, std::string_view privateKeyPem);
    /// Whether `signature` signs exactly `canonical` by its key.
    static bool Verify(Platform::ByteView canonical, const TrustSignature& signature);
    /// How many distinct keys of `trusted` have a valid signature among `signatures`: a key
    /// that signs twice counts once, a key not in `trusted` not at all.
    static std::size_t CountSigners(Platform::ByteView canonical,
                                    const std::vector<TrustSignature>& signatures,
                                    const std::vector<Platform::TrustedCodeKeys::PublicKey>& trusted);
    /// "code", "list" or "code, list".
    static std::string RolesText(std::uint8_t roles);
};
