// The check the deflate fuzz targets make: the library's decoding and a second, independent
// one (zlib's streaming decoder alone, at another step size) give the same outcome, the
// refusal included.
#pragma once

#include "appbridge/Platform/Codec/Deflate.h"
#include "appbridge/Platform/Errors.h"
#include "appbridge/Platform/Types.h"

#include <cstdlib>
#include <functional>
#include <optional>

namespace FuzzSupport
{
/// Bytes, or nothing when the decoding raised IoError (any other error escapes).
inline std::optional<Platform::Bytes> Outcome(const std::function<Platform::Bytes()>& decode)
{
    try
    {
        return decode();
    }
    catch (const Platform::IoError&)
    {
        return std::nullopt;
    }
}

/// The step of the reference decoding: never the library's default, so a fault that only
/// shows at one step size cannot hide on both sides.
inline std::size_t ReferenceStep(std::size_t librarySteps)
{
    return librarySteps == 7 ? 13 : 7;
}

/// Aborts unless both decoded the same bytes or both refused.
inline void CheckDecodersAgree(const std::optional<Platform::Bytes>& library, Platform::ByteView data,
                               Platform::DeflateWrapper wrapper, std::size_t librarySteps)
{
    const std::optional<Platform::Bytes> reference = Outcome(
        [&] { return Platform::Deflate::DecompressStreaming(data, wrapper, ReferenceStep(librarySteps)); });
    if (library != reference)
    {
        std::abort();
    }
}
} // namespace FuzzSupport
