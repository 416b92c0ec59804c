// Constants of the hot-code image formats (written up in doc/HotCode.md): the signed envelope
// that carries every code module and metadata image, the metadata image itself, and the
// module record note that a hot code module carries in its ELF file. Never renumbered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Platform::CodeImageFormat
{
// ---- Signed envelope -----------------------------------------------------------------------
inline constexpr std::string_view kEnvelopeMagic = "ABCI";
inline constexpr std::uint16_t kEnvelopeVersion = 1;
/// magic, version, kind, scheme, name length.
inline constexpr std::size_t kEnvelopeFixedHeader = 4 + 2 + 1 + 1 + 1;
inline constexpr std::size_t kPayloadLengthSize = 8;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;
/// Prefixed to the SHA-256 of the signed bytes so that an Ed25519 signature made for anything else never
/// verifies as a code image signature.
inline constexpr std::string_view kSignatureContext{"AppBridge code image signature v1\0", 34};

enum class ImageKind : std::uint8_t
{
    HotModule = 1,
    Metadata = 2,
};

enum class SignatureScheme : std::uint8_t
{
    Unsigned = 0,
    Ed25519 = 1,
};

// ---- Module names --------------------------------------------------------------------------
/// Letters, digits, '_', '-' and '.', at most this long, never containing ".so" (the name is
/// also the module's file name as type discovery reports it).
inline constexpr std::size_t kMaxModuleNameLength = 64;

// ---- Metadata image (the payload of a Metadata envelope) -----------------------------------
inline constexpr std::string_view kMetadataMagic = "ABMD";
inline constexpr std::uint16_t kMetadataVersion = 1;
inline constexpr std::size_t kInterfaceDigestSize = 32; // SHA-256

// ---- Module record: an ELF note in the hot code module -------------------------------------
inline constexpr std::string_view kNoteOwner = "AppBridge"; // with its NUL: 10 bytes
inline constexpr std::uint32_t kNoteTypeModuleRecord = 0x41420001;
inline constexpr std::uint16_t kModuleRecordVersion = 1;
/// The entry point versions this runtime calls; the record names the one the module exports.
inline constexpr std::uint16_t kEntryPointVersion = 1;
} // namespace Platform::CodeImageFormat
