// A single-pass decoder for raw deflate data (RFC 1951) that is as strict as zlib: it refuses
// every stream zlib refuses (too many length or distance codes, over-subscribed or incomplete
// codes beyond zlib's single one-bit code, a missing end-of-block code, a length repeat with
// nothing to repeat, the reserved length and distance symbols, distances beyond the output,
// stored lengths that do not match, input cut short). It is the fast path of Deflate:
// anything it does not decode to the end is left to zlib, which then decides what the data
// is and words the error.
// Memory: the output (grown in steps inside a reservation) plus about 12 KiB of tables on the
// stack. Thread-safe: no shared state besides the fixed-code tables, built once.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstddef>

namespace Platform::Inflate
{
struct Result
{
    bool complete = false;     ///< the final block ended inside the data and nothing was refused
    std::size_t inputSize = 0; ///< bytes of `data` the stream takes, its last byte included
};

/// Decodes the raw deflate stream at the start of `data` into `output` (replacing what it
/// held). `reservation` is the address space reserved for the output up front (a size the
/// caller expects, or a bound for ordinary ratios); only what is decoded is ever touched, and
/// the output still grows past it when the stream is longer. When the result is not
/// complete, `output` holds nothing of value and the caller lets zlib decide.
/// With `repeatingXorKey` (its length a power of two up to 256), `data` is read as though
/// each byte had first been XORed with the key byte at its position modulo the key length,
/// without a descrambled copy; another key length gives "not complete".
APPBRIDGE_PLATFORM_API Result DecodeRaw(ByteView data, Bytes& output, std::size_t reservation,
                                        ByteView repeatingXorKey = {});
} // namespace Platform::Inflate
