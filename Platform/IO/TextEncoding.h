// Text encodings: conversion between the program's strings (UTF-8 in std::string) and the
// bytes of a format. Conversion never adds a byte-order mark; Preamble() is the mark that a
// file writer may put in front (empty for the plain UTF-8 encoding).
// Thread-safe: encoding objects are immutable.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <string>
#include <string_view>

namespace Platform
{
class APPBRIDGE_PLATFORM_API TextEncoding
{
public:
    virtual ~TextEncoding();

    /// The encoded bytes of `text`, without byte-order mark.
    virtual Bytes GetBytes(std::string_view text) const = 0;
    /// The number of bytes GetBytes would return.
    virtual std::size_t GetByteCount(std::string_view text) const = 0;
    /// The text the bytes decode to; malformed input is replaced, never refused.
    virtual std::string GetString(ByteView bytes) const = 0;
    /// The byte-order mark a file in this encoding may start with (possibly empty).
    virtual ByteView Preamble() const = 0;
    /// A name for messages ("utf-8").
    virtual std::string_view Name() const = 0;

    /// UTF-8 without a byte-order mark: the encoding of every format of the system.
    static const TextEncoding& UTF8();

protected:
    constexpr TextEncoding() = default;
};
} // namespace Platform
