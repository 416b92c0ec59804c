// The hot-update runtime as the bridge's hot-code stage reaches it: the two operations the
// stage calls, behind an interface so that a host can report what is loaded and a test can
// stand in with chosen answers. Default() is the process's runtime (Platform::HotCodeRuntime).
// Threads: the stage calls it on the main thread only, one call at a time, in list order.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/HotUpdate/HotCodeResult.h"
#include "appbridge/Platform/Types.h"

#include <memory>

class APPBRIDGE_API IHotUpdateRuntime
{
public:
    virtual ~IHotUpdateRuntime() = default;

    /// Takes the supplementary metadata image of an ahead-of-time compiled module (null when
    /// the file was missing or refused by the decoder) in `mode`; OK or the refusal's code.
    virtual Platform::HotCodeResult LoadMetadataForAOTAssembly(const Platform::OptionalBytes& image,
                                                               int mode) = 0;
    /// Loads a hot module from its image (null as above) and keeps it for the life of the
    /// process. A refusal raises.
    virtual void LoadAssembly(const Platform::OptionalBytes& image) = 0;

    /// The process's hot-update runtime.
    static const std::shared_ptr<IHotUpdateRuntime>& Default();
};
