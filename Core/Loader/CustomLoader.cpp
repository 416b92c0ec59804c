/*
 * Loads an image's URL as a texture asset and hands it to the UI kit. LoadExternal starts the
 * load, LoadResult wraps the arriving texture or reports failure, and FreeExternal gives back the
 * reference that LoadExternal took.
 */
#include "appbridge/Loader/CustomLoader.h"

#include "appbridge/Loader/ILoader.h"
#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Engine/Engine.h"
#include "appbridge/Platform/Reflection/TypeRegistry.h"
#include "appbridge/Platform/UiKit/UiTexture.h"
#include "appbridge/Utils/LoadUtils.h"

// The kit makes the app's image loaders from application start on.
static const bool s_RegisterImageLoaderAtStart =
    Platform::StartupHooks::Register(&CustomLoader::RegisterExtension);

void CustomLoader::RegisterExtension()
{
    Platform::UiImageLoader::SetLoaderExtension([] { return std::make_shared<CustomLoader>(); });
}

void CustomLoader::LoadExternal()
{
    // The kit may drop this loader before the texture arrives: the result then goes nowhere.
    std::weak_ptr<CustomLoader> weak = weak_from_this();
    m_Loader = LoadUtils::LoadAssetAsync(
        Url(),
        [weak](const std::shared_ptr<Platform::Object>& resultObj)
        {
            if (const auto self = weak.lock())
                self->LoadResult(resultObj);
        },
        nullptr, Platform::TypeRegistry::Of<Platform::Texture>());
    // A new loader starts at count 1 and drops that 3 seconds after finishing; this reference (2,
    // then 1) keeps it from going idle until FreeExternal.
    if (m_Loader)
        m_Loader->Retain();
}

void CustomLoader::LoadResult(const std::shared_ptr<Platform::Object>& resultObj)
{
    // A null result or an asset of another type casts to null.
    auto texture = std::dynamic_pointer_cast<Platform::Texture>(resultObj);
    if (Platform::IsAlive(texture))
        OnExternalLoadSuccess(std::make_shared<Platform::UiTexture>(std::move(texture)));
    else
        OnExternalLoadFailed();
}

void CustomLoader::FreeExternal(const std::shared_ptr<Platform::UiTexture>& texture)
{
    texture->ReleaseUse();
    // The move empties m_Loader, so this reference is given back only once.
    if (const auto loader = std::move(m_Loader))
        loader->Release();
}
