// Convenience operations on transforms for the hot code.
// Main thread only, like every scene-graph call.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Engine/Transform.h"

class APPBRIDGE_API TransformExtensions
{
public:
    TransformExtensions() = delete;

    /// Requests the ordinary, end-of-frame destruction of every child's scene object, from
    /// the last child to the first, and detaches them all at once: `trans` has no children
    /// on return, while the children live on until their destruction takes effect. Raises
    /// NullReferenceError for a missing transform.
    static void DestroyChildren(Platform::Transform* trans);
};
