// Binary deltas with zstd's prefix mode (what `zstd --patch-from` writes): a delta is one zstd
// frame that compresses the target with the base as its prefix, so matches reach back into the
// base. The engine host's one place that knows libzstd.
// Memory while applying: the caller hands in the base and the whole output region (both may be
// file mappings, so neither needs to be read into the heap); the decoder writes straight into
// the output (no window buffer of its own) and keeps only its context and one input piece,
// about 256 KiB whatever the file size. A frame that asks for a window above 2 GiB is refused.
// Thread-safe: stateless functions; one Applier per thread at a time.
#pragma once

#include "appbridge/Platform/Export.h"
#include "appbridge/Platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Platform
{
class APPBRIDGE_PLATFORM_API ZstdPatch
{
public:
    ZstdPatch() = delete;

    /// Largest base or target a delta may have (the largest window zstd decodes).
    static constexpr std::uint64_t kMaxSize = 1ull << 31;
    /// Bytes of the delta the applier takes at a time.
    static constexpr std::size_t kInputPiece = 128 * 1024;

    /// The delta that rebuilds `target` from `base` at compression `level` (1..19).
    /// Raises ArgumentError for sizes above kMaxSize.
    static Bytes Make(ByteView base, ByteView target, int level);

    /// Rebuilds a target from `base` and a delta fed piece by piece into `output`, whose size
    /// is the size the target must have.
    class APPBRIDGE_PLATFORM_API Applier
    {
    public:
        Applier(ByteView base, MutableByteView output);
        ~Applier();
        Applier(const Applier&) = delete;
        Applier& operator=(const Applier&) = delete;

        /// Feeds the next piece of the delta; the bytes of the target it produced. Raises
        /// FormatError for a damaged delta, one that is not of this base (as far as zstd
        /// tells), or one whose target is larger than the output.
        std::size_t Feed(ByteView piece);
        /// Raises FormatError unless the frame ended and filled the output exactly.
        void Finish() const;
        /// Target bytes produced so far.
        std::size_t Produced() const noexcept { return m_Produced; }

    private:
        void* m_Context; // ZSTD_DCtx, kept opaque so that no zstd header leaks out
        MutableByteView m_Output;
        std::size_t m_Produced = 0;
        bool m_Ended = false;
    };

    /// The target size a delta's frame names, or nothing when it names none (or is no frame).
    static std::optional<std::uint64_t> TargetSize(ByteView delta);

    /// Applies a whole delta held in memory; the target must have `size` bytes.
    static Bytes Apply(ByteView base, ByteView delta, std::size_t size);
};
} // namespace Platform
