// A small body of the update folder fetched whole into memory: the file list, a signature, a
// trust document, the delta index or the list's delta. Cut off past its limit, so that a body
// that never ends costs no more than the largest one accepted.
// Main thread: a frame task.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <string>

class APPBRIDGE_API UpdateFetch
{
public:
    UpdateFetch() = delete;

    struct Fetched
    {
        Platform::OptionalBytes Body; // the whole body, on success
        long Status = 0;              // the HTTP status answered, 0 when none came
        std::string Error;            // "<url>: <why>", when no body came
        /// Answered 404: the folder does not offer it.
        bool NotFound() const noexcept { return !Body && Status == 404; }
    };

    static Platform::FrameTask CoFetch(std::string url, std::uint64_t limit, Fetched& out);
};
