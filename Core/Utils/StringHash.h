// The string hash that names stored files and keys the file list and the loaders: a 32-bit
// hash of the string's UTF-16 code units (the text is UTF-8 here and is converted on the fly,
// ill-formed bytes as U+FFFD; ASCII takes a fast path). The hashed file name of a resource
// path is the unsigned decimal hash followed by ".tt".
// Thread-safe: plain functions without state.
#pragma once

#include "appbridge/AppBridgeExport.h"

#include <cstdint>
#include <string>
#include <string_view>

class APPBRIDGE_API StringHash
{
public:
    StringHash() = delete;

    /// The hash of UTF-8 text: that of its UTF-16 code units, up to the first U+0000.
    static std::int32_t Compute(std::string_view utf8) noexcept;
    /// The hash of UTF-16 code units, up to the first U+0000.
    static std::int32_t ComputeUtf16(std::u16string_view units) noexcept;
    /// The hash taken as unsigned (the form of file-list keys and stored names).
    static std::uint32_t ComputeUnsigned(std::string_view utf8) noexcept
    {
        return static_cast<std::uint32_t>(Compute(utf8));
    }
    /// The stored file name of a resource path: "<unsigned hash>.tt". The path is hashed as
    /// it stands (no case folding, no separator conversion).
    static std::string HashedFileName(std::string_view path);
};
