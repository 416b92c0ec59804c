// Where an update lives in the writable data directory, and the one-step switch that puts a
// staged version in force.
//
//   <root>/files/            the update in force (the persistent copy of the store)
//   <root>/files.previous/   the update that was in force before it, kept whole so that the
//                            launch guard can go back to it should the new one fail to start
//   <root>/update/download/  verified downloads, named by the hex MD5 the list expects, and
//                            "<md5>.part" (with "<md5>.part.validator") for cut-off ones
//   <root>/update/staging/   the next version being put together, switched in whole
//   <root>/update/previous-removed/  the kept version a switch set aside, removed with the
//                            work folder
//   <root>/update/unusable/  an update copy found unusable at start, set aside for removal
//
// Beside the list of a version ("1400649656.tt") its signature is kept ("1400649656.tt.sig"),
// so that a start can tell a damaged list from a sound one.
//
// The store's files are found by their hashed names, so a new file beside the list in force
// would already be read by it: the next version is put together apart, every file of it that
// is not in the package linked (hard links, no copies) into the staging folder with its new
// file list, flushed to disk, and then exchanged with "files" by one renameat2
// (RENAME_EXCHANGE), or renamed into place when there is no "files" yet. At every instant
// "files" is one whole version. After the exchange the staging folder holds the old version,
// which becomes "files.previous" (the one kept before is removed first); an interrupted switch
// leaves only the staging folder, which CleanupInterruptedSwitch removes at the next start (it
// is the old version or an unfinished new one, never in force). Files the two versions share
// are hard links: keeping the previous version costs only the files it has of its own.
// Not thread-safe: one update at a time, on one thread at a time (the main thread, a worker it
// awaits, or the start sequence's worker).
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class APPBRIDGE_API UpdateFolders
{
public:
    /// `root` is the writable data directory (with or without a trailing separator).
    explicit UpdateFolders(std::string_view root);

    const std::string& Root() const noexcept { return m_Root; }
    std::string Files() const { return m_Root + "files"; }
    std::string Work() const { return m_Root + "update"; }
    std::string Downloads() const { return Work() + "/download"; }
    std::string Staging() const { return Work() + "/staging"; }
    std::string Previous() const { return m_Root + "files.previous"; }
    /// The verified download of the file whose expected digest is `md5Hex`.
    std::string Download(std::string_view md5Hex) const { return Downloads() + "/" + std::string(md5Hex); }

    /// What a Stage did: files linked into the staging folder, entries of "files" its one
    /// listing found, and the entries it still had to test one by one (only those whose type
    /// the listing left open: symbolic links, or a file system that reports no types).
    struct StageCounts
    {
        std::size_t Linked = 0;
        std::size_t Listed = 0;
        std::size_t EntryTests = 0;
    };

    /// Puts the next version together in the staging folder: every entry of `next` whose file
    /// is in `downloaded` (key -> verified download) is linked from there; every entry equal
    /// in size and digest to `inForce` whose file the update in force holds is linked from
    /// "files" (only when "files" holds the list `inForce` is, so no stray file is taken);
    /// the rest stays with the package. Which files "files" holds is read from one listing of
    /// it, not tested per entry. Then `fileList` is written as the new list and, when given,
    /// `signature` (the list's verified signature) beside it, so that each start can check the
    /// list it is about to use (CheckFilesInForce). Raises IoError (also when "files" cannot
    /// be listed). May run on a worker thread while the caller keeps every argument alive.
    StageCounts Stage(const LoadUtils::FileListInfo& inForce, const LoadUtils::FileListInfo& next,
                      const std::map<std::uint32_t, std::string>& downloaded, Platform::ByteView fileList,
                      Platform::ByteView signature = {}) const;

    /// Flushes the staged version to disk and exchanges it with "files" in one step; then the
    /// old version (now in the staging folder) is kept as "files.previous" and the downloads
    /// are removed. `step` (may be empty) is called with "staged-flushed", "switched" and
    /// "cleaned", for tests that stop the process there. Raises IoError; before the exchange
    /// nothing in force has changed.
    void Switch(const std::function<void(std::string_view)>& step = {}) const;

    /// The resource version of the file list in `folder`, or nothing when it has none that
    /// decodes (the file list loader would not use it either).
    static std::optional<std::int32_t> ListVersion(const std::string& folder);

    /// Why the version in `folder` is unusable, or nothing when it is fine: its file list is
    /// missing or does not decode, or the signature kept beside it (written by Stage) is not
    /// that list's signature by a trusted key. A list without a signature beside it (written
    /// before signatures were kept) is checked by decoding only, unless a root of trust is
    /// configured (TrustStore): then it is unusable, as its signer cannot be checked against
    /// the keys in force.
    static std::optional<std::string> Unusable(const std::string& folder);
    /// At start, before the list in force is decided: when "files" is there but unusable, it
    /// is set aside whole (one rename into the work folder) and removed, so that the
    /// package's version is in force whole, never the package's list with the update's
    /// files. Why it was unusable, or nothing. Raises IoError when it cannot be set aside.
    std::optional<std::string> CheckFilesInForce() const;

    /// Puts the previous update back in force in one step, when there is one and its version
    /// is below `failingVersion` and it is usable; the failing version is then removed. The version put back,
    /// or nothing. Raises IoError.
    std::optional<std::int32_t> RestorePrevious(std::int32_t failingVersion) const;
    /// Removes the previous update.
    void RemovePrevious() const;

    /// Removes what an interrupted switch left (the staging folder, and a kept version it set
    /// aside) and what LoadUtils::CleanupUpdateFolder could not remove ("files.removed"). The
    /// start sequence calls it before the file list is loaded. Whether the staging folder was
    /// there.
    bool CleanupInterruptedSwitch() const;
    /// Removes the whole work folder (downloads included).
    void RemoveWork() const;

private:
    std::string m_Root; // ends with "/"
};
