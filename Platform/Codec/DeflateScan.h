// A strict walk over a raw deflate stream that decodes every symbol but writes no output:
// it applies zlib's rules for block headers (code counts, complete codes, the end-of-block
// code, length repeats) and for the data (reserved length and distance symbols, distances
// beyond the output), and measures the decoded size. The fast whole-buffer decoder accepts
// a few streams that zlib refuses; a stream this walk completes is one zlib completes too,
// and its size lets the decoder fill a result of exactly the right length in one pass.
// Thread-safe: pure function.
#pragma once

#include "Platform/Export.h"
#include "Platform/Types.h"

#include <cstddef>

namespace Platform::DeflateScan
{
struct Result
{
    bool complete = false;      ///< the final block ends inside the data and nothing was refused
    std::size_t outputSize = 0; ///< bytes the stream decodes to (when complete)
    std::size_t inputSize = 0;  ///< bytes of `data` the stream takes, its last byte included
};

/// Walks the raw deflate stream at the start of `data`. Anything else than a complete,
/// valid stream (corrupt, cut short) gives `complete` false and nothing more: the caller
/// then lets zlib decide what the data is.
APPBRIDGE_PLATFORM_API Result Scan(ByteView data);
} // namespace Platform::DeflateScan
