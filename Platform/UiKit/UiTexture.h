// The UI kit's texture object: an engine texture as the kit shows it, with a use count of the
// image loaders showing it. Whoever frees an image lowers the count; the kit never frees the
// engine texture itself (its owner does).
// Main thread only.
#pragma once

#include "appbridge/Platform/Assets/Texture.h"
#include "appbridge/Platform/Export.h"

#include <memory>

namespace Platform
{
class APPBRIDGE_PLATFORM_API UiTexture
{
public:
    explicit UiTexture(std::shared_ptr<Texture> nativeTexture) : m_NativeTexture(std::move(nativeTexture)) {}

    const std::shared_ptr<Texture>& NativeTexture() const noexcept { return m_NativeTexture; }
    int UseCount() const noexcept { return m_UseCount; }
    void AddUse() noexcept { ++m_UseCount; }
    /// Lowers the use count by one (never below zero).
    void ReleaseUse() noexcept
    {
        if (m_UseCount > 0)
            --m_UseCount;
    }

private:
    std::shared_ptr<Texture> m_NativeTexture;
    int m_UseCount = 0;
};
} // namespace Platform
