// The check both deflate fuzz targets make once each decoder has had its try.
#pragma once

#include "Platform/Types.h"

#include <cstdlib>
#include <optional>

namespace FuzzSupport
{
/// The whole-buffer decoder falls back to zlib on failure, so it refuses only what zlib
/// refuses, and where both decode they must agree. It may still decode a few streams that
/// zlib refuses (reserved symbols, incomplete codes), which no encoder writes.
inline void CheckDecodersAgree(const std::optional<Platform::Bytes>& whole,
                               const std::optional<Platform::Bytes>& streamed)
{
    if ((!whole && streamed) || (whole && streamed && *whole != *streamed))
    {
        std::abort();
    }
}
} // namespace FuzzSupport
