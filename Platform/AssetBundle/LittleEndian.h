// Little-endian integers in byte buffers, as the bundle and template formats store them.
// Plain functions; any thread.
#pragma once

#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <cstring>

namespace Platform::LittleEndian
{
template <class T> T Read(const std::uint8_t* p) noexcept
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    return value;
}

template <class T> void Append(Bytes& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T> void Write(std::uint8_t* p, T value) noexcept
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}
} // namespace Platform::LittleEndian
