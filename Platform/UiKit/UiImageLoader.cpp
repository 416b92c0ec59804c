/*
 * Swaps the external image a loader shows. A new URL first gives back the old texture, then calls
 * the load hook, whose outcome returns through one of the two OnExternalLoad methods and sets
 * either the texture or the failure flag.
 */
#include "appbridge/Platform/UiKit/UiImageLoader.h"

namespace Platform
{
namespace
{
std::function<std::shared_ptr<UiImageLoader>()>& Extension()
{
    static std::function<std::shared_ptr<UiImageLoader>()> factory;
    return factory;
}
} // namespace

std::shared_ptr<UiImageLoader> UiImageLoader::Create()
{
    return Extension() ? Extension()() : std::make_shared<UiImageLoader>();
}

void UiImageLoader::SetLoaderExtension(std::function<std::shared_ptr<UiImageLoader>()> factory)
{
    Extension() = std::move(factory);
}

void UiImageLoader::SetUrl(std::string url)
{
    if (url == m_Url)
        return;
    Clear();
    m_Url = std::move(url);
    if (!m_Url.empty())
        LoadExternal();
}

void UiImageLoader::Clear()
{
    m_LoadFailed = false;
    // The move leaves m_Texture null before the hook runs, so ShownTexture() is already empty
    // inside FreeExternal.
    if (auto texture = std::move(m_Texture))
        FreeExternal(texture);
}

void UiImageLoader::OnExternalLoadSuccess(std::shared_ptr<UiTexture> texture)
{
    if (!texture)
        return OnExternalLoadFailed();
    texture->AddUse();
    m_Texture = std::move(texture);
    m_LoadFailed = false;
}

void UiImageLoader::OnExternalLoadFailed()
{
    m_LoadFailed = true;
}
} // namespace Platform
