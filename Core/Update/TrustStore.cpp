/*
 * Decides which keys may sign updates, by a chain that starts at a process-wide built-in root and
 * continues through documents kept in a state file. Constructing a store copies that root and
 * reads the state over it; `Take` then checks an offer against the result, writes the file and
 * only afterwards changes the members. The query methods answer from those members, so they
 * reflect the last successful read or take. Without a root the store is inert: nothing is read or
 * taken, and the trusted code keys sign. The mutex covers the global root and clock, not the
 * members of a store.
 */
#include "appbridge/Update/TrustStore.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Assets/StrictJson.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/HotUpdate/CodeImage.h"
#include "appbridge/Platform/IO/AtomicFile.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/LogUtils.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace
{
constexpr int kStateFormat = 1;

std::mutex g_SettingsMutex;
std::optional<SignedDocument<RootDocument>> g_Root; // guarded by g_SettingsMutex
std::function<std::int64_t()> g_Clock;              // guarded by g_SettingsMutex

// Shows that the holders of a root's keys agreed to it. It says nothing about whether that root
// may replace another, which `Take` checks separately against the previous keys.
bool SignedByOwnThreshold(const SignedDocument<RootDocument>& root)
{
    return TrustDocuments::CountSigners(root.Canonical, root.Signatures, root.Signed.Keys) >=
           static_cast<std::size_t>(root.Signed.Threshold);
}

bool SignedByRoot(const SignedDocument<KeysDocument>& keys, const RootDocument& root)
{
    return TrustDocuments::CountSigners(keys.Canonical, keys.Signatures, root.Keys) >=
           static_cast<std::size_t>(root.Threshold);
}

// Falls back to the plain number of seconds when the time cannot be expressed as a calendar date,
// so a message can be built for extreme expiry values too. 0 gives 1970-01-01T00:00:00Z.
std::string Time(std::int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!::gmtime_r(&time, &parts))
        return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string Text(const Platform::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::optional<Platform::Bytes> ReadSmallFile(const std::string& path, std::size_t most)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    Platform::Bytes bytes;
    char buffer[4096];
    // The last, partial block makes `read` fail but still leaves bytes to append: a file of 5000
    // bytes gives 4096, then a failed read with 904, then one with 0 that ends the loop. The limit
    // is tested after each block, so an oversized file is given up early instead of being loaded
    // whole.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    {
        bytes.insert(bytes.end(), buffer, buffer + in.gcount());
        if (bytes.size() > most)
            throw Platform::FormatError("it is larger than " + std::to_string(most) + " bytes");
    }
    return bytes;
}
} // namespace

// Decoding and checking come before the lock, so a document that throws leaves the previous root
// in place. An empty argument removes the root. Stores that already exist keep the copy they were
// built with.
void TrustStore::SetRoot(const std::optional<Platform::Bytes>& rootDocument)
{
    std::optional<SignedDocument<RootDocument>> root;
    if (rootDocument)
    {
        root = TrustDocuments::DecodeRoot(*rootDocument);
        if (!SignedByOwnThreshold(*root))
            throw Platform::FormatError("the root document (version " + std::to_string(root->Signed.Version) +
                                        ") is not signed by " + std::to_string(root->Signed.Threshold) +
                                        " of its own keys");
    }
    std::lock_guard lock(g_SettingsMutex);
    g_Root = std::move(root);
}

bool TrustStore::IsConfigured()
{
    std::lock_guard lock(g_SettingsMutex);
    return g_Root.has_value();
}

std::optional<SignedDocument<RootDocument>> TrustStore::BuiltInRoot()
{
    std::lock_guard lock(g_SettingsMutex);
    return g_Root;
}

void TrustStore::SetClock(std::function<std::int64_t()> now)
{
    std::lock_guard lock(g_SettingsMutex);
    g_Clock = std::move(now);
}

