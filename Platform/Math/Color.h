// The engine's colour values: Color (four floats red, green, blue, alpha, nominally 0..1)
// and Color32 (four bytes), with the engine's float-to-byte conversion.
// Plain values; any thread.
#pragma once

#include "appbridge/Platform/Export.h"

#include <cmath>
#include <cstdint>

namespace Platform
{
struct Color32
{
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;
};

struct Color
{
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;

    /// The engine's conversion of one channel: clamp to 0..1, times 255, round to nearest
    /// with exact halves to the even neighbour (127.5 -> 128, 128.5 -> 128).
    static std::uint8_t ChannelToByte(float value) noexcept
    {
        float clamped = value;
        if (!(clamped > 0.0f)) // also maps NaN to 0
            clamped = 0.0f;
        else if (clamped > 1.0f)
            clamped = 1.0f;
        return static_cast<std::uint8_t>(std::nearbyint(clamped * 255.0f));
    }

    Color32 ToColor32() const noexcept
    {
        return Color32{ChannelToByte(r), ChannelToByte(g), ChannelToByte(b), ChannelToByte(a)};
    }
};
} // namespace Platform
