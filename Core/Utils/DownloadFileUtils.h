// File downloads for the hot code: frame tasks that fetch a URL with one HTTP GET into
// memory, into a file, or into a file with a progress report once per frame. Each task owns
// its request from start to end and releases it however the task ends (also when it is
// stopped before it ends). A file is replaced only by a complete, successful download.
// Main thread: the tasks run on a host behaviour and call back on the main thread.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>

class APPBRIDGE_API DownloadFileUtils
{
public:
    DownloadFileUtils() = delete;

    /// `callback` receives the body, or null on failure. An empty callback is skipped.
    static Platform::FrameTask CoDownloadBytes(std::string url,
                                               std::function<void(Platform::OptionalBytes)> callback);
    /// Writes the body to `downloadFilePathAndName`; `callback` receives true on success.
    static Platform::FrameTask CoDownloadFile(std::string url, std::string downloadFilePathAndName,
                                              std::function<void(bool)> callback);
    /// As CoDownloadFile; `downloadBytes` receives the bytes received so far once per frame
    /// while the request runs (never after it has finished).
    static Platform::FrameTask CoDownloadFileProgress(std::string url, std::string downloadFilePathAndName,
                                                      std::function<void(std::uint64_t)> downloadBytes,
                                                      std::function<void(bool)> callback);
};
