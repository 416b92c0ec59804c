// Code images as the inspector meets them: stored in a store (an encoded file of version 438
// scrambled with the hot-code scrambler) or bare (the signed envelope); what they say about
// themselves; and their signature checked as the runtime checks it, against keys the user
// names. Shared by the code and verify commands.
// Not thread-safe: the signature check sets the process's trusted keys for its duration.
#pragma once

#include "appbridge/Platform/HotUpdate/CodeImageFormat.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Inspect
{
/// The public keys of the PEM files (public or private keys). Raises with the file's name for
/// one that cannot be read or holds no Ed25519 key.
std::vector<Platform::TrustedCodeKeys::PublicKey> ReadTrustedKeys(const std::vector<std::string>& files);

/// The envelope in `bytes`: `bytes` themselves when they begin as an envelope, else the
/// payload of an encoded code file unscrambled with the hot-code scrambler of `seed`. Nothing,
/// with `fault` saying why, when neither reads.
std::optional<Platform::Bytes> CodeImageBytes(Platform::ByteView bytes, std::int32_t seed,
                                              std::string& fault);

/// What the envelope says, one line each: kind and module name, payload size, for a hot
/// module its entry point version and the resident interfaces it was built against, for a
/// metadata image the module and digest it describes, and its signer. Raises HotCodeError for
/// a malformed envelope.
std::vector<std::string> DescribeCodeImage(Platform::ByteView envelope);

/// Empty when the envelope of kind `kind` (any kind when not given) carries a signature by
/// one of `trusted` over exactly its bytes; else why not (unsigned, unknown signer, changed
/// after signing, malformed, of the other kind).
std::string CodeSignatureFault(Platform::ByteView envelope,
                               const std::vector<Platform::TrustedCodeKeys::PublicKey>& trusted,
                               std::optional<Platform::CodeImageFormat::ImageKind> kind = std::nullopt);
} // namespace Inspect
