// The update facility the game's hot code calls: fetches the next version of the resource
// store from a static folder on any HTTP server (doc/Update.md), checks it, puts it in force
// in one step and restarts the app.
//
//   1. Downloads "<base>/1400649656.tt" (the file list) and "<base>/1400649656.tt.sig" (its
//      signature) and verifies the signature against the trusted code keys.
//   2. Refuses a list whose ResourceVersion is not higher than the one in force (no server can
//      roll the app back), or that the launch guard discarded.
//   3. Fetches every file whose size or digest differs from the list in force, several at a
//      time, each checked against its size and MD5 before it counts. A cut-off download
//      resumes from the bytes on disk (Range, and If-Range with the server's validator; the
//      partial is kept under the digest it should reach, so a partial of another version is
//      never continued); a server without ranges sends the whole file again. A file that fails
//      its check is fetched once more, then the update fails naming it.
//      Before fetching, the bytes still to come are compared with the free space of the data
//      disk (with a margin): an update that cannot fit fails at once; one that meets a full
//      disk on the way (ENOSPC) fails at once too, never retried as a cut-off connection.
//      An update that fails for space leaves no more on disk than before it began.
//   Where the folder offers binary deltas (a signed delta index, UpdateDeltas), the list and
//      each file whose earlier version the client holds come as deltas; what they make is
//      checked exactly as a downloaded list or file is, and a delta that fails in any way is
//      replaced by the whole file.
//   4. Puts the version together apart and switches it in whole (UpdateFolders), then asks
//      the bridge to restart (AppBridge::Reboot).
// Nothing an interrupted attempt leaves blocks the next one.
// Main thread: CoUpdate is a frame task; callbacks run on the main thread.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Utils/LoadUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class APPBRIDGE_API ResourceUpdate
{
public:
    ResourceUpdate() = delete;

    /// For a progress bar: bytes and files of the files to fetch.
    struct Progress
    {
        std::uint64_t BytesDone = 0;
        std::uint64_t BytesTotal = 0;
        std::size_t FilesDone = 0;
        std::size_t FilesTotal = 0;
    };

    enum class Outcome
    {
        Applied,  ///< the new version is in force on disk (a restart was asked for)
        UpToDate, ///< the server offers nothing newer than the version in force
        Failed,   ///< nothing changed in force; Error says why
    };

    struct Result
    {
        Outcome Status = Outcome::Failed;
        /// The offered ResourceVersion, once the list was read.
        std::int32_t OfferedVersion = 0;
        std::string Error;
        /// Failed because the data disk has no room for it (before fetching, or ENOSPC on
        /// the way); the update then left no more on disk than before it began.
        bool OutOfSpace = false;
        Progress Final;
    };

    /// The default of Options::FreeSpaceMargin.
    static constexpr std::uint64_t kDefaultFreeSpaceMargin = 8ull * 1024 * 1024;

    struct Options
    {
        /// The update folder's URL ("http://host/game/update/"; a missing "/" is added).
        std::string BaseUrl;
        /// Downloads at once.
        int Parallel = 8;
        /// The list the update is worked out against (it must outlive the task); null:
        /// LoadUtils::FileList().
        const LoadUtils::FileListInfo* InForce = nullptr;
        /// Ask the bridge to restart once the new version is in force.
        bool Reboot = true;
        /// Once per frame while files are fetched, and once at the end of the fetch.
        std::function<void(const Progress&)> OnProgress;
        /// Bytes that must stay free on the data disk beyond what the update needs, for the
        /// game's own files (saves, settings) and the state written at start.
        std::uint64_t FreeSpaceMargin = kDefaultFreeSpaceMargin;
        /// Called at named steps ("list-verified", "file-verified" after each file, "downloaded",
        /// "staged", then UpdateFolders::Switch's steps): a seam for tests that stop the process
        /// at a chosen point. "delta-applying" (half of a delta's file made) is called on the
        /// worker that applies the delta.
        std::function<void(std::string_view)> OnStep;
    };

    /// Largest file list accepted (bytes): a list takes about 22.5 bytes an entry (1M entries,
    /// 22.5 MB), so this leaves room for about 3M entries, while a list that never ends costs a
    /// phone no more than this before it is refused.
    static constexpr std::uint64_t kMaxListBytes = 64ull * 1024 * 1024;
    /// Largest signature accepted (bytes).
    static constexpr std::uint64_t kMaxSignatureBytes = 64 * 1024;

    /// The update as a frame task; `done` (may be empty) receives the result. Works in the
    /// writable data directory of the bridge (AppBridge::ResourcePersistentPath()), which must
    /// be apart from the package (AppBridge::IsUsePersistentPath() false).
    static Platform::FrameTask CoUpdate(Options options, std::function<void(const Result&)> done);
};
