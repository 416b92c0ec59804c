/*
 * Stores a drawing surface as one row-major pixel array and tracks which surface is active.
 * Single-pixel access goes through IndexOf, which holds the bounds check. The active target is a
 * plain non-owning pointer shared by the whole program, and Texture2D::ReadPixels takes its source
 * from it.
 */
#include "appbridge/Platform/Render/RenderTexture.h"

#include "appbridge/Platform/Errors.h"

#include <algorithm>
#include <string>

namespace Platform
{
namespace
{
RenderTexture* g_Active = nullptr; // main thread only
} // namespace

RenderTexture::RenderTexture(int width, int height) : m_Width(width), m_Height(height)
{
    if (width <= 0 || height <= 0)
        throw ArgumentOutOfRangeError("A render target needs a positive size, not " + std::to_string(width) +
                                      " x " + std::to_string(height) + ".");
    // Runs after the size check, since a negative size cast to size_t would ask for a huge array.
    m_Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

RenderTexture::~RenderTexture()
{
    // Without this, the next read-back would use a destroyed target.
    if (g_Active == this)
        g_Active = nullptr;
}

std::size_t RenderTexture::IndexOf(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height)
        throw ArgumentOutOfRangeError("The pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                      ") lies outside the " + std::to_string(m_Width) + " x " +
                                      std::to_string(m_Height) + " render target.");
    // In a target 4 pixels wide, (1, 2) gives 2 * 4 + 1 = 9.
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(m_Width) + static_cast<std::size_t>(x);
}

Color32 RenderTexture::GetPixel(int x, int y) const
{
    return m_Pixels[IndexOf(x, y)];
}

void RenderTexture::SetPixel(int x, int y, Color32 color)
{
    m_Pixels[IndexOf(x, y)] = color;
}

void RenderTexture::Fill(Color32 color) noexcept
{
    std::fill(m_Pixels.begin(), m_Pixels.end(), color);
}

RenderTexture* RenderTexture::Active() noexcept
{
    return g_Active;
}

void RenderTexture::SetActive(RenderTexture* target) noexcept
{
    g_Active = target;
}
} // namespace Platform
