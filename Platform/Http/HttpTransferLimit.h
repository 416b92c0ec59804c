// A cap on how many transfers of a set of requests run at once (the connections a download
// queue opens to its server). The requests that share a limit may all be sent at once: those
// beyond the cap wait in the transfer worker, which starts the next one as soon as one ends,
// without waiting for the sender's next frame, so that many small files follow each other at
// network speed. Thread-safe: immutable once made; share it between requests of any threads.
#pragma once

#include "appbridge/Platform/Export.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API HttpTransferLimit
{
public:
    /// At most `most` transfers at once (at least 1).
    explicit HttpTransferLimit(int most) : m_Most(most < 1 ? 1 : most) {}
    int Most() const noexcept { return m_Most; }

private:
    const int m_Most;
};
} // namespace Platform
