// The detached signature of an update's file list: an envelope of the code image format
// (doc/HotCode.md) of kind "metadata image", named "filelist", whose payload is the magic
// "ABUL", a format byte (1) and the SHA-256 of the file list's whole file, or format 2 with
// an expiry after it (doc/Update.md). The delta index of an update folder is signed the same
// way, over the index file (the reasons of Verify then name the delta index). It is made with
// the same Ed25519 key as the code and checked against the resident app's trusted code keys,
// or, once a root of trust is configured, against the keys the trust store trusts to sign
// lists (TrustStore). An unsigned envelope is never accepted here, whatever the development
// switch for unsigned code says: a file list decides which code runs.
// Thread-safe: stateless functions.
#pragma once

#include "appbridge/AppBridgeExport.h"
#include "appbridge/Platform/Settings/TrustedCodeKeys.h"
#include "appbridge/Platform/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class APPBRIDGE_API UpdateSignature
{
public:
    UpdateSignature() = delete;

    /// The name of the envelope, which no hot module can take (it is no module name in use).
    static constexpr std::string_view kEnvelopeName = "filelist";
    /// The file name of the signature beside the file list of an update folder.
    static constexpr std::string_view kSignatureSuffix = ".sig";

    /// The signature of `fileList` (the list's whole file) with the PEM Ed25519 private key.
    /// Raises CryptoError for a key that is not one. With `expires` (seconds since 1970 UTC)
    /// the signature says when the list turns stale (format 2).
    static Platform::Bytes Sign(Platform::ByteView fileList, std::string_view privateKeyPem,
                                std::optional<std::int64_t> expires = std::nullopt);

    /// What a signature of this kind vouches for, as the reasons of Verify name it: the file
    /// list, or the delta index, which is signed the same way (DeltaIndex).
    static constexpr std::string_view kFileList = "file list";
    static constexpr std::string_view kDeltaIndex = "delta index";

    /// Whether `signature` is a signature of exactly `signedBytes` (the whole file of the
    /// `subject`) by a key trusted to sign lists; `why` says what is wrong when it is not,
    /// naming the subject ("the delta index's signature does not match its contents").
    static bool Verify(Platform::ByteView signedBytes, Platform::ByteView signature, std::string& why,
                       std::string_view subject = kFileList);

    /// The expiry a verified signature carries (format 2), or nothing.
    static std::optional<std::int64_t> Expiry(Platform::ByteView signature);
};
