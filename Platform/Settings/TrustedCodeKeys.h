// The trust anchor for hot code: the Ed25519 public keys whose signatures the hot-update
// runtime accepts on code modules and supplementary metadata images, and the development
// switch that lets unsigned images through.
//
//   Keys                default: the keys compiled in by the build (the CMake cache variable
//                       APPBRIDGE_TRUSTED_CODE_KEYS, 64 hex digits each; empty by default, in
//                       which case no signed image is trusted until the host names keys)
//   AllowUnsignedCode   default: false. A development setting only: while it is on, images
//                       that carry no signature are loaded. The host must announce it loudly
//                       (an error-level log line at start) whenever it turns it on.
//
// The host (or a tool, from its command line) sets them before the application starts. They
// belong to the resident app: nothing that an update can write may feed them.
// Thread-safe: values are guarded by a lock; a change while code is being loaded is a host
// error (the runtime reads them once per image).
#pragma once

#include "appbridge/Platform/Export.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
class APPBRIDGE_PLATFORM_API TrustedCodeKeys
{
public:
    TrustedCodeKeys() = delete;

    /// A raw Ed25519 public key.
    using PublicKey = std::array<std::uint8_t, 32>;

    /// The keys compiled into this build.
    static std::vector<PublicKey> DefaultKeys();

    static std::vector<PublicKey> Keys();
    static void SetKeys(std::vector<PublicKey> keys);
    static bool IsTrusted(const PublicKey& key);

    static bool AllowUnsignedCode() noexcept;
    static void SetAllowUnsignedCode(bool allow) noexcept;

    /// Puts the keys and the development switch back to the compiled-in values.
    static void ResetToDefaults();

    /// 32 bytes from their 64 hexadecimal digits (either case). Raises ArgumentError otherwise.
    static PublicKey ParseHex(std::string_view hex);
    /// The 64 lower-case hexadecimal digits of 32 bytes.
    static std::string ToHex(const PublicKey& key);
};
} // namespace Platform
