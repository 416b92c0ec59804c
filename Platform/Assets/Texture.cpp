/*
 * Ties the pixel buffer to the sizes on construction and can release it later.
 */
#include "appbridge/Platform/Assets/Texture.h"

#include "appbridge/Platform/Errors.h"

namespace Platform
{
Texture::Texture(int width, int height, Bytes rgba)
    : m_Width(width), m_Height(height), m_Rgba(std::move(rgba))
{
    // Signs are tested first, since a negative size cast to size_t becomes huge.
    if (width <= 0 || height <= 0 ||
        m_Rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw ArgumentError("A texture needs positive sizes and 4 bytes per pixel.");
}

void Texture::FreeData() noexcept
{
    // Unlike clear(), the swap also gives up the capacity.
    Bytes().swap(m_Rgba);
}
} // namespace Platform
