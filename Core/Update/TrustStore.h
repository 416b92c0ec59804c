// What the resident app trusts to sign updates, once a root of trust is configured
// (doc/Update.md, "Trust"). The app holds a root document (SetRoot, before the start); the
// root signs a keys document, which names the keys that may sign an update's code and its
// file list; updates bring newer keys documents (and new roots) in their folder, and this
// store takes one only after every check passed:
//
//   - a new root follows the current one by exactly one version and is signed by a threshold
//     of the current root's keys and by a threshold of its own;
//   - a keys document is signed by a threshold of the (new) root, its version is not below
//     the highest one taken (one equal must be the same document), and neither it nor the
//     root has expired;
//
// and only then is the state, "trust-store.json" in the writable data directory (beside the
// launch guard's, apart from every folder an update writes), replaced whole with one
// Platform::AtomicFile: a process killed at any point leaves the old state or the new one. It
// keeps the documents taken, so the highest version taken is never lowered by anything an
// update writes, only raised by a valid document.
//
// Without a root (the default) nothing here changes what is trusted: the code keys
// (Platform::TrustedCodeKeys) sign code and lists, as before. With a root and before any keys
// document is taken, those code keys still sign both; once one is taken, only its keys sign
// what an update brings, by role, while the package's own code stays trusted through the code
// keys built into the app.
// Settings: set before the start, from the host's own configuration, never from anything an
// update can write. Thread-safe settings; a TrustStore object is used by one thread at a time.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Update/TrustDocuments.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class APPBRIDGE_API TrustStore
{
public:
    using PublicKey = Platform::TrustedCodeKeys::PublicKey;

    // ---- Settings ------------------------------------------------------------------------
    /// The root of trust built into the app: a root document signed by a threshold of its own
    /// keys. Empty: none (the default). Raises FormatError for a document that is not one,
    /// or that its own keys have not signed.
    static void SetRoot(const std::optional<Platform::Bytes>& rootDocument);
    static bool IsConfigured();
    static std::optional<SignedDocument<RootDocument>> BuiltInRoot();
    /// The wall clock that expiries are compared with (seconds since 1970 UTC); empty: the
    /// system clock. For tests.
    static void SetClock(std::function<std::int64_t()> now);
    static std::int64_t Now();
    /// "2027-01-04T23:00:00Z" for seconds since 1970 UTC, for messages.
    static std::string TimeText(std::int64_t seconds);

    /// The names of the documents in an update folder and of the state file.
    static constexpr std::string_view kKeysDocumentName = "trust-keys.json";
    static constexpr std::string_view kStateFileName = "trust-store.json";
    /// "trust-root.<version>.json": a rotated root, one file per version, taken in order.
    static std::string RootDocumentName(std::int32_t version);
    /// Largest state file read (bytes).
    static constexpr std::size_t kMaxStateBytes = 3 * TrustDocuments::kMaxDocumentBytes;

    /// The store of the writable data directory `dataRoot`, with its state read. A state file
    /// that cannot be read is logged as a warning: the built-in root is in force and no key
    /// signs updates (not even the code keys, which a lost keys document may have dropped)
    /// until a keys document is taken again.
    explicit TrustStore(std::string_view dataRoot);
    /// The store of the bridge's writable data directory (AppBridge::ResourcePersistentPath()).
    /// Raises NullArgumentError while the resource roots are not set.
    static TrustStore OfBridge();

    const std::string& StatePath() const noexcept { return m_StatePath; }
    /// The root in force (the built-in one or a newer one taken); none without a root.
    const std::optional<SignedDocument<RootDocument>>& Root() const noexcept { return m_Root; }
    /// The keys document in force: taken, and signed by a threshold of the root in force.
    const std::optional<SignedDocument<KeysDocument>>& Keys() const noexcept { return m_Keys; }
    /// The highest keys document version taken (0: none), also when that document no longer
    /// verifies under the root in force.
    std::int32_t HighestKeysVersion() const noexcept { return m_HighestKeysVersion; }

    /// Documents an update folder offered: the roots that follow the one in force, in
    /// version order (one no newer than the root in force is passed over), and a keys
    /// document.
    struct Offer
    {
        std::vector<Platform::Bytes> Roots;
        std::optional<Platform::Bytes> Keys;
    };
    /// Checks the offer as the class comment says and, when every check passed and something
    /// is new, replaces the state file. Returns why the offer is refused ("stale: ..." for an
    /// expired document), or nothing; a refused offer writes nothing. Raises IoError when the
    /// state cannot be written (then the old state stays whole). Without a root: nothing.
    std::optional<std::string> Take(const Offer& offer, std::int64_t now);

    /// "stale: ..." when the root or the keys document in force has expired: an update must
    /// not go on (a start or offline play is never stopped for it).
    std::optional<std::string> Stale(std::int64_t now) const;

    /// The keys trusted to sign what an update brings for `role`: without a root, or before any
    /// keys document was taken, the code keys; afterwards those of the keys document in force
    /// with that role (none when no keys document verifies any more, or the state could not
    /// be read).
    std::vector<PublicKey> TrustedKeys(TrustRole role) const;
    /// Why `signer` may not sign `what` (for example "the file list") of an update, naming
    /// the key; nothing when it may.
    std::optional<std::string> RefuseSigner(TrustRole role, const PublicKey& signer,
                                            std::string_view what) const;

    /// The version an offered list is compared with instead of `version` (a version in force,
    /// or one the launch guard discarded): the keys document's floor when `version` lies above
    /// its ceiling (a fast-forward being recovered from), else `version` itself.
    std::int32_t RollbackReference(std::int32_t version) const;
    /// Why a list of `offered` version may not be taken (above the keys document's ceiling).
    std::optional<std::string> RefuseVersion(std::int32_t offered) const;
    /// Why a verified list of version `offered` with the signature `signature` must not be
    /// taken now: its signature has expired ("... refused as stale ..."; also without a root),
    /// or RefuseVersion. The whole message, or nothing.
    std::optional<std::string> RefuseList(Platform::ByteView signature, std::int32_t offered,
                                          std::int64_t now) const;
    /// LaunchGuard::IsRefused, with the discarded version taken through RollbackReference.
    bool IsRefusedByLaunchGuard(std::int32_t offered) const;

private:
    void Read();
    // Whether the code keys sign what an update brings (no keys document was ever taken).
    bool CodeKeysSignUpdates() const noexcept;

    std::string m_StatePath;
    std::optional<SignedDocument<RootDocument>> m_Root;
    std::optional<SignedDocument<KeysDocument>> m_Keys;
    std::int32_t m_HighestKeysVersion = 0;
    bool m_Unreadable = false; // a state file was there and could not be read
    // The documents as stored (the exact bytes that were taken).
    std::optional<Platform::Bytes> m_RootFile;
    std::optional<Platform::Bytes> m_KeysFile;
};
