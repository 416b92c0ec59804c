// A render target: width x height pixels of RGBA bytes, rows from the top, that the engine
// draws into; and the engine's active render target, the one that read-backs read from.
// Main thread only, like all rendering state.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Math/Color.h"

#include <span>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API RenderTexture
{
public:
    /// Raises ArgumentOutOfRangeError unless both sizes are positive. Pixels start clear (0).
    RenderTexture(int width, int height);
    /// A target that is still active stops being the active one.
    ~RenderTexture();
    RenderTexture(const RenderTexture&) = delete;
    RenderTexture& operator=(const RenderTexture&) = delete;

    int Width() const noexcept { return m_Width; }
    int Height() const noexcept { return m_Height; }

    /// (0, 0) is the top-left pixel. Raise ArgumentOutOfRangeError outside the target.
    Color32 GetPixel(int x, int y) const;
    void SetPixel(int x, int y, Color32 color);
    void Fill(Color32 color) noexcept;
    /// Every pixel, row by row from the top.
    std::span<const Color32> Pixels() const noexcept { return m_Pixels; }
    std::span<Color32> Pixels() noexcept { return m_Pixels; }

    /// The active render target, or null (the screen).
    static RenderTexture* Active() noexcept;
    static void SetActive(RenderTexture* target) noexcept;

private:
    std::size_t IndexOf(int x, int y) const;

    int m_Width;
    int m_Height;
    std::vector<Color32> m_Pixels;
};
} // namespace Platform
