/*
 * Destroys an object by kind: an asset is marked destroyed and loses its data, anything else goes
 * to the main scene.
 */
#include "appbridge/Platform/Assets/Asset.h"

#include "appbridge/Platform/Engine/Scene.h"

namespace Platform
{
void DestroyAsset(const std::shared_ptr<Object>& object)
{
    if (IsMissing(object))
        return;
    if (auto* asset = dynamic_cast<Asset*>(object.get()))
    {
        asset->MarkDestroyed();
        asset->FreeData();
        return;
    }
    Scene::Main().DestroyImmediate(object);
}
} // namespace Platform