// The clock is copied under the lock and called after its release, because the mutex is not
// recursive: a clock that itself called `SetClock` or `IsConfigured` would otherwise deadlock. An
// empty function selects the system clock.
std::int64_t TrustStore::Now()
{
    std::function<std::int64_t()> clock;
    {
        std::lock_guard lock(g_SettingsMutex);
        clock = g_Clock;
    }
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string TrustStore::TimeText(std::int64_t seconds)
{
    return Time(seconds);
}

std::string TrustStore::RootDocumentName(std::int32_t version)
{
    return "trust-root." + std::to_string(version) + ".json";
}

TrustStore::TrustStore(std::string_view dataRoot)
    : m_StatePath(UpdateFolders(dataRoot).Root() + std::string(kStateFileName)), m_Root(BuiltInRoot())
{
    if (m_Root)
        Read();
}

// Each call builds a new store and reads the state file again, so it sees what an earlier store
// wrote.
TrustStore TrustStore::OfBridge()
{
    const Platform::OptionalString root = AppBridge::ResourcePersistentPath();
    if (!root || root->empty())
        throw Platform::NullArgumentError(
            "The trust store needs the resource roots (ResourcePersistentPath).");
    return TrustStore(*root);
}

// Runs once, from the constructor, with `m_Root` already holding the built-in root. No state file
// is the normal first start and leaves the members as they are; any exception while reading leads
// to the reset in the handler.
void TrustStore::Read()
{
    std::optional<Platform::Bytes> state;
    try
    {
        state = ReadSmallFile(m_StatePath, kMaxStateBytes);
        if (!state)
            return;
        const auto json = Platform::StrictJson::Parse(Text(*state));
        if (!json.is_object() || !json.contains("Format") || json["Format"] != kStateFormat)
            throw Platform::FormatError("it is not of format " + std::to_string(kStateFormat));
        // Also establishes that Root and Keys are strings, which the `get` calls below rely on.
        for (const auto& [name, value] : json.items())
            if ((name != "Format" && name != "Root" && name != "Keys") ||
                (name != "Format" && !value.is_string()))
                throw Platform::FormatError("it has an unknown member \"" + name + "\"");
        if (json.contains("Root"))
        {
            const std::string text = json["Root"].get<std::string>();
            Platform::Bytes bytes(text.begin(), text.end());
            SignedDocument<RootDocument> root = TrustDocuments::DecodeRoot(bytes);
            // A root taken was checked then; one the app's own root has caught up with is
            // no longer needed.
            if (!SignedByOwnThreshold(root))
                throw Platform::FormatError("its root document is not signed by its own keys");
            // With built-in root 3, a stored root 4 takes over, while a stored 3 or 2 is ignored.
            // `m_RootFile` then stays empty, so the next state written leaves the old root out.
            if (root.Signed.Version > m_Root->Signed.Version)
            {
                m_Root = std::move(root);
                m_RootFile = std::move(bytes);
            }
        }
        if (json.contains("Keys"))
        {
            const std::string text = json["Keys"].get<std::string>();
            Platform::Bytes bytes(text.begin(), text.end());
            SignedDocument<KeysDocument> keys = TrustDocuments::DecodeKeys(bytes);
            // Set before the signature check on purpose: a document that the current root no
            // longer vouches for still counts as taken, so an older one cannot replace it and the
            // code keys do not come back into force.
            m_HighestKeysVersion = keys.Signed.Version;
            m_KeysFile = std::move(bytes);
            if (SignedByRoot(keys, m_Root->Signed))
                m_Keys = std::move(keys);
            else
                LogUtils::Warning(
                    "TrustStore -> the keys document taken (version " + std::to_string(m_HighestKeysVersion) +
                    ") is not signed by the root in force; no key signs updates until a new one "
                    "is taken");
        }
    }
    catch (const std::exception& error)
    {
        LogUtils::Warning("TrustStore -> cannot read " + m_StatePath + " (" + Platform::FullText(error) +
                          "); the built-in root is in force, and no key signs updates until a keys document "
                          "is taken again");
        // The exception may come after some members were already assigned, for example a good root
        // followed by a broken keys document, so all of them are put back. The flag keeps this
        // case apart from a first start, where the code keys may still sign.
        m_Unreadable = true;
        m_Root = BuiltInRoot();
        m_Keys.reset();
        m_HighestKeysVersion = 0;
        m_RootFile.reset();
        m_KeysFile.reset();
    }
}

// Returns the reason for a refusal, or nothing both when documents were taken and when the offer
// held nothing new. One bad document refuses the whole offer, including good roots before it.
std::optional<std::string> TrustStore::Take(const Offer& offer, std::int64_t now)
{
    if (!m_Root)
        return std::nullopt;
    // Everything is checked on copies; the store changes only once the state is written.
    SignedDocument<RootDocument> root = *m_Root;
    std::optional<Platform::Bytes> rootFile = m_RootFile;
    bool changed = false;
    try
    {
        // Each accepted root becomes the one the next is checked against. From root 3, an offer of
        // 4 and 5 needs 4 signed by the threshold of 3, and 5 by the threshold of 4; offering 5
        // alone is refused as a gap.
        for (const Platform::Bytes& file : offer.Roots)
        {
            SignedDocument<RootDocument> next = TrustDocuments::DecodeRoot(file);
            const std::string name = "the root document version " + std::to_string(next.Signed.Version);
            // A root no newer than the one in force is never taken (nor does it lower it).
            if (next.Signed.Version <= root.Signed.Version)
                continue;
            if (next.Signed.Version != root.Signed.Version + 1)
                return name + " does not follow the root in force, version " +
                       std::to_string(root.Signed.Version);
            if (TrustDocuments::CountSigners(next.Canonical, next.Signatures, root.Signed.Keys) <
                static_cast<std::size_t>(root.Signed.Threshold))
                return name + " is not signed by " + std::to_string(root.Signed.Threshold) +
                       " of the keys of the root in force (version " + std::to_string(root.Signed.Version) +
                       ")";
            if (!SignedByOwnThreshold(next))
                return name + " is not signed by " + std::to_string(next.Signed.Threshold) +
                       " of its own keys";
            root = std::move(next);
            rootFile = file;
            changed = true;
        }
        // Looks at the end of the chain only, so an expired root in the middle can still lead to a
        // current one. A time equal to the expiry still passes.
        if (root.Signed.Expires && now > *root.Signed.Expires)
            return "stale: the root document version " + std::to_string(root.Signed.Version) +
                   " expired at " + Time(*root.Signed.Expires);

        std::optional<SignedDocument<KeysDocument>> keys = m_Keys;
        std::optional<Platform::Bytes> keysFile = m_KeysFile;
        if (offer.Keys)
        {
            SignedDocument<KeysDocument> next = TrustDocuments::DecodeKeys(*offer.Keys);
            const std::string name = "the keys document version " + std::to_string(next.Signed.Version);
            // Uses the root reached above, not `m_Root`, so a rotation and a keys document signed
            // by the new root can arrive in one offer.
            if (!SignedByRoot(next, root.Signed))
                return name + " is not signed by " + std::to_string(root.Signed.Threshold) +
                       " of the keys of the root in force (version " + std::to_string(root.Signed.Version) +
                       ")";
            if (next.Signed.Version < m_HighestKeysVersion)
                return name + " is older than the one taken, version " +
                       std::to_string(m_HighestKeysVersion) + " (a rollback)";
            // Compares canonical bytes, so the same content with other signatures or layout is
            // accepted, while changed content under a reused version number is not.
            if (next.Signed.Version == m_HighestKeysVersion && m_KeysFile &&
                TrustDocuments::DecodeKeys(*m_KeysFile).Canonical != next.Canonical)
                return name + " differs from the one taken with the same version";
            if (next.Signed.Expires && now > *next.Signed.Expires)
                return "stale: " + name + " expired at " + Time(*next.Signed.Expires);
            // The second condition covers a document of the version already taken that had lost
            // its root's support: signed anew by the current root, it comes into force without a
            // higher version.
            if (next.Signed.Version > m_HighestKeysVersion || !keys)
            {
                keys = std::move(next);
                keysFile = *offer.Keys;
                changed = true;
            }
        }
        // A root rotation can leave the earlier keys document without enough valid signatures.
        // Refusing here keeps the old root and its keys together instead of ending up with a root
        // under which no key signs.
        if (keys && changed && !SignedByRoot(*keys, root.Signed))
            return "the keys document in force (version " + std::to_string(keys->Signed.Version) +
                   ") is not signed by the new root (version " + std::to_string(root.Signed.Version) +
                   "), and no newer one is offered";
        if (!changed)
            return std::nullopt;

        nlohmann::ordered_json state;
        state["Format"] = kStateFormat;
        // The documents are stored as received, signatures included, so that `Read` can verify
        // them again at the next start.
        if (rootFile)
            state["Root"] = Text(*rootFile);
        if (keysFile)
            state["Keys"] = Text(*keysFile);
        const std::string text = state.dump(2) + "\n";
        // If writing throws, the members below are still untouched and the store goes on with its
        // old trust.
        Platform::AtomicFile::Replace(m_StatePath, Platform::AsBytes(text));

        LogUtils::Info(
            "TrustStore -> taken: root version " + std::to_string(root.Signed.Version) +
            (keys ? ", keys document version " + std::to_string(keys->Signed.Version) : std::string()));
        m_Root = std::move(root);
        m_RootFile = std::move(rootFile);
        m_Keys = std::move(keys);
        m_KeysFile = std::move(keysFile);
        // Without a keys document in force the highest version is kept, so a root taken alone does
        // not reset the rollback check.
        m_HighestKeysVersion = m_Keys ? m_Keys->Signed.Version : m_HighestKeysVersion;
        // A root alone does not clear the flag; a keys document has to be taken before the lost
        // state stops mattering.
        m_Unreadable = m_Unreadable && !m_Keys;
        return std::nullopt;
    }
    catch (const Platform::FormatError& error)
    {
        // Malformed documents become a refusal text. Exceptions of other types pass through to the
        // caller.
        return error.what();
    }
}

// Checks what is in force now, independent of any offer. The root comes first, so its expiry is
// the one reported when both are past.
std::optional<std::string> TrustStore::Stale(std::int64_t now) const
{
    if (!m_Root)
        return std::nullopt;
    if (m_Root->Signed.Expires && now > *m_Root->Signed.Expires)
        return "stale: the root document version " + std::to_string(m_Root->Signed.Version) + " expired at " +
               Time(*m_Root->Signed.Expires);
    if (m_Keys && m_Keys->Signed.Expires && now > *m_Keys->Signed.Expires)
        return "stale: the keys document version " + std::to_string(m_Keys->Signed.Version) + " expired at " +
               Time(*m_Keys->Signed.Expires);
    return std::nullopt;
}

bool TrustStore::CodeKeysSignUpdates() const noexcept
{
    // Only while no keys document was ever taken: a state that cannot be read may have held
    // one that dropped a code key, so it trusts none.
    return !m_Root || (!m_Keys && m_HighestKeysVersion == 0 && !m_Unreadable);
}

// While the code keys sign, the role makes no difference and both roles get the same list.
// Otherwise the result may be empty, which means that no signer is accepted.
std::vector<TrustStore::PublicKey> TrustStore::TrustedKeys(TrustRole role) const
{
    if (CodeKeysSignUpdates())
        return Platform::TrustedCodeKeys::Keys();
    std::vector<PublicKey> keys;
    if (m_Keys)
        for (const TrustedSigningKey& key : m_Keys->Signed.Keys)
            if (key.Has(role))
                keys.push_back(key.Key);
    return keys;
}

// Checks only whether the key is allowed, not the signature itself. The rest picks the most
// specific explanation, from the state of the store down to the single key.
std::optional<std::string> TrustStore::RefuseSigner(TrustRole role, const PublicKey& signer,
                                                    std::string_view what) const
{
    const std::vector<PublicKey> trusted = TrustedKeys(role);
    if (std::find(trusted.begin(), trusted.end(), signer) != trusted.end())
        return std::nullopt;
    const std::string roleName = role == TrustRole::Code ? "code" : "file lists";
    std::string why =
        std::string(what) + " is signed by key " + Platform::KeyFingerprint(signer) + ", which ";
    if (CodeKeysSignUpdates())
        return why + "is not a trusted code key";
    if (!m_Keys && m_Unreadable)
        return why + "no keys document in force trusts (the trust state could not be read)";
    if (!m_Keys)
        return why + "no keys document in force trusts (none verifies under the root in force)";
    // A key found here lacks the asked role, since with it the key would have been in `trusted`.
    for (const TrustedSigningKey& key : m_Keys->Signed.Keys)
        if (key.Key == signer)
            return why + "the keys document (version " + std::to_string(m_Keys->Signed.Version) +
                   ") trusts for " + TrustDocuments::RolesText(key.Roles) + " only, not for " + roleName;
    return why + "the keys document (version " + std::to_string(m_Keys->Signed.Version) +
           ") does not trust to sign " + roleName + " (a dropped or unknown key)";
}

// With floor 10 and ceiling 100, a version of 5000 counts as 10, while 100 and below stay as they
// are. The floor is read without a test because it is present whenever the ceiling is.
std::int32_t TrustStore::RollbackReference(std::int32_t version) const
{
    if (m_Keys && m_Keys->Signed.VersionCeiling && version > *m_Keys->Signed.VersionCeiling)
        return *m_Keys->Signed.VersionFloor;
    return version;
}

std::optional<std::string> TrustStore::RefuseVersion(std::int32_t offered) const
{
    if (m_Keys && m_Keys->Signed.VersionCeiling && offered > *m_Keys->Signed.VersionCeiling)
        return "version " + std::to_string(offered) + " lies above the ceiling " +
               std::to_string(*m_Keys->Signed.VersionCeiling) + " that the keys document (version " +
               std::to_string(m_Keys->Signed.Version) + ") sets";
    return std::nullopt;
}

// Covers the age of the signature and the version ceiling. Who signed is a separate question for
// `RefuseSigner`. A signature without an expiry skips the first check.
std::optional<std::string> TrustStore::RefuseList(Platform::ByteView signature, std::int32_t offered,
                                                  std::int64_t now) const
{
    if (const auto expires = UpdateSignature::Expiry(signature); expires && now > *expires)
        return "the file list is refused as stale: its signature expired at " + Time(*expires);
    if (auto refused = RefuseVersion(offered))
        return "the file list is refused: " + *refused;
    return std::nullopt;
}

// A discarded version blocks itself and everything below: after 7 was discarded, 7 is refused and
// 8 is not. If 5000 was discarded under floor 10 and ceiling 100, the limit drops to 10 and 11 can
// be installed.
bool TrustStore::IsRefusedByLaunchGuard(std::int32_t offered) const
{
    const std::optional<std::int32_t> discarded = LaunchGuard().Load().Discarded;
    return discarded && offered <= RollbackReference(*discarded);
}
