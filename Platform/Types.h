// The vocabulary types shared by Platform and Core. Where a stored format tells null from
// empty, the type keeps the difference (std::optional); elsewhere spans and string views.
#pragma once

#include "appbridge/Platform/BoxedOptional.h"
#include "appbridge/Platform/SmallBytes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Platform
{
/// A byte array owned by its holder. New arrays handed to a caller are values of this type.
using Bytes = std::vector<std::uint8_t>;
/// A byte array that may be missing (a null array of the format).
using OptionalBytes = std::optional<Bytes>;
/// A byte array shared read-only by several holders (for example a loader's result).
using SharedBytes = std::shared_ptr<const Bytes>;
/// A read-only view of bytes.
using ByteView = std::span<const std::uint8_t>;
/// A writable view of bytes.
using MutableByteView = std::span<std::uint8_t>;
/// The bytes of a text (UTF-8 or any other), viewed without a copy.
inline ByteView AsBytes(std::string_view text) noexcept
{
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}
/// A string that may be missing (a null string of the format). Strings are UTF-8.
using OptionalString = std::optional<std::string>;
/// An array that may be missing.
template <class T> using OptionalVector = std::optional<std::vector<T>>;
// For records kept in large numbers: OptionalSmallBytes<N> (a short byte array that may be
// missing, kept in place) and BoxedOptional<T> (a usually missing value that costs one pointer
// while missing), declared in their own headers.
} // namespace Platform
