// The interface of objects that want to be reset when an object pool recycles them:
// Init when a pool hands the object out, Clear when it is given back.
// Called on whatever thread acquires or releases the object.
#pragma once

#include "appbridge/AppBridgeExport.h"

class APPBRIDGE_API IReference
{
public:
    virtual ~IReference() = default;

    /// Called each time a pool hands the object out.
    virtual void Init() = 0;
    /// Called each time the object is given back, before the pool decides whether to keep it.
    virtual void Clear() = 0;
};
