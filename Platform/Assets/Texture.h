// A texture asset: width x height pixels of RGBA, 8 bits per channel, rows from the top.
// Thread rules of Asset.
#pragma once

#include "appbridge/Platform/Assets/Asset.h"
#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

namespace Platform
{
class APPBRIDGE_PLATFORM_API Texture final : public Asset
{
public:
    /// Raises ArgumentError unless both sizes are positive and `rgba` holds width*height*4 bytes.
    Texture(int width, int height, Bytes rgba);

    int Width() const noexcept { return m_Width; }
    int Height() const noexcept { return m_Height; }
    /// The pixels (empty once destroyed).
    ByteView Rgba() const noexcept { return m_Rgba; }

private:
    void FreeData() noexcept override;

    int m_Width;
    int m_Height;
    Bytes m_Rgba;
};
} // namespace Platform
