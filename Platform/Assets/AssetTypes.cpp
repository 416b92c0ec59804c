// The asset types, registered so that callers can name them as the type an asset load is
// restricted to (TypeRegistry::Of<Texture>()), and the interface of components that take
// property values from templates.
#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Assets/IComponentProperties.h"
#include "appbridge/Platform/Assets/ObjectTemplate.h"
#include "appbridge/Platform/Assets/SceneAsset.h"
#include "appbridge/Platform/Assets/TextAsset.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"

namespace Platform
{
APPBRIDGE_REGISTER_CLASS(Asset, Object);
APPBRIDGE_REGISTER_INTERFACE(IComponentProperties);
APPBRIDGE_REGISTER_CLASS(ObjectTemplate, Asset);
APPBRIDGE_REGISTER_CLASS(Texture, Asset);
APPBRIDGE_REGISTER_CLASS(TextAsset, Asset);
APPBRIDGE_REGISTER_CLASS(BinaryAsset, Asset);
APPBRIDGE_REGISTER_CLASS(SceneAsset, Asset);
} // namespace Platform
