// An engine asynchronous operation (a web request, a bundle load, a scene load): work that
// finishes outside the frame task that waits for it. A frame task waits for one with
// `co_await operation`; the scheduler polls IsDone() once per frame on the main thread.
// IsDone and Progress may be called from any thread; implementations make them safe.
#pragma once

#include "appbridge/Platform/Export.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API AsyncOperation
{
public:
    virtual ~AsyncOperation() = default;
    virtual bool IsDone() const = 0;
    /// 0 to 1; 1 once done.
    virtual float Progress() const { return IsDone() ? 1.0f : 0.0f; }
};
} // namespace Platform
