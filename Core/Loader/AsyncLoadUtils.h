// The background reader: a first-in first-out queue of file reads served by at most 5 worker
// tasks on the platform's thread pool. It knows nothing about loaders: it fills plain request
// records that the main thread polls.
// Threads: Load and IsLoading from any thread (the loaders call them on the main thread);
// the workers write only the record they took, and publish it through IsCompleted.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/FileUtils.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform
{
class FileDescriptor;
}

class APPBRIDGE_API AsyncLoadUtils
{
public:
    AsyncLoadUtils() = delete;

    /// One read request. The worker sets Bytes, then IsCompleted (release); the main thread
    /// reads IsCompleted (acquire) before Bytes.
    class Loader
    {
    public:
        Loader(std::string fullPath, FileUtils::ResourcePathType pathType)
            : FullPath(std::move(fullPath)), PathType(pathType)
        {
        }

        /// Set by the worker once it is done with the record, successful or not.
        std::atomic<bool> IsCompleted{false};
        /// The full path to read ("files/<name>" for a packaged file).
        const std::string FullPath;
        const FileUtils::ResourcePathType PathType;
        /// The file's content; null when the read failed or the packaged file was empty.
        Platform::SharedBytes Bytes;
        /// Set by the requester that no longer waits (its loader went away): a worker that
        /// has not begun the read skips it.
        std::atomic<bool> IsAbandoned{false};
    };

    /// Most worker tasks running at once.
    static constexpr std::int32_t m_MaxLoadTaskCount = 5;

    /// Queues a read of `fullPath` and returns its record at once.
    static std::shared_ptr<Loader> Load(std::string fullPath, FileUtils::ResourcePathType pathType);
    /// True while at least one worker task runs.
    static bool IsLoading();
    /// Worker tasks running now, and requests not yet taken by one.
    static std::int32_t CurrentLoadTaskCount();
    static std::size_t WaitingCount();

    /// For tests of the queue and its workers: `hook` runs on the worker right before each
    /// read it does (not for a request it skips); an empty one removes it. Any thread.
    static void SetBeforeReadForTests(std::function<void(const Loader&)> hook);

    /// Reads a whole regular file of the file system into one exactly sized array, opened
    /// without blocking; raises on failure and for anything else (a pipe, a device, a
    /// directory). Any thread.
    static Platform::SharedBytes ReadPersistentFile(const std::string& path);
    /// The same for a file already open for reading at its start, checked on that descriptor;
    /// `path` names it in errors.
    static Platform::SharedBytes ReadOpenedFile(const Platform::FileDescriptor& file,
                                                const std::string& path);
    /// Reads a packaged file ("files/<name>") through the packaged-asset reader: null for a
    /// length of 0. Raises on a failed read. Any thread.
    static Platform::SharedBytes ReadPackagedFile(const std::string& path);

private:
    static void AsyncLoad();
    static void Read(Loader& request);
};
