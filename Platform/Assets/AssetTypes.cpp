// The asset types, registered so that callers can name them as the type an asset load is
// restricted to (TypeRegistry::Of<Texture>()), and the interface of components that take
// property values from templates.
#include "Platform/Assets/Asset.h"
#include "Platform/Assets/IComponentProperties.h"
#include "Platform/Assets/ObjectTemplate.h"
#include "Platform/Assets/SceneAsset.h"
#include "Platform/Assets/TextAsset.h"
#include "Platform/Assets/Texture.h"
#include "Platform/Reflection/TypeRegistration.h"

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
