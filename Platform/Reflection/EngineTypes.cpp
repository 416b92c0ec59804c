// The engine's own object and component types, so that types of other modules can name them
// as their base class.
#include "appbridge/Platform/Engine/Component.h"
#include "appbridge/Platform/Engine/Object.h"
#include "appbridge/Platform/Engine/SceneObject.h"
#include "appbridge/Platform/Engine/Transform.h"
#include "appbridge/Platform/Reflection/TypeRegistration.h"

namespace Platform
{
APPBRIDGE_REGISTER_CLASS(Object, void);
APPBRIDGE_REGISTER_CLASS(SceneObject, Object);
APPBRIDGE_REGISTER_CLASS(Component, Object);
APPBRIDGE_REGISTER_CLASS(Behaviour, Component);
APPBRIDGE_REGISTER_CLASS(Transform, Component);
} // namespace Platform
