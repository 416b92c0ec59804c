/*
 * Brings a game's resources to a newer signed version while it runs, as a coroutine polled once
 * per frame. CoUpdate checks the folders, builds one Updater, awaits its Run and turns an
 * exception into a failed Result before it calls `done`. Run verifies the file list, turns the
 * entries that differ from the list in force into jobs, one per distinct MD5, and moves each job
 * through Start, Finished and, for a delta, StartApply and Applied. Verified files gather in the
 * work folder under their MD5; once no job is left, Stage and then Switch put the version in
 * force. The jobs and progress belong to the frame task, while writer and pool threads touch only
 * a job's handler or apply.
 */
#include "appbridge/Update/ResourceUpdate.h"

#include "appbridge/AppBridge/AppBridge.h"
#include "appbridge/Platform/Codec/Md5.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Http/HttpRequest.h"
#include "appbridge/Platform/IO/FileOps.h"
#include "appbridge/Platform/Threading/JoinedPoolTask.h"
#include "appbridge/Platform/Threading/ThreadPool.h"
#include "appbridge/Platform/Trace/Tracer.h"
#include "appbridge/Update/DeltaPatch.h"
#include "appbridge/Update/LaunchGuard.h"
#include "appbridge/Update/PartialFileHandler.h"
#include "appbridge/Update/TrustRefresh.h"
#include "appbridge/Update/TrustStore.h"
#include "appbridge/Update/UpdateDeltas.h"
#include "appbridge/Update/UpdateFetch.h"
#include "appbridge/Update/UpdateFolders.h"
#include "appbridge/Update/UpdateSignature.h"
#include "appbridge/Utils/FileUtils.h"
#include "appbridge/Utils/LogUtils.h"
#include "appbridge/Utils/StringHash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/statvfs.h>
#include <vector>

