// Why an encoded file does not read back: the container's reader only says that it does not,
// and it accepts a body whose deflate stream is cut short, which a check of a store must
// report. Thread-safe: pure function.
#pragma once

#include "appbridge/Platform/Types.h"
#include "appbridge/Utils/EncryptionUtils.h"

#include <cstdint>
#include <string>

namespace Inspect
{
/// Empty when `data` is an encoded file of a version in minVersion..maxVersion whose body,
/// unscrambled with `scrambler` (made from `seed`), is one complete deflate stream; else the
/// reason, for a message.
std::string EncodedFileFault(Platform::ByteView data, std::int16_t minVersion, std::int16_t maxVersion,
                             const EncryptionUtils::XOR& scrambler, std::int32_t seed);
} // namespace Inspect
