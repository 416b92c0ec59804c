// The engine's own object and component types, so that types of other modules can name them
// as their base class.
#include "Platform/Engine/Component.h"
#include "Platform/Engine/Object.h"
#include "Platform/Engine/SceneObject.h"
#include "Platform/Engine/Transform.h"
#include "Platform/Reflection/TypeRegistration.h"

namespace Platform
{
APPBRIDGE_REGISTER_CLASS(Object, void);
APPBRIDGE_REGISTER_CLASS(SceneObject, Object);
APPBRIDGE_REGISTER_CLASS(Component, Object);
APPBRIDGE_REGISTER_CLASS(Behaviour, Component);
APPBRIDGE_REGISTER_CLASS(Transform, Component);
} // namespace Platform
