// The base of every asset the engine loads out of a bundle (object templates, textures,
// texts, binary data, scenes): an engine object outside the scene whose data it owns, so
// that it stays usable after its bundle is unloaded. DestroyAsset frees that data at once.
// Loading may create assets on worker threads; once handed out, main thread only (except
// IsDestroyed).
#pragma once

#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Export.h"

#include <memory>

namespace Platform
{
class APPBRIDGE_PLATFORM_API Asset : public Object
{
public:
    Asset() = default;
    Asset(const Asset&) = delete;
    Asset& operator=(const Asset&) = delete;

protected:
    friend APPBRIDGE_PLATFORM_API void DestroyAsset(const std::shared_ptr<Object>& object);
    /// Frees the asset's data (called once, when it is destroyed).
    virtual void FreeData() noexcept = 0;
};

/// Destroys an asset immediately: it reads as destroyed and its data is freed. Scene objects
/// and components are destroyed immediately as Scene::DestroyImmediate does; a missing
/// object is ignored.
APPBRIDGE_PLATFORM_API void DestroyAsset(const std::shared_ptr<Object>& object);
} // namespace Platform