namespace
{
// "1 file", "2 files": the count for a log line.
std::string FileCount(std::size_t count)
{
    // Only 1 takes the singular, so an update that needs nothing logs "0 files".
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

namespace fs = std::filesystem;

// Network failures of one file before the update gives up (each attempt resumes).
constexpr int kMostAttempts = 4;
// Checks a file may fail: once more, then the update fails.
constexpr int kMostCheckFailures = 2;
// Requests sent per download that runs at once: the HTTP client starts the next as soon as one
// ends, so that small files do not each wait for a frame.
constexpr int kSentPerParallel = 8;

// One file to fetch (several list entries with one digest share it).
struct Job
{
    std::string Name; // stored name, for the URL
    std::string Md5Hex;
    std::uint64_t Size = 0;
    Platform::Md5::Digest Expected{};
    int Attempts = 0;
    int CheckFailures = 0;
    bool Done = false;
    // Run reads a job's state from Done, Request and Applying. At most one of Request and Applying
    // is set, because Finished takes the request out before it starts an apply. With none of the
    // three set, the job still has to be started, for the first time or again.
    std::shared_ptr<Platform::HttpRequest> Request;
    std::shared_ptr<PartialFileHandler> Handler;
    // Deltas: the delta fetched in place of the file, and its apply while it runs.
    std::optional<UpdateDeltas::Choice> Delta;
    struct Apply
    {
        // The pool thread writes Digest, so it may be read only after Task has completed without a
        // fault.
        std::shared_ptr<Platform::PoolTask> Task;
        Platform::Md5::Digest Digest{};
    };
    std::shared_ptr<Apply> Applying;
    // FetchSize and FetchDigest describe what travels over the network, while Size and Expected
    // describe the finished file. With a delta of 200 bytes for a file of 1000, FetchSize is 200
    // until FetchWhole drops the delta, then 1000.
    std::uint64_t FetchSize() const { return Delta ? Delta->Delta.Size : Size; }
    const Platform::Md5::Digest& FetchDigest() const { return Delta ? Delta->Delta.Md5 : Expected; }
};

// Whether a failure text names a disk that takes no more.
bool IsOutOfSpace(const std::string& text)
{
    // Works on text because a failure reaches Run as a string, with no errno beside it. It relies
    // on messages being built with std::strerror, as in Complete; a message that leaves the
    // system's wording out is not recognised.
    return text.find(std::strerror(ENOSPC)) != std::string::npos ||
           text.find(std::strerror(EDQUOT)) != std::string::npos;
}

void RemoveQuietly(const std::string& path)
{
    std::error_code ignored;
    Platform::FileOps::RemoveAll(path, ignored);
}

// Bytes free for this process on the file system of `path`, or nothing when unknown.
std::optional<std::uint64_t> FreeBytes(const std::string& path)
{
    struct statvfs st = {};
    if (::statvfs(path.c_str(), &st) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for privileged processes, and it counts in units of
    // f_frsize. Both are widened before the product: 2,000,000 blocks of 4096 bytes make
    // 8,192,000,000, which does not fit in 32 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::string Hex(Platform::ByteView bytes)
{
    return FileUtils::Md5BytesToString(bytes);
}

bool FileMatches(const std::string& path, const Job& job)
{
    std::error_code error;
    // The size is compared first, so a file of the wrong length is never hashed. A failed size
    // query leaves `error` set and counts as no match.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != job.Size || error)
        return false;
    const Platform::Bytes digest = FileUtils::GetFileMd5Bytes(path);
    // The form with four iterators also compares lengths, so a digest that is not as long as
    // Expected is a mismatch and not a read past its end.
    return std::equal(digest.begin(), digest.end(), job.Expected.begin(), job.Expected.end());
}

// Holds one run of the update. Jobs are addressed by their index in m_Jobs and by pointer in the
// trace, so the vector must not grow or be reordered once Run has built it.
class Updater
{
public:
    Updater(ResourceUpdate::Options options, const UpdateFolders& folders)
        : m_Options(std::move(options)), m_Folders(folders)
    {
        // Names are appended straight to BaseUrl, so it has to end in a slash: "a/b" becomes
        // "a/b/". The empty test comes first because back() is undefined on an empty string.
        if (m_Options.BaseUrl.empty() || m_Options.BaseUrl.back() != '/')
            m_Options.BaseUrl += '/';
        // With 0 the fetch loop in Run could start nothing, would find no active job, and would go
        // on to staging as if the downloads were there.
        m_Options.Parallel = std::max(1, m_Options.Parallel);
        m_Connections = std::make_shared<Platform::HttpTransferLimit>(m_Options.Parallel);
    }

    // Whatever ends the update (a failure, the end of the task with its host), no transfer of
    // it goes on writing.
    ~Updater() { CancelAll(); }
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    Platform::FrameTask Run(ResourceUpdate::Result& result);

private:
    void Step(std::string_view name) const
    {
        APPBRIDGE_TRACE(AsyncInstant("update", name, reinterpret_cast<std::uintptr_t>(this)));
        if (m_Options.OnStep)
            m_Options.OnStep(name);
    }
    // m_Progress counts finished jobs only. The bytes of running downloads are added to a copy, so
    // they are not counted again when the job completes: 300 bytes finished and 120 on disk for a
    // running job report 420. Have() is atomic, since a writer thread advances it meanwhile.
    void Report()
    {
        if (!m_Options.OnProgress)
            return;
        ResourceUpdate::Progress progress = m_Progress;
        for (const Job& job : m_Jobs)
            if (!job.Done && job.Handler)
                progress.BytesDone += job.Handler->Have();
        progress.BytesDone = std::min(progress.BytesDone, progress.BytesTotal);
        m_Options.OnProgress(progress);
    }
    // A delta's partial carries the digest of its base as well, "<md5>.<from>.zd.part", so it is
    // never resumed as the whole file or as a delta from another base. Both names begin with the
    // file's MD5, which the clean-up in Run goes by. The result changes when job.Delta is reset,
    // so remove the old partial before that.
    std::string PartPath(const Job& job) const
    {
        if (job.Delta)
            return m_Folders.Download(job.Md5Hex) + "." + Hex(job.Delta->Delta.From) + ".zd.part";
        return m_Folders.Download(job.Md5Hex) + ".part";
    }
    // Deltas: the apply of a verified delta, its outcome, and the whole file in place of a delta
    // that failed (an error text ends the update).
    void StartApply(Job& job);
    std::string Applied(Job& job);
    void FetchWhole(Job& job, const std::string& why);
    void Start(Job& job);
    // The outcome of a finished request; an error text ends the update.
    std::string Finished(Job& job);
    void Complete(Job& job);
    void CancelAll();

    ResourceUpdate::Options m_Options;
    UpdateFolders m_Folders;
    std::vector<Job> m_Jobs;
    ResourceUpdate::Progress m_Progress;
    std::shared_ptr<Platform::HttpTransferLimit> m_Connections; // Parallel transfers at once
};

// Sends one request for the job, resuming when a usable partial and its validator are on disk.
// With 400 of 1000 bytes there it asks for "bytes=400-", and the handler accepts a partial answer
// only if it starts at 400. If-Range makes the server send the whole file when the validator no
// longer matches, and the handler then starts over.
void Updater::Start(Job& job)
{
    APPBRIDGE_TRACE(AsyncBegin("update", Platform::TraceName(job.Delta ? "delta " : "file ", job.Name),
                               reinterpret_cast<std::uintptr_t>(&job),
                               Platform::TraceArgs("bytes", job.FetchSize())));
    const std::string part = PartPath(job);
    const std::string validatorPath = PartialFileHandler::ValidatorPath(part);
    std::error_code error;
    std::uint64_t resumeFrom = 0;
    std::string validator;
    if (fs::is_regular_file(part, error) && fs::is_regular_file(validatorPath, error))
    {
        const std::uint64_t have = fs::file_size(part, error);
        const Platform::Bytes text = FileUtils::FileReadAllBytes(validatorPath);
        validator.assign(text.begin(), text.end());
        // A validator that cannot be sent as a header (a damaged file) means no resume.
        const bool sendable = validator.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
        // A partial that already has the full size is not resumed: no byte is left to ask for, and
        // a range starting at the end of the file cannot be satisfied. Being here, it also did not
        // count as verified, so it is fetched afresh.
        if (!error && have > 0 && have < job.FetchSize() && !validator.empty() && sendable)
            resumeFrom = have;
    }
    if (resumeFrom == 0)
    {
        // Both files go together. A validator left beside a new partial would vouch for bytes that
        // came from another answer.
        Platform::FileOps::Unlink(part);
        Platform::FileOps::Unlink(validatorPath);
    }
    job.Handler = std::make_shared<PartialFileHandler>(part, job.FetchSize(), resumeFrom);
    job.Request = Platform::HttpRequest::Get(
        m_Options.BaseUrl +
        (job.Delta ? DeltaIndex::FileDeltaName(job.Delta->Delta.From, job.Delta->Delta.To) : job.Name));
    job.Request->SetDownloadHandler(job.Handler);
    job.Request->SetTransferLimit(m_Connections);
    if (resumeFrom > 0)
    {
        job.Request->SetRequestHeader("Range", "bytes=" + std::to_string(resumeFrom) + "-");
        job.Request->SetRequestHeader("If-Range", validator);
    }
    // Counted before sending, so Finished sees 1 after the first request and gives up when the
    // fourth is cut off.
    ++job.Attempts;
    job.Request->SendWebRequest();
}

// Takes a whole file that passed its check; a job with a delta ends in Applied instead. The rename
// gives the file its final name in one step, so a name without a suffix stands for a finished
// download. The exception is caught in Run's loop and fails the update.
void Updater::Complete(Job& job)
{
    const std::string part = PartPath(job);
    if (Platform::FileOps::Rename(part, m_Folders.Download(job.Md5Hex)) != 0)
        throw Platform::IoError("cannot keep the download " + part + ": " + std::strerror(errno));
    Platform::FileOps::Unlink(PartialFileHandler::ValidatorPath(part));
    job.Done = true;
    // Finished has already taken the handler out of the job, so Report does not add these bytes a
    // second time.
    m_Progress.BytesDone += job.FetchSize();
    ++m_Progress.FilesDone;
    Step("file-verified");
}

// Rebuilds the file from its base and the verified delta on a pool thread, into "<md5>.apply". The
// job stays unfinished until Run sees the task complete and calls Applied.
void Updater::StartApply(Job& job)
{
    const std::string rebuilt = m_Folders.Download(job.Md5Hex) + ".apply";
    auto apply = std::make_shared<Job::Apply>();
    std::function<void()> midway;
    // Goes to OnStep directly and not through Step, so the worker holds no pointer to the Updater.
    // Called from within the apply it runs on the pool thread, so OnStep has to bear that.
    if (m_Options.OnStep)
        midway = [step = m_Options.OnStep] { step("delta-applying"); };
    // The apply owns copies of what it uses: the update may end (and wait for it) meanwhile.
    apply->Task = Platform::ThreadPool::Shared().Run(
        [apply, base = job.Delta->BasePath, delta = PartPath(job), rebuilt, size = job.Size,
         midway = std::move(midway)]
        { apply->Digest = DeltaPatch::ApplyFile(base, delta, rebuilt, size, midway); });
    job.Applying = std::move(apply);
}

// Call only once the apply's task has completed. A good result becomes the download; a bad one
// makes the job fall back to the whole file, and it returns with an empty text and Done still
// false, which tells Run to queue it again. Only a full disk gives an error text, since the whole
// file would need that space too.
std::string Updater::Applied(Job& job)
{
    // Moving it out clears job.Applying, so Run's next pass does not take the job for one that is
    // still being rebuilt.
    const std::shared_ptr<Job::Apply> apply = std::move(job.Applying);
    const std::string rebuilt = m_Folders.Download(job.Md5Hex) + ".apply";
    std::string why;
    if (apply->Task->IsFaulted())
        why = "it does not apply: " + apply->Task->FaultText();
    else if (apply->Digest != job.Expected)
        why = "the file it makes has the MD5 " + Hex(apply->Digest) + ", the file list says " + job.Md5Hex;
    if (!why.empty())
    {
        Platform::FileOps::Unlink(rebuilt);
        if (IsOutOfSpace(why))
            return "not enough space on the data disk to rebuild \"" + job.Name + "\": " + why;
        FetchWhole(job, why);
        return {};
    }
    Platform::FileOps::Unlink(PartPath(job));
    Platform::FileOps::Unlink(PartialFileHandler::ValidatorPath(PartPath(job)));
    if (Platform::FileOps::Rename(rebuilt, m_Folders.Download(job.Md5Hex)) != 0)
        throw Platform::IoError("cannot keep the download " + rebuilt + ": " + std::strerror(errno));
    job.Done = true;
    m_Progress.BytesDone += job.FetchSize();
    ++m_Progress.FilesDone;
    Step("file-verified");
    return {};
}

// Turns a delta job into a plain one; the caller has to get it started again. The order matters:
// PartPath and FetchSize both look at job.Delta, so the partial is removed and the total corrected
// before the reset. For a delta of 200 bytes and a file of 1000 the total grows by 800; a delta
// larger than its file leaves it unchanged.
void Updater::FetchWhole(Job& job, const std::string& why)
{
    LogUtils::Warning("ResourceUpdate -> the delta of \"" + job.Name + "\" is not used (" + why +
                      "); fetching the whole file");
    Platform::FileOps::Unlink(PartPath(job));
    Platform::FileOps::Unlink(PartialFileHandler::ValidatorPath(PartPath(job)));
    m_Progress.BytesTotal += job.Size - std::min(job.Size, job.FetchSize());
    job.Delta.reset();
    // The whole file gets the full number of attempts and checks, whatever the delta used up.
    job.Attempts = 0;
    job.CheckFailures = 0;
}

// Sorts a finished request into one of four results: an error text that ends the update, a
// completed job, a delta now being applied, or an empty text with neither Done nor Applying set,
// which makes Run start the job again. The tests run from causes that a retry cannot cure to those
// that it can.
std::string Updater::Finished(Job& job)
{
    APPBRIDGE_TRACE(AsyncEnd("update", Platform::TraceName(job.Delta ? "delta " : "file ", job.Name),
                             reinterpret_cast<std::uintptr_t>(&job),
                             Platform::TraceArgs("received", job.Handler->Have())));
    auto request = std::move(job.Request);
    auto handler = std::move(job.Handler);
    request->Release();
    const std::string what = "\"" + job.Name + "\"";
    const auto result = request->Result();
    if (handler->DiskError() != 0)
    {
        // The disk, not the connection: trying again cannot help.
        const int disk = handler->DiskError();
        return (disk == ENOSPC || disk == EDQUOT ? "not enough space on the data disk to download " + what
                                                 : "cannot write the download of " + what) +
               ": " + request->Error();
    }
    // The handler stops a body that is too large, so the request may look like a broken
    // connection. Treating it as a failed check keeps it from being resumed.
    bool checkFailed = handler->TooLarge();
    std::string why = checkFailed ? "it is larger than the file list says" : std::string();
    if (result == Platform::HttpResult::Success)
    {
        const auto have = handler->Have();
        if (have != job.FetchSize())
            why = "it has " + std::to_string(have) + " bytes, the file list says " +
                  std::to_string(job.FetchSize());
        else if (handler->Digest() != job.FetchDigest())
            why = "its MD5 is " + Hex(handler->Digest()) + ", the file list says " + Hex(job.FetchDigest());
        // The check so far covers only the delta's own size and digest. The file it makes is
        // checked against the list in Applied.
        if (why.empty() && job.Delta)
        {
            StartApply(job);
            return {};
        }
        if (why.empty())
        {
            Complete(job);
            return {};
        }
        checkFailed = true;
    }
    // A delta that was merely cut off, with attempts left, falls through and is resumed like a
    // file.
    if (job.Delta &&
        (checkFailed || result == Platform::HttpResult::ProtocolError || job.Attempts >= kMostAttempts))
    {
        // A delta that fails in any way is replaced by the whole file.
        FetchWhole(job, checkFailed ? why : request->Error());
        return {};
    }
    if (checkFailed)
    {
        // Never resumed from: the bytes on disk are wrong.
        Platform::FileOps::Unlink(PartPath(job));
        Platform::FileOps::Unlink(PartialFileHandler::ValidatorPath(PartPath(job)));
        // The first failed check makes this 1 and the file is fetched again from its first byte;
        // the second makes it 2 and ends the update.
        if (++job.CheckFailures >= kMostCheckFailures)
            return "the file " + what + " failed its check twice: " + why;
        LogUtils::Warning("ResourceUpdate -> " + what + " failed its check (" + why +
                          "); fetching it once more");
        // The new fetch has its own four attempts, so a file may take up to eight requests in all.
        job.Attempts = 0;
        return {};
    }
    // Attempts is not reset here, so a server that keeps answering with a wrong range still ends
    // the update at the fourth attempt.
    if ((result == Platform::HttpResult::ProtocolError && request->ResponseCode() == 416) ||
        handler->BadRange())
    {
        // The partial does not fit the file the server has: start over.
        Platform::FileOps::Unlink(PartPath(job));
        Platform::FileOps::Unlink(PartialFileHandler::ValidatorPath(PartPath(job)));
    }
    else if (result == Platform::HttpResult::ProtocolError)
        return "cannot download " + what + ": " + request->Error();
    if (job.Attempts >= kMostAttempts)
        return "cannot download " + what + " after " + std::to_string(job.Attempts) +
               " attempts: " + request->Error();
    LogUtils::Warning("ResourceUpdate -> " + what + " was cut off (" + request->Error() + "); resuming");
    return {};
}

// Waits on the calling thread for applies that are still running and releases the open requests.
// The pointers are reset, so the destructor's call after Run's own one finds nothing left to do.
void Updater::CancelAll()
{
    for (Job& job : m_Jobs)
    {
        // An apply is not cut off: the work folder may be removed once this returns.
        if (job.Applying)
        {
            job.Applying->Task->Wait();
            job.Applying.reset();
        }
        if (job.Request)
        {
            APPBRIDGE_TRACE(AsyncEnd("update", Platform::TraceName(job.Delta ? "delta " : "file ", job.Name),
                                     reinterpret_cast<std::uintptr_t>(&job),
                                     Platform::TraceArgs("cancelled", true)));
            job.Request->Release();
            job.Request.reset();
            job.Handler.reset();
        }
    }
}

// Sets Status only for UpToDate and Applied; an early end fills in Error and leaves Status as it
// was. Exceptions outside the fetch loop, for instance from staging or the switch, pass through to
// CoUpdate.
Platform::FrameTask Updater::Run(ResourceUpdate::Result& result)
{
    // The pointer is used until staging, many frames later, so the list it names must stay alive
    // and unchanged for the whole run.
    const LoadUtils::FileListInfo* inForce = m_Options.InForce ? m_Options.InForce : LoadUtils::FileList();
    if (!inForce)
    {
        result.Error = "no file list is in force yet";
        co_return;
    }
    m_Folders.CleanupInterruptedSwitch();

    // 1. The list and its signature.
    Platform::TraceAsyncSpan listSpan("update", "list", reinterpret_cast<std::uintptr_t>(this));
    const std::string listName = StringHash::HashedFileName("filelist.json");
    UpdateFetch::Fetched list, signature;
    // New trust documents the folder offers are taken before the list and the delta index are
    // checked with them.
    std::optional<std::string> trustRefusal;
    Platform::FrameTask refresh = TrustRefresh::CoRefresh(m_Options.BaseUrl, trustRefusal);
    co_await refresh;
    if (trustRefusal)
    {
        result.Error = *trustRefusal;
        co_return;
    }
    // Deltas: the signed index first, then the list rebuilt from a delta when it offers one.
    UpdateDeltas deltas(m_Options.BaseUrl, listName, *inForce, m_Folders);
    co_await deltas.CoFetchIndex();
    co_await deltas.CoFetchList(list.Body);
    // Remembered because the two origins are treated differently: a rebuilt list that fails its
    // signature is fetched whole, a downloaded one that fails ends the update.
    const bool listRebuilt = list.Body.has_value();
    if (!list.Body)
        co_await UpdateFetch::CoFetch(m_Options.BaseUrl + listName, ResourceUpdate::kMaxListBytes, list);
    if (!list.Body)
    {
        result.Error = "cannot download the file list: " + list.Error;
        co_return;
    }
    co_await UpdateFetch::CoFetch(m_Options.BaseUrl + listName +
                                      std::string(UpdateSignature::kSignatureSuffix),
                                  ResourceUpdate::kMaxSignatureBytes, signature);
    if (!signature.Body)
    {
        result.Error = "cannot download the file list's signature: " + signature.Error;
        co_return;
    }
    std::string why;
    if (listRebuilt && !UpdateSignature::Verify(*list.Body, *signature.Body, why))
    {
        LogUtils::Warning("ResourceUpdate -> the file list rebuilt from its delta is refused (" + why +
                          "); fetching the whole list");
        // Clears the refused body, so that a failed fetch is not mistaken for a list. The
        // signature is kept, as it was fetched for the whole list in either case.
        list = {};
        co_await UpdateFetch::CoFetch(m_Options.BaseUrl + listName, ResourceUpdate::kMaxListBytes, list);
        if (!list.Body)
        {
            result.Error = "cannot download the file list: " + list.Error;
            co_return;
        }
    }
    // The first check of a list that was downloaded whole. Nothing of the list is decoded before
    // it has passed.
    if (!UpdateSignature::Verify(*list.Body, *signature.Body, why))
    {
        result.Error = "the file list is refused: " + why;
        co_return;
    }
    const auto next = LoadUtils::LoadFileListFromBytes(*list.Body);
    if (!next)
    {
        result.Error = "the signed file list does not decode";
        co_return;
    }
    // Set before the checks that may still refuse the version, so the caller learns what was
    // offered in those cases too.
    result.OfferedVersion = next->ResourceVersion;
    const TrustStore trust = TrustStore::OfBridge();
    if (const auto refused = trust.RefuseList(*signature.Body, next->ResourceVersion, TrustStore::Now()))
    {
        result.Error = *refused;
        co_return;
    }
    listSpan.Arg("bytes", list.Body->size() + signature.Body->size())
        .Arg("version", next->ResourceVersion)
        .End();
    deltas.KeepIndexFor(*list.Body);
    Step("list-verified");
    // An equal version counts as not newer: against a reference of 12, offers of 11 and 12 end
    // here and 13 goes on.
    if (next->ResourceVersion <= trust.RollbackReference(inForce->ResourceVersion))
    {
        LogUtils::Info("ResourceUpdate -> version " + std::to_string(next->ResourceVersion) +
                       " is not newer than the version in force " + std::to_string(inForce->ResourceVersion));
        result.Status = ResourceUpdate::Outcome::UpToDate;
        co_return;
    }
    if (trust.IsRefusedByLaunchGuard(next->ResourceVersion))
    {
        LogUtils::Info("ResourceUpdate -> version " + std::to_string(next->ResourceVersion) +
                       " was discarded by the launch guard; waiting for a newer one");
        // Reported as up to date and not as a failure, so CoUpdate logs no error each time the
        // discarded version is offered.
        result.Status = ResourceUpdate::Outcome::UpToDate;
        co_return;
    }

    // 2. The files to fetch (deltas: from the bases the client holds).
    co_await deltas.CoFindBases();
    std::map<std::string, std::size_t> jobByDigest;
    std::vector<std::pair<std::uint32_t, std::size_t>> entryJobs;
    for (const auto& [key, info] : next->AssetDict)
    {
        // An entry with the same size and MD5 needs no download and gets no job. Stage receives
        // both lists and only the paths of the fetched entries.
        const LoadUtils::AssetInfo* old = inForce->AssetDict.find(key);
        if (old && old->FileSize == info.FileSize && old->Md5 == info.Md5)
            continue;
        // Expected takes exactly 16 bytes, so a longer digest would be copied past its end. A
        // negative size would turn into an enormous unsigned one: -1 becomes 18446744073709551615.
        if (!info.Md5.has_value() || info.Md5.view().size() != 16 || info.FileSize < 0)
        {
            result.Error = "the file list names the file " + std::to_string(key) + " without size or MD5";
            co_return;
        }
        const std::string md5Hex = Hex(info.Md5.view());
        // m_Jobs.size() is the index the new job is about to get. If keys 7 and 9 share a digest,
        // 7 adds job 0 and 9 finds it, so entryJobs holds (7, 0) and (9, 0) and the bytes are
        // fetched and counted once.
        auto [slot, added] = jobByDigest.try_emplace(md5Hex, m_Jobs.size());
        if (added)
        {
            Job job;
            job.Name = std::to_string(key) + std::string(LoadUtils::AssetBundleExt);
            job.Md5Hex = md5Hex;
            job.Size = static_cast<std::uint64_t>(info.FileSize);
            std::copy(info.Md5.view().begin(), info.Md5.view().end(), job.Expected.begin());
            job.Delta = deltas.Choose(job.Expected, job.Size);
            m_Jobs.push_back(std::move(job));
            // Read from the vector, because `job` has just been moved from.
            m_Progress.BytesTotal += m_Jobs.back().FetchSize();
        }
        entryJobs.emplace_back(key, slot->second);
    }
    m_Progress.FilesTotal = m_Jobs.size();
    LogUtils::Info("ResourceUpdate -> version " + std::to_string(next->ResourceVersion) + ": " +
                   FileCount(m_Jobs.size()) + ", " + std::to_string(m_Progress.BytesTotal) +
                   " bytes to fetch");

    // Leftovers of other versions go; verified downloads of this one count at once.
    std::error_code error;
    Platform::FileOps::CreateDirectories(m_Folders.Downloads(), error);
    if (error)
    {
        result.Error = "cannot create " + m_Folders.Downloads() + ": " + error.message();
        co_return;
    }
    for (const auto& entry : fs::directory_iterator(m_Folders.Downloads(), error))
    {
        const std::string name = entry.path().filename().string();
        // 32 characters are the 16 digest bytes in hex. Comparing only these keeps the partials,
        // validators and rebuilt files of a wanted digest along with its finished download.
        if (!jobByDigest.contains(name.substr(0, 32)))
            RemoveQuietly(entry.path().string());
    }
    for (Job& job : m_Jobs)
    {
        const std::string kept = m_Folders.Download(job.Md5Hex);
        // A partial that got every byte before the app was stopped needs no fetch.
        if (!fs::exists(kept, error) && FileMatches(PartPath(job), job))
            Platform::FileOps::Rename(PartPath(job), kept);
        if (fs::exists(kept, error) && FileMatches(kept, job))
        {
            job.Done = true;
            // Adds the same amount that went into BytesTotal, the delta's size if one was chosen,
            // so that the two meet at the end.
            m_Progress.BytesDone += job.FetchSize();
            ++m_Progress.FilesDone;
        }
        else
            Platform::FileOps::Unlink(kept);
    }

    // The bytes still to come, the new list and the margin must fit on the disk: a download
    // that fills it would leave the game no room (a save that fails) and fail anyway.
    std::uint64_t toFetch = 0;
    for (const Job& job : m_Jobs)
        if (!job.Done)
        {
            std::uint64_t have = 0;
            if (fs::is_regular_file(PartPath(job), error))
                have = std::min<std::uint64_t>(fs::file_size(PartPath(job), error), job.FetchSize());
            // A delta also needs room for the file it rebuilds.
            toFetch += job.FetchSize() - (error ? 0 : have) + (job.Delta ? job.Size : 0);
        }
    const std::uint64_t needed = toFetch + list.Body->size() + m_Options.FreeSpaceMargin;
    // When the free space cannot be found out, the test is skipped and the update goes on.
    if (const std::optional<std::uint64_t> free = FreeBytes(m_Folders.Downloads()); free && needed > *free)
    {
        result.Error = "not enough space on the data disk: the update needs " + std::to_string(toFetch) +
                       " bytes to download and " + std::to_string(needed - toFetch) +
                       " more kept free, the disk has " + std::to_string(*free) + " bytes free";
        result.Final = m_Progress;
        result.OutOfSpace = true;
        co_return;
    }

    // 3. Fetch, several at a time.
    std::size_t nextJob = 0;
    std::vector<std::size_t> waiting; // to start again (a retry or a resume)
    std::string failure;
    while (failure.empty())
    {
        // Counted anew on each pass: requests and applies still running, plus what this pass
        // starts.
        std::size_t active = 0;
        // A step that raises (a download that cannot be kept) fails the update like any other
        // failure: the transfers still running are cancelled below.
        try
        {
            for (Job& job : m_Jobs)
                if (job.Applying)
                {
                    if (!job.Applying->Task->IsCompleted())
                    {
                        ++active;
                        continue;
                    }
                    failure = Applied(job);
                    if (!failure.empty())
                        break;
                    // Not done after Applied means that the delta was given up, and the job now
                    // waits to be fetched whole.
                    if (!job.Done)
                        waiting.push_back(static_cast<std::size_t>(&job - m_Jobs.data()));
                }
                else if (job.Request)
                {
                    if (!job.Request->IsDone())
                    {
                        ++active;
                        continue;
                    }
                    failure = Finished(job);
                    if (!failure.empty())
                        break;
                    // An apply that has just begun must count, or the loop could take zero active
                    // jobs for the end.
                    if (job.Applying)
                        ++active;
                    else if (!job.Done)
                        waiting.push_back(static_cast<std::size_t>(&job - m_Jobs.data()));
                }
            // With Parallel at 4, up to 32 jobs are under way, while the shared transfer limit
            // lets 4 transfer at once. Jobs to be retried go before new ones, and nextJob only
            // moves forward, so a job is started again only through `waiting`.
            while (failure.empty() &&
                   active < static_cast<std::size_t>(m_Options.Parallel) * kSentPerParallel &&
                   (!waiting.empty() || nextJob < m_Jobs.size()))
            {
                std::size_t index;
                if (!waiting.empty())
                {
                    index = waiting.back();
                    waiting.pop_back();
                }
                else if (m_Jobs[nextJob].Done)
                {
                    ++nextJob;
                    continue;
                }
                else
                    index = nextJob++;
                Start(m_Jobs[index]);
                ++active;
            }
        }
        catch (const std::exception& error)
        {
            failure = error.what();
        }
        if (!failure.empty())
            break;
        Report();
        // The loop above has just started whatever it could, so zero here means that nothing runs
        // and nothing waits. An update without jobs leaves on its first pass.
        if (active == 0)
            break;
        co_await Platform::NextFrame();
    }
    if (!failure.empty())
    {
        CancelAll();
        result.OutOfSpace = IsOutOfSpace(failure);
        result.Error = failure;
        // Counts finished jobs only; bytes in partials are not part of it.
        result.Final = m_Progress;
        co_return;
    }
    result.Final = m_Progress;
    Step("downloaded");

    // 4. Put the version together and switch.
    std::map<std::uint32_t, std::string> downloaded;
    for (const auto& [key, index] : entryJobs)
        downloaded.emplace(key, m_Folders.Download(m_Jobs[index].Md5Hex));
    // On a worker, so that no frame waits for the links of a large store; the frame task polls
    // it, and waits for it should the task be destroyed meanwhile (the work uses its locals).
    Platform::TraceAsyncSpan stageSpan("update", "stage", reinterpret_cast<std::uintptr_t>(this));
    // These are declared before `staging` on purpose: locals are destroyed in reverse order, so
    // the worker has been waited for before anything it refers to goes away.
    std::exception_ptr stageFault;
    UpdateFolders::StageCounts staged;
    const Platform::JoinedPoolTask staging(
        [&]
        {
            try
            {
                staged = m_Folders.Stage(*inForce, *next, downloaded, *list.Body, *signature.Body);
            }
            catch (...)
            {
                // Carries the fault from the worker to the frame task, which rethrows it below
                // once the work is complete, so that CoUpdate reports it.
                stageFault = std::current_exception();
            }
        });
    while (!staging->IsCompleted())
        co_await Platform::NextFrame();
    if (stageFault)
        std::rethrow_exception(stageFault);
    LogUtils::Info("ResourceUpdate -> staged " + FileCount(staged.Linked) + " (" +
                   std::to_string(staged.EntryTests) + " tested one by one)");
    stageSpan.Arg("files", staged.Linked).Arg("bytes", m_Progress.BytesDone).End();
    Step("staged");
    Platform::TraceAsyncSpan switchSpan("update", "switch", reinterpret_cast<std::uintptr_t>(this));
    m_Folders.Switch(m_Options.OnStep);
    switchSpan.End();
    // Set only after Switch has returned, so a switch that raises is not reported as applied.
    result.Status = ResourceUpdate::Outcome::Applied;
    LogUtils::Info("ResourceUpdate -> version " + std::to_string(next->ResourceVersion) + " is in force");
    if (m_Options.Reboot)
    {
        if (AppBridge* bridge = AppBridge::Instance())
        {
            APPBRIDGE_TRACE(AsyncInstant("update", "restart", reinterpret_cast<std::uintptr_t>(this)));
            // The restart is requested before Run returns, hence before CoUpdate hands the result
            // to `done`.
            bridge->Reboot();
        }
    }
}
} // namespace

Platform::FrameTask ResourceUpdate::CoUpdate(Options options, std::function<void(const Result&)> done)
{
    Result result;
    // Declared outside the try block, since the clean-up below needs it after a failure. It stays
    // empty when the update failed before the root was known.
    std::optional<UpdateFolders> folders;
    try
    {
        if (AppBridge::IsUsePersistentPath())
            throw Platform::InvalidOperationError(
                "updates need a writable data directory apart from the package");
        const Platform::OptionalString root = AppBridge::ResourcePersistentPath();
        if (!root || root->empty())
            throw Platform::NullArgumentError("the resource roots are not set");
        folders.emplace(*root);
        // Lives inside the try block, so its destructor has cancelled the transfers and waited for
        // the applies before the work folder is removed below.
        Updater updater(std::move(options), *folders);
        APPBRIDGE_TRACE(AsyncBegin("update", "update", reinterpret_cast<std::uintptr_t>(&updater)));
        co_await updater.Run(result);
        APPBRIDGE_TRACE(AsyncEnd(
            "update", "update", reinterpret_cast<std::uintptr_t>(&updater),
            Platform::TraceArgs("bytes", result.Final.BytesDone).Add("files", result.Final.FilesDone)));
    }
    catch (const std::exception& error)
    {
        result.Status = Outcome::Failed;
        result.Error = error.what();
        // Keeps a flag that Run has already set, and otherwise looks for a full disk in the
        // exception's text.
        result.OutOfSpace = result.OutOfSpace || IsOutOfSpace(result.Error);
    }
    if (result.Status == Outcome::Failed && result.OutOfSpace && folders)
    {
        // An update that failed for space leaves no more on disk than before it began: its
        // work folder goes whole (downloads and partials included; nothing there is in force).
        std::error_code error;
        Platform::FileOps::RemoveAll(folders->Work(), error);
        if (error)
            LogUtils::Warning("ResourceUpdate -> cannot remove " + folders->Work() + ": " + error.message());
    }
    if (result.Status == Outcome::Failed)
        LogUtils::Error("ResourceUpdate -> the update failed: " + result.Error);
    if (done)
        done(result);
}
