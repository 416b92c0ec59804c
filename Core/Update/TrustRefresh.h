// The update's first step once a root of trust is configured: fetches what the update folder
// offers of the trust documents (each rotated root that follows the one in force,
// "trust-root.<N>.json", then "trust-keys.json"; a document the folder does not have is
// answered 404 and simply not offered), has the trust store take them, and says why the
// update must stop when they are refused or the trust in force has expired. Without a root it
// does nothing.
// Main thread: a frame task.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/FrameTask.h"

#include <optional>
#include <string>

class APPBRIDGE_API TrustRefresh
{
public:
    TrustRefresh() = delete;

    /// Most rotated roots taken in one update.
    static constexpr int kMostRootSteps = 16;

    /// `baseUrl` ends with "/". `refusal` is set to why the update must stop (a document that
    /// cannot be fetched, is refused, or a stale trust), and left empty otherwise.
    static Platform::FrameTask CoRefresh(std::string baseUrl, std::optional<std::string>& refusal);
};
